/*
 * Builds the cleanup window and its two side dialogs from a string table, which supplies texts,
 * font sizes and some positions. Load opens the connection and fills the server box, and
 * LoadSessions then fills the list for the chosen server; m_servers and m_sessions keep the same
 * order as the controls, so a row number is also an index. A delete runs from confirmation through
 * an idle check to DeleteSession, and the list is read again afterwards. Database errors reported
 * through Fail close the window and end the program.
 */
#include "tools/cleanup/window/Form4.h"

#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QShortcut>

#include "tools/common/Browser.h"
#include "tools/common/Messages.h"

namespace kzr::tools::cleanup {
namespace {

// 15 twips to a pixel at the usual 96 dots per inch.
int Px(int twips) { return twips / 15; }

// Reads a layout number stored as text in the string table. Text that does not begin with a
// number, or one too large for an int, gives 0 instead of an exception.
int Number(const StringTable& strings, int id) {
  try {
    return std::stoi(strings.Get(id));
  } catch (const std::exception&) {
    return 0;
  }
}

// The family comes from string 300, so it can change with the language; sizeId names the table
// entry holding the point size, not the size itself.
QFont Font(const StringTable& strings, int sizeId, bool bold = false) {
  QFont font(Q(strings.Get(300)));
  font.setPointSize(Number(strings, sizeId));
  font.setBold(bold);
  return font;
}

// Takes twips relative to the parent widget. Each value is divided by itself, so a height of 495
// becomes 33 pixels.
void Place(QWidget* w, int left, int top, int width, int height) {
  w->setGeometry(Px(left), Px(top), Px(width), Px(height));
}

}  // namespace

// The lambdas keep a reference to the string table, so the table must outlive the dialog.
frmHelp::frmHelp(const StringTable& s, QWidget* parent) : QDialog(parent) {
  setWindowTitle(Q(s.Get(208)));
  setFixedSize(Px(9105), Px(5280));
  setFont(Font(s, 303));
  setAutoFillBackground(true);
  // Borrows the tooltip background colour of the current palette, so the window follows the
  // desktop's colours.
  QPalette p = palette();
  p.setColor(QPalette::Window, p.color(QPalette::ToolTipBase));
  setPalette(p);
  // Places are those of the frame that covers the window (-240, -360).
  auto at = [](QWidget* w, int l, int t, int wd, int h) { Place(w, l - 240, t - 360, wd, h); };
  // Here 360, 480 becomes 120, 120 after the frame offset, which is 8 pixels from the left and top
  // edges.
  auto* logo = new ClickLabel(Q(s.Get(200)), this, [&s] { OpenUrl(s.Get(225)); });
  logo->setToolTip(Q(s.Get(225)));
  logo->setFont(Font(s, 301, true));
  at(logo, 360, 480, 990, 825);
  auto* title = new QLabel(Q(s.Get(254)), this);
  title->setFont(Font(s, 302, true));
  at(title, 2160, 480, 4110, 480);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  at(line, 240, 1440, 9120, 15);
  struct Text {
    int id, left, top, width, height;
  };
  // Ids 257 to 259 start at 720 instead of 360, which indents them by 24 pixels. Only the last
  // width is read from the table.
  for (const Text& t :
       {Text{255, 360, 1560, 8775, 1055}, Text{256, 360, 2640, 8775, 360}, Text{257, 720, 3000, 7935, 600},
        Text{258, 720, 3600, 7695, 600}, Text{259, 720, 4200, 7815, 480}, Text{261, 360, 4680, Number(s, 522), 495}}) {
    auto* label = new QLabel(Q(s.Get(t.id)), this);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    at(label, t.left, t.top, t.width, t.height);
  }
  auto* close = new QPushButton(Q(s.Get(263)), this);
  at(close, 7800, 4920, 1215, 495);
  connect(close, &QPushButton::clicked, this, &QDialog::close);
  CentreOnScreen(*this);
}

// Unlike the other two windows this one is put at a fixed place, 281 by 151 pixels, instead of
// being centred.
frmVersionInfo::frmVersionInfo(const StringTable& s, QWidget* parent) : QDialog(parent) {
  setWindowTitle(Q(s.Get(503)));
  setFixedSize(Px(3810), Px(3300));
  move(Px(4215), Px(2265));
  const QFont font = Font(s, 301);
  auto add = [&](QLabel* label, int l, int t, int w, int h) {
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    Place(label, l, t, w, h);
  };
  add(new QLabel(Q(s.Get(264)), this), 240, 240, 3375, 855);
  add(new QLabel(Q(s.Get(265)), this), 840, 1440, 2055, 615);
  auto* site = new ClickLabel(Q(s.Get(266)), this, [&s] { OpenUrl(s.Get(501)); });
  add(site, 120, 2400, 3495, 615);
  // Set after add, which gives every label the plain font and would otherwise replace the
  // underlined one.
  QFont underlined = font;
  underlined.setUnderline(true);
  site->setFont(underlined);
}

// Only builds and wires the controls; nothing touches the database until Load. The string table is
// held by reference in the click handlers and must outlive the window.
Form4::Form4(const StringTable& s, Connect connector) : ToolWindow(s), m_connect(std::move(connector)) {
  AppTitle = s.Get(208);
  setWindowTitle(Q(AppTitle));
  auto* central = new QWidget(this);
  setCentralWidget(central);
  setFixedSize(Px(8775), Px(8400));
  // Changing window flags hides a widget that is already shown, so this belongs in the
  // constructor.
  setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);
  // Child widgets that set no font of their own inherit this one.
  central->setFont(Font(s, 306));

