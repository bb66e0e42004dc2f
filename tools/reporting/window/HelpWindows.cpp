/*
 * Lays out two fixed-size windows entirely in their constructors: a help page that walks through
 * the steps of a report, and a small version panel with a web link. Each constructor creates its
 * widgets at fixed twip positions, then takes captions and fonts by number from the string table.
 * The help window also reads some places and sizes from there, so one layout serves both
 * languages. The link handlers keep a reference to the table, which must therefore outlive the
 * windows.
 */
#include "tools/reporting/window/HelpWindows.h"

#include "tools/common/Browser.h"
#include "tools/common/qt/ToolApplication.h"

namespace kzr::tools::reporting {

// std::stoi reads the leading number and ignores what follows, so "12px" would give 12. Text
// without a number, or a number too large for int, throws and ends as 0, which a caller then uses
// as a place or a size.
int TableNumber(const StringTable& strings, int id) {
  try {
    return std::stoi(strings.Get(id));
  } catch (const std::exception&) {
    return 0;
  }
}

QFont TableFont(const StringTable& strings, int nameId, double points, bool bold) {
  QFont font(Q(strings.Get(nameId)));
  font.setPointSizeF(points);
  font.setBold(bold);
  return font;
}

namespace {

// Controls' default size, as the windows were designed.
constexpr double kPoints = 8;

}  // namespace

frmHelp::frmHelp(const StringTable& s, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint) {
  // Closing only hides the window. The main window owns it through a smart pointer, so a delete by
  // Qt on close would free it a second time.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setFixedSize(Twips(9105), Twips(8745));
  Frame1 = new QFrame(this);
  // The frame starts 240 twips outside the window at the left and top and ends 30 beyond its right
  // side (-240 + 9375 = 9135 against 9105), so its edges stay out of view. Places inside the frame
  // are therefore 240 larger than in the window: the logo at 360 appears at 120.
  PlaceTwips(Frame1, -240, -240, 9375, 9015);
  Frame1->setAutoFillBackground(true);
  QPalette palette = Frame1->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::ToolTipBase));
  palette.setColor(QPalette::WindowText, palette.color(QPalette::ToolTipText));
  Frame1->setPalette(palette);

  Image1 = new ClickLabel(Frame1);
  PlaceTwips(Image1, 360, 360, 990, 825);
  Image1->setPixmap(LogoPixmap(Twips(990), Twips(825)));
  Image1->setCursor(Qt::PointingHandCursor);
  Image1->onClick = [&s] { OpenUrl(s.Get(101)); };
  auto label = [&](int left, int top, int width, int height) {
    auto* l = new QLabel(Frame1);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    PlaceTwips(l, left, top, width, height);
    return l;
  };
  Label1 = new QLabel(Frame1);
  Label1->move(Twips(2160), Twips(480));
  auto* line = new QFrame(Frame1);
  line->setFrameShape(QFrame::HLine);
  line->setGeometry(Twips(240), Twips(1320) - 1, Twips(9360 - 240), 2);
  Label9 = label(360, 1440, 8655, 1215);
  Label10 = label(360, 2760, 8655, 495);
  Label2 = label(360, 3360, 8895, 255);
  Label5 = label(480, 3600, 8175, 975);
  Label6 = label(480, 4680, 8175, 615);
  Label3 = label(480, 5280, 8175, 855);
  Label4 = label(480, 6120, 8175, 975);
  Label7 = label(480, 7200, 8175, 255);
  Label11 = label(480, 7680, 6375, 495);
  cmdClose = new QPushButton(Frame1);
  PlaceTwips(cmdClose, 8160, 8280, 1095, 495);
  QObject::connect(cmdClose, &QPushButton::clicked, this, [this] { close(); });

  // Load: captions, font names, bold title, logo tip, places, centring.
  cmdClose->setText(Q(s.Get(221)));
  setWindowTitle(Q(s.Get(103)));
  // The label numbers do not follow the reading order: steps 1 to 5 are Label5, Label6, Label3,
  // Label4 and Label7.
  for (auto [l, id] : {std::pair{Label1, 223},
                       {Label2, 224},
                       {Label3, 225},
                       {Label4, 226},
                       {Label5, 227},
                       {Label6, 228},
                       {Label7, 229},
                       {Label9, 231},
                       {Label10, 232},
                       {Label11, 233}}) {
    l->setText(Q(s.Get(id)));
  }
  const QFont font = TableFont(s, 222, kPoints);
  for (QWidget* w : std::initializer_list<QWidget*>{Frame1, cmdClose, this, Label2, Label3, Label4, Label5, Label6,
                                                    Label9, Label10}) {
    w->setFont(font);
  }
  for (QLabel* l : {Label7, Label11}) l->setFont(TableFont(s, 273, kPoints));
  Label1->setFont(TableFont(s, 222, 14.25, Q(s.Get(295)).compare("True", Qt::CaseInsensitive) == 0));
  Label1->adjustSize();
  Image1->setToolTip(Q(s.Get(101)));
  // Height and top change together by language: 3600 + 975 in English and 3800 + 775 in Japanese
  // both end at 4575, just above Label6 at 4680.
  Label5->resize(Label5->width(), Twips(TableNumber(s, 293)));
  Label9->resize(Label9->width(), Twips(TableNumber(s, 291)));
  Label11->resize(Twips(TableNumber(s, 272)), Label11->height());
  Label5->move(Label5->x(), Twips(TableNumber(s, 294)));
  Label9->move(Label9->x(), Twips(TableNumber(s, 292)));
  CentreOnScreen(*this);
}

frmVersionInfo::frmVersionInfo(const StringTable& s, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setFixedSize(Twips(3810), Twips(3300));
  auto centred = [&](QLabel* label, int textId, int left, int top, int width, int height) {
    label->setText(Q(s.Get(textId)));
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(true);
    PlaceTwips(label, left, top, width, height);
  };
  Label1 = new QLabel(this);
  centred(Label1, 236, 240, 240, 3375, 855);
  Label4 = new QLabel(this);
  centred(Label4, 237, 600, 1440, 2535, 615);
  Label6 = new ClickLabel(QString(), this, [&s] { OpenUrl(s.Get(220)); });
  centred(Label6, 238, 120, 2400, 3495, 615);
  setWindowTitle(Q(s.Get(235)));
  setFont(TableFont(s, 222, 12));
  for (QLabel* l : {Label1, Label4, static_cast<QLabel*>(Label6)}) {
    QFont font = TableFont(s, 222, 12);
    font.setUnderline(l == Label6);
    // The font has to be set before the height is measured, because heightForWidth wraps the text
    // in the label's current font. Only this label grows; the ones below keep their places.
    l->setFont(font);
    // A longer translation grows downwards rather than being cut.
    const int needed = l->heightForWidth(l->width());
    if (needed > l->height()) l->resize(l->width(), needed);
  }
  CentreOnScreen(*this);
}

}  // namespace kzr::tools::reporting
