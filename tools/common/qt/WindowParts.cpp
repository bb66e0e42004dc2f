/*
 * Builds and places small widgets and turns Qt dates and times into display text. The text
 * functions pack their Qt values into a DateTimeValue through one helper and take the language
 * from the string table; ToQtDateTime goes the other way, from stored text to Qt values.
 */
#include "tools/common/qt/WindowParts.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include "tools/common/DateForms.h"

namespace kzr::tools {

ClickLabel::ClickLabel(const QString& text, QWidget* parent, std::function<void()> action)
    : QLabel(text, parent), onClick(std::move(action)) {
  setCursor(Qt::PointingHandCursor);
}

void ClickLabel::mousePressEvent(QMouseEvent* event) {
  QLabel::mousePressEvent(event);
  // Calling an empty std::function throws, and a label made with the inherited constructors has no
  // action until onClick is set.
  if (onClick) onClick();
}

// Adding 7 rounds to the nearest pixel: 22 twips give 29 / 15 = 1, 23 give 30 / 15 = 2.
int Twips(int twips) { return (twips + 7) / 15; }

void PlaceTwips(QWidget* widget, int left, int top, int width, int height) {
  widget->setGeometry(Twips(left), Twips(top), Twips(width), Twips(height));
}

void CentreOnScreen(QWidget& window) {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    window.move(area.x() + (area.width() - window.width()) / 2, area.y() + (area.height() - window.height()) / 2);
  }
}

QString DialogFolder(const QString& lastChosen) {
  if (!lastChosen.isEmpty()) {
    const QFileInfo chosen(lastChosen);
    // Only the folder is checked, so a deleted file still leads back to its folder.
    if (chosen.absoluteDir().exists()) return chosen.absolutePath();
  }
  return QDir::homePath();
}

QPixmap LogoPixmap(int width, int height) {
  QPixmap pixmap(width, height);
  pixmap.fill(QColor(0, 70, 140));
  QPainter painter(&pixmap);
  painter.setPen(Qt::white);
  QFont font("Sans", height / 2, QFont::Bold);
  painter.setFont(font);
  painter.drawText(pixmap.rect(), Qt::AlignCenter, "B");
  return pixmap;
}

namespace {

DateTimeValue Value(const QDate& date, const QTime& time) {
  return DateTimeValue{date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second()};
}

}  // namespace

QString DateText(const StringTable& strings, const QDate& date) {
  return QString::fromStdString(ShortDateText(Value(date, QTime(0, 0)), strings.GetLanguage()));
}

QString TimeText(const StringTable& strings, const QTime& time) {
  return QString::fromStdString(LongTimeText(Value(QDate(2000, 1, 1), time), strings.GetLanguage()));
}

bool ToQtDateTime(const std::string& text, QDate& date, QTime& time) {
  const std::optional<DateTimeValue> value = ParseDateTime(text);
  if (!value) return false;
  date = QDate(value->year, value->month, value->day);
  time = QTime(value->hour, value->minute, value->second);
  // Both outputs are already overwritten when this is false; only a text that does not parse
  // leaves them alone.
  return date.isValid() && time.isValid();
}

QString GeneralDateText(const StringTable& strings, const QDate& date, const QTime& time) {
  return QString::fromStdString(GeneralDateText(Value(date, time), strings.GetLanguage()));
}

}  // namespace kzr::tools
