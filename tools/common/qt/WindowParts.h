#pragma once
// Pieces the tools' windows share: clickable labels (logo, Help, Version,
// links), places given in twips, centring, the drawn logo, and the date and
// time texts of the windows in the table's language.
#include <QDate>
#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QTime>
#include <functional>
#include <string>

#include "tools/common/StringTable.h"

namespace kzr::tools {

// A label that runs an action when clicked.
class ClickLabel : public QLabel {
 public:
  using QLabel::QLabel;
  // With the action, and the pointing-hand pointer over it.
  ClickLabel(const QString& text, QWidget* parent, std::function<void()> action);
  std::function<void()> onClick;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

// Twips as pixels, at 15 twips to a pixel (96 dots per inch).
int Twips(int twips);
// Places a control by left, top, width and height in twips.
void PlaceTwips(QWidget* widget, int left, int top, int width, int height);

// Moves the window to the middle of the primary screen.
void CentreOnScreen(QWidget& window);

// Where a file dialog of the tools starts: the folder of the file chosen
// last while it still exists, else the user's home folder (never the
// program's own folder, which a user may not write and should not fill).
QString DialogFolder(const QString& lastChosen);

// The maker's logo, drawn.
QPixmap LogoPixmap(int width, int height);

// The system's short date and long time in the table's language: English
// "M/d/yyyy" and "h:mm:ss AM", Japanese "yyyy/MM/dd" and "H:mm:ss".
QString DateText(const StringTable& strings, const QDate& date);
QString TimeText(const StringTable& strings, const QTime& time);
// A date-time text of the database (any form ParseDateTime reads) as date
// and time values; false when it is not one.
bool ToQtDateTime(const std::string& text, QDate& date, QTime& time);
// The general date form of a date-time: the date alone at midnight.
QString GeneralDateText(const StringTable& strings, const QDate& date, const QTime& time);

}  // namespace kzr::tools