  auto* logo = new ClickLabel(Q(s.Get(200)), central, [&s] { OpenUrl(s.Get(225)); });
  logo->setToolTip(Q(s.Get(225)));
  logo->setFrameShape(QFrame::Box);
  logo->setAlignment(Qt::AlignCenter);
  Place(logo, 0, 0, 990, 825);
  auto* label1 = new QLabel(Text(200), central);
  label1->setFont(Font(s, 301, true));
  Place(label1, 1200, 120, 4230, 270);
  auto* label6 = new QLabel(Text(201), central);
  label6->setFont(Font(s, 304, true));
  Place(label6, 1200, 480, 2640, 270);
  auto* help = new ClickLabel(Text(202), central, [this] { ShowHelp(); });
  help->setToolTip(Text(502));
  help->setFont(Font(s, 305, true));
  // Position and size come from the table because the width of the text depends on the language.
  Place(help, Number(s, 504), 240, Number(s, 506), Number(s, 505));
  auto* version = new ClickLabel(Text(203), central, [this] { ShowVersion(); });
  version->setToolTip(Text(523));
  version->setFont(Font(s, 305, true));
  Place(version, Number(s, 507), 490, Number(s, 508), Number(s, 505));
  auto* line = new QFrame(central);
  line->setFrameShape(QFrame::HLine);
  Place(line, 0, 960, 8880, 15);
  auto* lo = new QLabel(Text(204), central);
  lo->setFont(Font(s, 303));
  Place(lo, 360, 1260, 1515, 240);
  cbServerName = new QComboBox(central);
  cbServerName->setToolTip(Text(228));
  cbServerName->setFont(Font(s, 303));
  Place(cbServerName, 2400, 1200, 3255, 360);
  auto* frSessions = new QGroupBox(Text(205), central);
  frSessions->setFont(Font(s, 303));
  Place(frSessions, 360, 1680, 8055, 5895);
  lstSessions = new QListWidget(frSessions);
  lstSessions->setToolTip(Text(229));
  lstSessions->setFont(Font(s, 303));
  Place(lstSessions, 120, 360, 7815, 5340);
  ProgressBar = new QProgressBar(central);
  ProgressBar->setToolTip(Text(230));
  ProgressBar->setVisible(false);
  Place(ProgressBar, 360, 7770, Number(s, 515), 315);
  cmdDelete = new QPushButton(Text(206), central);
  cmdDelete->setToolTip(Text(231));
  cmdDelete->setFont(Font(s, 303));
  Place(cmdDelete, Number(s, 513), 7680, Number(s, 512), 495);
  cmdCancel = new QPushButton(Text(207), central);
  cmdCancel->setToolTip(Text(232));
  cmdCancel->setFont(Font(s, 303));
  Place(cmdCancel, Number(s, 514), 7680, Number(s, 512), 495);

  // The activated signal comes from a user's choice only, so filling the box in Load does not
  // start a query for each change.
  connect(cbServerName, QOverload<int>::of(&QComboBox::activated), this, [this](int i) { ChooseServer(i); });
  connect(cmdDelete, &QPushButton::clicked, this, [this] { cmdDelete_Click(); });
  connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
  auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
  // Window context lets F1 work whichever control of this window has the focus.
  f1->setContext(Qt::WindowShortcut);
  connect(f1, &QShortcut::activated, this, [this] { ShowHelp(); });
  CentreOnScreen(*this);
}

// Closes the window before EndProgram, since the end handler may throw and nothing after it would
// run. The message text stands in when the error has no description.
void Form4::Fail(const kzr::db::Error& error) {
  ShowMessage(error.description.empty() ? error.message : error.description, Strings().Get(224),
              MessageIcon::kInformation);
  close();
  EndProgram(1);
}

