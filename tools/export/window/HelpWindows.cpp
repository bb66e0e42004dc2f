/*
 * Lays out two fixed-size windows in their constructors, taking texts, fonts and link targets from
 * the string table. Places are given in twips and pass through Twips on the way to the widgets,
 * which Qt's parent ownership frees. A click on the logo or on the underlined label reads its link
 * from the table at that moment through a captured reference, so the table has to outlive both
 * windows.
 */
#include "tools/export/window/HelpWindows.h"

#include <QFrame>
#include <QGuiApplication>

#include "tools/common/Browser.h"
#include "tools/common/qt/ToolApplication.h"
#include "tools/export/window/MainAll.h"

namespace kzr::tools::exporter {

namespace {

// The text and the font size are table ids, the place is in twips. Long text wraps, but the height
// stays as given; a caller that wants another size sets it afterwards, as the title does.
QLabel* PlacedLabel(QWidget* parent, const StringTable& strings, int textId, int sizeId, int left, int top, int width,
                    int height) {
  auto* label = new QLabel(Q(strings.Get(textId)), parent);
  label->setFont(TableFont(strings, sizeId));
  label->setGeometry(Twips(left), Twips(top), Twips(width), Twips(height));
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

}  // namespace

MainHelp::MainHelp(const StringTable& strings, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint) {
  setWindowTitle(Q(strings.Get(118)));
  setFont(TableFont(strings, 307));
  setFixedSize(Twips(10815), Twips(6735));
  auto* frame = new QFrame(this);
  frame->setGeometry(0, 0, width(), height());
  // Without this the frame would not paint its Window colour. The frame spans the whole window, so
  // the tooltip colours set below become the background and, inherited, the text colour of the
  // labels.
  frame->setAutoFillBackground(true);
  QPalette palette = frame->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::ToolTipBase));
  palette.setColor(QPalette::WindowText, palette.color(QPalette::ToolTipText));
  frame->setPalette(palette);

  Image2 = new ClickLabel(frame);
  Image2->setGeometry(Twips(120), Twips(240), Twips(990), Twips(825));
  Image2->setPixmap(LogoPixmap(Twips(990), Twips(825)));
  Image2->setToolTip(Q(strings.Get(148)));
  Image2->setCursor(Qt::PointingHandCursor);
  Image2->onClick = [&strings] { OpenUrl(strings.Get(148)); };

  QLabel* title = PlacedLabel(frame, strings, 209, 306, 1920, 480, 6270, 345);
  title->setFont(TableFont(strings, 306, true));
  // Wrapping goes off before adjustSize, so that the title is measured as one line.
  title->setWordWrap(false);
  title->adjustSize();
  auto* line = new QFrame(frame);
  line->setFrameShape(QFrame::HLine);
  line->setGeometry(0, Twips(1440) - 1, width(), 2);
  QLabel* first = PlacedLabel(frame, strings, 210, 301, 240, 1560, 9675, 210);
  first->setWordWrap(false);
  first->adjustSize();
  PlacedLabel(frame, strings, 211, 301, 240, 1800, 9735, 255);
  PlacedLabel(frame, strings, 212, 301, 240, 2280, 9615, 255);
  // Entries 213 to 217 are the five steps, indented to 840 twips; the text around them starts at
  // 240.
  PlacedLabel(frame, strings, 213, 301, 840, 2640, 9255, 495);
  PlacedLabel(frame, strings, 214, 301, 840, 3240, 9255, 615);
  PlacedLabel(frame, strings, 215, 301, 840, 3840, 9255, 1095);
  PlacedLabel(frame, strings, 216, 301, 840, 4920, 9135, 495);
  PlacedLabel(frame, strings, 217, 301, 840, 5520, 9135, 375);
  PlacedLabel(frame, strings, 219, 301, 240, 6000, 5460, 375);
  cmdClose = new QPushButton(Q(strings.Get(221)), frame);
  cmdClose->setFont(TableFont(strings, 301));
  cmdClose->setGeometry(Twips(9360), Twips(6120), Twips(1095), Twips(495));
  QObject::connect(cmdClose, &QPushButton::clicked, this, [this] { close(); });

  CentreOnScreen(*this);
}

VersionInfo::VersionInfo(const StringTable& strings, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setWindowTitle(Q(strings.Get(224)));
  setFont(TableFont(strings, 305));
  setFixedSize(Twips(3810), Twips(3300));
  move(Twips(4215), Twips(2265));
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Base));
  setPalette(palette);
  auto centred = [&](QLabel* label, int left, int top, int width, int height) {
    label->setFont(TableFont(strings, 305));
    label->setGeometry(Twips(left), Twips(top), Twips(width), Twips(height));
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(true);
    // A longer translation grows downwards rather than being cut.
    const int needed = label->heightForWidth(label->width());
    // The label can only grow: at a height of 41 pixels, a text needing 60 makes it 60, one
    // needing 30 leaves it at 41. Font and word wrap are set earlier because heightForWidth
    // depends on both.
    if (needed > label->height()) label->resize(label->width(), needed);
  };
  centred(new QLabel(Q(strings.Get(225)), this), 240, 240, 3375, 855);
  centred(new QLabel(Q(strings.Get(226)), this), 840, 1320, 1935, 615);
  LblGoToVDXSite = new ClickLabel(Q(strings.Get(227)), this);
  centred(LblGoToVDXSite, 120, 2280, 3495, 615);
  // Underlining comes after centred, which sets a plain font and would undo it.
  QFont underlined = LblGoToVDXSite->font();
  underlined.setUnderline(true);
  LblGoToVDXSite->setFont(underlined);
  LblGoToVDXSite->setCursor(Qt::PointingHandCursor);
  LblGoToVDXSite->onClick = [&strings] { OpenUrl(strings.Get(223)); };
}

}  // namespace kzr::tools::exporter