// Also run again from cmdDelete_Click when the list proves out of date, so it drops the old
// connection and rows first. That reload returns the choice to the first server.
bool Form4::Load() {
  kzr::db::Error err;
  DbConnection.reset();
  DbConnection = m_connect(err);
  // A missing connection counts as a failure even when the connector reported no error.
  if (!DbConnection || err.Failed()) {
    Fail(err);
    return false;
  }
  cbServerName->clear();
  lstSessions->clear();
  m_sessions.clear();
  if (!LoadServers(*DbConnection, m_servers, err)) {
    Fail(err);
    return false;
  }
  if (m_servers.empty()) {
    ShowMessage(Strings().Get(222) + "\n" + Strings().Get(223), AppTitle, MessageIcon::kInformation);
    EndProgram(0);
  }
  for (const ServerEntry& server : m_servers) cbServerName->addItem(Q(server.name));
  cbServerName->setCurrentIndex(0);
  LoadSessions();
  return true;
}

// Sets the box itself as well, so that a call from code leaves the same state as a click.
void Form4::ChooseServer(int index) {
  if (index < 0 || index >= static_cast<int>(m_servers.size())) return;
  cbServerName->setCurrentIndex(index);
  LoadSessions();
}

void Form4::LoadSessions() {
  lstSessions->clear();
  m_sessions.clear();
  const int index = cbServerName->currentIndex();
  kzr::db::Error err;
  // The namespace is spelled out because the member of the same name hides the free function. With
  // no server chosen the index is -1 and the list just stays empty.
  if (index >= 0 && !cleanup::LoadSessions(*DbConnection, m_servers[index].id, m_sessions, err)) {
    Fail(err);
    return;
  }
  for (const SessionEntry& session : m_sessions) {
    lstSessions->addItem(Q(session.start + Strings().Get(267) + session.end));
  }
  // Sessions arrive oldest first, so the last row is the latest; with three sessions row 2 is
  // selected.
  if (lstSessions->count() > 0) lstSessions->setCurrentRow(lstSessions->count() - 1);
  cmdDelete->setEnabled(lstSessions->count() > 0);
}

void Form4::cmdDelete_Click() {
  const StringTable& s = Strings();
  const int row = lstSessions->currentRow();
  if (isSelected(*lstSessions) || row < 0 || row >= static_cast<int>(m_sessions.size())) {
    ShowMessage(s.Get(210), s.Get(211), MessageIcon::kInformation);
    cbServerName->setFocus();
    return;
  }
  // A copy, because reloading the list clears m_sessions.
  const SessionEntry session = m_sessions[row];
  if (ShowMessage(s.Get(212) + "\n" + session.start + " " + s.Get(233) + session.end + "\n\n" + s.Get(213), AppTitle,
                  MessageIcon::kInformation, MessageButtons::kYesNo) != MessageAnswer::kYes) {
    return;
  }
  // Checked after the confirmation, as the service may have stored a sample while the question was
  // open.
  const IdleResult idle = CheckSessionIdle(*DbConnection, session);
  switch (idle.check) {
    case IdleCheck::kMayDelete: break;
    case IdleCheck::kTooRecent:
      ShowMessage(s.Get(215) + "\n" + s.Get(216), AppTitle, MessageIcon::kInformation);
      return;
    // A vanished row gets its own message with the statement used, then the general one, and the
    // reload that both cases need.
    case IdleCheck::kMissing:
      ShowMessage(s.Get(219) + "\n" + idle.statement, AppTitle, MessageIcon::kInformation);
      [[fallthrough]];
    case IdleCheck::kMovedOn:
      ShowMessage(s.Get(217) + "\n" + s.Get(218), AppTitle, MessageIcon::kInformation);
      Load();
      return;
  }
  ProgressBar->setVisible(true);
  // Runs on the window's own thread, so events are pumped here to repaint the bar. Clicks and keys
  // are held back until later, which keeps a second delete from starting inside this one.
  const kzr::db::Error err = DeleteSession(*DbConnection, session, [this](int value, int maximum) {
    ProgressBar->setRange(0, maximum);
    ProgressBar->setValue(value);
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  });
  // Hidden before the error is looked at, because Fail may not return.
  ProgressBar->setVisible(false);
  ProgressBar->setValue(0);
  if (err.Failed()) {
    Fail(err);
    return;
  }
  ShowMessage(s.Get(214), AppTitle, MessageIcon::kInformation);
  // Reads the list again for the same server; after its last session this leaves Delete disabled.
  LoadSessions();
}

void Form4::cmdCancel_Click() {
  if (ShowMessage(Strings().Get(220), AppTitle, MessageIcon::kQuestion, MessageButtons::kYesNo) ==
      MessageAnswer::kYes) {
    // The connection is released before the end handler runs, as that call may not come back.
    DbConnection.reset();
    close();
    EndProgram(0);
  }
  lstSessions->setFocus();
}

// Created on first use and kept. Closing the dialog only hides it, so the pointer stays valid, and
// the main window deletes it as its parent.
void Form4::ShowHelp() {
  if (m_help == nullptr) m_help = new frmHelp(Strings(), this);
  m_help->show();
  m_help->raise();
}

void Form4::ShowVersion() {
  if (m_version == nullptr) m_version = new frmVersionInfo(Strings(), this);
  m_version->show();
  m_version->raise();
}

}  // namespace kzr::tools::cleanup
