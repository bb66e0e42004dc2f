/*
 * Runs the reporting tool's main window, from the database connection to the click that starts a
 * report. The constructor only builds and captions the widgets; Load must follow it to open the
 * connection and fill the server box. Choosing a server reads its sessions, and choosing a session
 * copies its times into the date and time pickers, which the report run reads back from the
 * widgets. The server box and m_servers share their indexes, as do the session list and
 * m_sessions, so each pair has to be filled and cleared together. A database error ends the
 * program.
 */
#include "tools/reporting/window/frmMain.h"

#include <QFileDialog>
#include <QFrame>
#include <QLocale>
#include <cstdio>

#include "tools/common/Browser.h"
#include "tools/common/DateForms.h"
#include "tools/common/Messages.h"
#include "tools/common/ToolSettings.h"
#include "tools/reporting/window/HelpWindows.h"
#include "tools/reporting/window/WindowRun.h"

namespace kzr::tools::reporting {
namespace {

constexpr double kPoints = 8;

std::string ErrorText(const kzr::db::Error& error) {
  return error.description.empty() ? error.message : error.description;
}

}  // namespace

// The report run sits behind m_runner, a replaceable function whose default calls RunReport. The
// connector is only stored here and is first called by Load.
frmMain::frmMain(const StringTable& s, Connect connector)
    : ToolWindow(s), m_connect(std::move(connector)), m_runner([](frmMain& window) { RunReport(window); }) {
  const bool japanese = s.GetLanguage() == Language::kJapanese;
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(Twips(8775), Twips(8280));
  auto* central = new QWidget(this);
  setCentralWidget(central);

  Image1 = new ClickLabel(central);
  PlaceTwips(Image1, 0, 0, 990, 825);
  Image1->setPixmap(LogoPixmap(Twips(990), Twips(825)));
  Image1->setCursor(Qt::PointingHandCursor);
  Image1->onClick = [this] { Image1_Click(); };
  Label1 = new QLabel(central);
  Label1->move(Twips(1080), Twips(120));
  Label6 = new QLabel(central);
  Label6->move(Twips(1080), Twips(480));
  LblHelp = new ClickLabel(QString(), central, [this] { LblHelp_Click(); });
  PlaceTwips(LblHelp, 8040, 240, 435, 195);
  LblVersion = new ClickLabel(QString(), central, [this] { LblVersion_Click(); });
  LblVersion->setAlignment(Qt::AlignRight | Qt::AlignTop);
  PlaceTwips(LblVersion, 7920, 490, 735, 255);
  auto* line = new QFrame(central);
  line->setFrameShape(QFrame::HLine);
  line->setGeometry(0, Twips(960) - 1, Twips(8880), 2);
  Label8 = new QLabel(central);
  Label8->move(Twips(360), Twips(1080));
  cbServerName = new QComboBox(central);
  cbServerName->setEditable(false);
  PlaceTwips(cbServerName, 2400, 1080, 3255, 360);
  // QComboBox sends activated only for a user's choice, not for setCurrentIndex. Load therefore
  // has to call cbServerName_Click itself.
  QObject::connect(cbServerName, &QComboBox::activated, this, [this](int index) { cbServerName_Click(index); });

  frSessions = new QGroupBox(central);
  PlaceTwips(frSessions, 360, 1560, 8055, 2535);
  lstSessions = new QListWidget(frSessions);
  PlaceTwips(lstSessions, 120, 360, 7815, 1980);
  // This signal also comes from the keyboard and from setCurrentRow, and carries -1 when the list
  // loses its current row.
  QObject::connect(lstSessions, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row >= 0) lstSessions_Click();
  });
  // A click on the row that is already current changes no row, so this second connection is what
  // sets the pickers back to the whole session. A click on another row runs the handler twice with
  // the same result.
  QObject::connect(lstSessions, &QListWidget::itemClicked, this, [this](QListWidgetItem*) { lstSessions_Click(); });

  Frame3 = new QGroupBox(central);
  PlaceTwips(Frame3, 360, 4200, 8055, 1455);
  const QString dateFormat = japanese ? "yyyy/MM/dd" : "M/d/yyyy";
  const QString timeFormat = japanese ? "H:mm:ss" : "h:mm:ss AP";
  auto dateEdit = [&](int left, int top) {
    auto* edit = new QDateEdit(Frame3);
    edit->setDisplayFormat(dateFormat);
    edit->setCalendarPopup(true);
    PlaceTwips(edit, left, top, 2295, 375);
    return edit;
  };
  auto timeEdit = [&](int left, int top) {
    auto* edit = new QTimeEdit(Frame3);
    // The C locale keeps AM and PM in English whatever the system's language is.
    edit->setLocale(QLocale::c());
    edit->setDisplayFormat(timeFormat);
    PlaceTwips(edit, left, top, 1935, 375);
    return edit;
  };
  Label2 = new QLabel(Frame3);
  Label2->move(Twips(360), Twips(480));
  dtStartDate = dateEdit(1560, 360);
  Label3 = new QLabel(Frame3);
  Label3->move(Twips(4560), Twips(480));
  dtStartTime = timeEdit(5760, 360);
  Label4 = new QLabel(Frame3);
  PlaceTwips(Label4, 480, 960, 900, 240);
  dtEndDate = dateEdit(1560, 840);
  Label5 = new QLabel(Frame3);
  PlaceTwips(Label5, 4680, 960, 900, 240);
  dtEndTime = timeEdit(5760, 840);

  Frame1 = new QGroupBox(central);
  PlaceTwips(Frame1, 360, 5760, 8055, 1815);
  opHTM = new QCheckBox(Frame1);
  opHTM->move(Twips(120), Twips(240));
  txtFileNameHTM = new QLineEdit(Frame1);
  PlaceTwips(txtFileNameHTM, 120, 495, 6495, 360);
  cmdBrowse = new QPushButton(Frame1);
  PlaceTwips(cmdBrowse, 6720, 480, 1095, 375);
  opCSV = new QCheckBox(Frame1);
  opCSV->move(Twips(120), Twips(960));
  txtFileNameCSV = new QLineEdit(Frame1);
  PlaceTwips(txtFileNameCSV, 120, 1245, 6495, 330);
  cmdBrowse1 = new QPushButton(Frame1);
  PlaceTwips(cmdBrowse1, 6720, 1200, 1095, 375);
  // The file name fields and their buttons start disabled, in step with the unticked boxes. The
  // boxes' handlers hang on clicked, which setChecked does not send, so code that ticks a box has
  // to call the handler as well.
  for (QWidget* w : std::initializer_list<QWidget*>{txtFileNameHTM, cmdBrowse, txtFileNameCSV, cmdBrowse1}) {
    w->setEnabled(false);
  }
  QObject::connect(opHTM, &QCheckBox::clicked, this, [this] { opHTM_Click(); });
  QObject::connect(opCSV, &QCheckBox::clicked, this, [this] { opCSV_Click(); });
  QObject::connect(cmdBrowse, &QPushButton::clicked, this, [this] { cmdBrowse_Click(); });
  QObject::connect(cmdBrowse1, &QPushButton::clicked, this, [this] { cmdBrowse1_Click(); });

  ProgressBar1 = new QProgressBar(central);
  PlaceTwips(ProgressBar1, 360, 7800, 4695, 255);
  ProgressBar1->hide();
  cmdOK = new QPushButton(central);
  cmdCancel = new QPushButton(central);
  QObject::connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
  QObject::connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });

  // Load, steps 1 and 4 to 5: centred; fonts, captions, tips, places.
  CentreOnScreen(*this);
  AppTitle = s.Get(103);
  // Children without a font of their own inherit this one, so only the headings and the two links
  // need one set below.
  setFont(TableFont(s, 222, kPoints));
  Label1->setFont(TableFont(s, 222, 12, true));
  Label6->setFont(TableFont(s, 222, 11.25, true));
  const double linkPoints = TableNumber(s, 283);
  LblHelp->setFont(TableFont(s, 222, linkPoints, true));
  LblVersion->setFont(TableFont(s, 222, linkPoints, true));

  setWindowTitle(Text(252));
  frSessions->setTitle(Text(253));
  Frame3->setTitle(Text(250));
  cmdBrowse->setText(Text(240));
  cmdBrowse1->setText(Text(240));
  cmdCancel->setText(Text(242));
  cmdOK->setText(Text(244));
  Label1->setText(Text(254));
  Label2->setText(Text(255));
  Label3->setText(Text(256));
  Label4->setText(Text(257));
  Label5->setText(Text(258));
  Label6->setText(Text(259));
  Label8->setText(Text(260));
  LblHelp->setText(Text(261));
  LblVersion->setText(Text(262));
  opCSV->setText(Text(265));
  opHTM->setText(Text(266));
  // The size depends on both text and font, so this has to come after both are set.
  for (QLabel* l : {Label1, Label6, Label2, Label3, Label8}) l->adjustSize();

  Frame3->setToolTip(Text(251));
  cmdBrowse->setToolTip(Text(241));
  cmdBrowse1->setToolTip(Text(241));
  cmdCancel->setToolTip(Text(243));
  cmdOK->setToolTip(Text(245));
  LblHelp->setToolTip(Text(261));
  LblVersion->setToolTip(Text(263));
  opCSV->setToolTip(Text(265));
  opHTM->setToolTip(Text(266));
  cbServerName->setToolTip(Text(239));
  dtEndDate->setToolTip(Text(246));
  dtEndTime->setToolTip(Text(247));
  dtStartDate->setToolTip(Text(248));
  dtStartTime->setToolTip(Text(249));
  Image1->setToolTip(Text(101));
  lstSessions->setToolTip(Text(264));
  ProgressBar1->setToolTip(Text(267));
  txtFileNameCSV->setToolTip(Text(268));
  txtFileNameHTM->setToolTip(Text(269));
  opHTM->adjustSize();
  opCSV->adjustSize();

  const int buttonWidth = TableNumber(s, 275);
  PlaceTwips(cmdOK, TableNumber(s, 276), 7680, buttonWidth, 495);
  PlaceTwips(cmdCancel, TableNumber(s, 277), 7680, buttonWidth, 495);
  // Only left and width depend on the language. Label4 ends at 480 + 900 = 1380 in English and at
  // 360 + 1050 = 1410 in Japanese, in both cases before the date field at 1560.
  Label4->setGeometry(Twips(TableNumber(s, 278)), Label4->y(), Twips(TableNumber(s, 280)), Label4->height());
  Label5->setGeometry(Twips(TableNumber(s, 279)), Label5->y(), Twips(TableNumber(s, 280)), Label5->height());
  PlaceTwips(LblHelp, TableNumber(s, 284), 240, TableNumber(s, 286), TableNumber(s, 285));
  // This replaces the width and height just taken from the table with those the text needs; only
  // the place remains.
  LblHelp->adjustSize();
  // The text is aligned right, and the right edge is the same in both languages: 7920 + 735 and
  // 7720 + 935 both give 8655.
  PlaceTwips(LblVersion, TableNumber(s, 287), 490, TableNumber(s, 288), 255);
}

// Deleting the help and version windows through unique_ptr needs their full types, which are known
// here.
frmMain::~frmMain() = default;

// Used for errors while loading. The message comes before the window closes, and callers return
// straight after this call.
void frmMain::Fail(const kzr::db::Error& error) {
  ShowMessage(ErrorText(error), AppTitle, MessageIcon::kInformation);
  close();
  EndProgram(1);
}

void frmMain::RunTimeError(const kzr::db::Error& error) {
  // A 32-bit int needs at most 12 characters, "-2147483648" and the closing zero, so 16 are
  // enough.
  char number[16];
  std::snprintf(number, sizeof number, "%d", error.code);
  ShowMessage("Run-time error '" + std::string(number) + "':\n\n" + ErrorText(error), AppTitle, MessageIcon::kCritical);
  close();
  EndProgram(1);
}

// The steps build on each other: the install folder leads to the properties file, and its settings
// to the connection string. A file that cannot be read gives null with `error` filled in. A
// missing file only brings a message, and the open is still tried. A failed open returns the
// connection object all the same, so callers have to check `error` as well as the pointer.
std::unique_ptr<kzr::db::Connection> OpenOwnDatabase(const StringTable& strings, kzr::db::Error& error) {
  ToolSettings settings;
  GetInstallDir(settings);
  switch (ReadDatabaseProps(settings)) {
    case PropsResult::kMissing: ShowMessage(strings.Get(102), strings.Get(103), MessageIcon::kCritical); break;
    case PropsResult::kFailed:
      error =
          kzr::db::Error::Make(kzr::db::kErrFail, "File could not be read: " + DatabasePropsPath(settings.ManagerDir));
      return nullptr;
    case PropsResult::kRead: break;
  }
  BuildConnectionString(settings);
  std::unique_ptr<kzr::db::Connection> db = kzr::db::Connection::Create();
  error = db->Open(settings.DbConnectionString, 30);
  return db;
}

bool frmMain::Load() {
  kzr::db::Error err;
  // Releases an earlier connection before the new one is opened; the assignment alone would keep
  // both alive for a while.
  m_db.reset();
  m_db = m_connect(err);
  if (!m_db || err.Failed()) {
    // A connector may return null without setting an error, and Fail needs one to show.
    if (!err.Failed()) err = kzr::db::Error::Make(kzr::db::kErrFail);
    Fail(err);
    return false;
  }
  cbServerName->clear();
  if (!LoadServers(*m_db, m_servers, err)) {
    Fail(err);
    return false;
  }
  if (m_servers.empty()) {
    // Having no servers is not treated as a failure: the program ends with 0, where Fail ends it
    // with 1.
    ShowMessage(Strings().Get(218) + "\r\n" + Strings().Get(219), AppTitle, MessageIcon::kInformation);
    close();
    EndProgram(0);
  }
  for (const ServerEntry& server : m_servers) cbServerName->addItem(Q(server.name));
  cbServerName->setCurrentIndex(0);
  cbServerName_Click(0);
  return true;
}

// Also called directly by Load, hence the range check and the setting of the box's index, which
// changes nothing after a user's choice.
void frmMain::cbServerName_Click(int index) {
  if (index < 0 || index >= static_cast<int>(m_servers.size())) return;
  cbServerName->setCurrentIndex(index);
  // While m_bFilling is set, lstSessions_Click returns at once, so signals sent by clearing or
  // filling the list do not touch the pickers.
  m_bFilling = true;
  lstSessions->clear();
  m_sessions.clear();
  m_bFilling = false;
  std::vector<SessionRow> rows;
  kzr::db::Error err;
  if (!LoadSessionRows(*m_db, m_servers[index].id, rows, err)) {
    RunTimeError(err);
    return;
  }
  // The lines are collected first and shown only when every row has converted, so a bad date never
  // leaves a half-filled list. Each pass adds one line and one record, which keeps row n of the
  // list and m_sessions[n] the same session.
  std::vector<QString> lines;
  for (const SessionRow& row : rows) {
    SessionRecord record;
    record.cfgTime = row.cfgTime;
    if (!ToQtDateTime(row.start, record.startDate, record.startTime) ||
        !ToQtDateTime(row.end, record.endDate, record.endTime)) {
      // Not a date-time: the conversion fails as it would for the list.
      RunTimeError(kzr::db::Error::Make(kzr::db::kErrTypeMismatch, "Type mismatch: " + row.start + " / " + row.end));
      return;
    }
    lines.push_back(GeneralDateText(Strings(), record.startDate, record.startTime) + Text(281) +
                    GeneralDateText(Strings(), record.endDate, record.endTime));
    m_sessions.push_back(record);
  }
  if (m_sessions.empty()) {
    // The pickers keep their previous values and are only disabled.
    EnablePickers(false);
    return;
  }
  m_bFilling = true;
  for (const QString& line : lines) lstSessions->addItem(line);
  m_bFilling = false;
  // Selects the last row, for three sessions row 2. This sends currentRowChanged and so reaches
  // lstSessions_Click, which is why m_bFilling must be cleared before it.
  lstSessions->setCurrentRow(lstSessions->count() - 1);
  EnablePickers(true);
}

void frmMain::EnablePickers(bool enabled) {
  for (QWidget* w : std::initializer_list<QWidget*>{dtStartDate, dtStartTime, dtEndDate, dtEndTime}) {
    w->setEnabled(enabled);
  }
}

void frmMain::lstSessions_Click() {
  const SessionRecord* chosen = ChosenSession();
  if (m_bFilling || chosen == nullptr) return;
  const SessionRecord record = *chosen;
  const QDate earliest(2000, 1, 1), latest(2100, 1, 1);
  // The pickers still carry the previous session's limits, and setDate clamps to them. After a
  // session of 10 to 12 March, setting 1 March would give 10 March, and the new range of 1 to 3
  // March would then pull it to 3 March. Widening the range first avoids this.
  for (QDateEdit* edit : {dtStartDate, dtEndDate}) edit->setDateRange(earliest, latest);
  SessionStartDate = S(DateText(Strings(), record.startDate));
  // Midnight is written in this fixed form in both languages; other times go through TimeText.
  SessionStartTime = record.startTime == QTime(0, 0) ? "12:00:00 AM" : S(TimeText(Strings(), record.startTime));
  SessionEndDate = record.endDate;
  SessionEndTime = record.endTime;
  dtStartDate->setDate(record.startDate);
  // Only the dates are limited to the session. The time pickers get no range, so a time outside
  // the session can still be entered on its first or last day.
  dtStartDate->setDateRange(record.startDate, SessionEndDate);
  dtStartTime->setTime(record.startTime);
  dtEndDate->setDateRange(record.startDate, SessionEndDate);
  dtEndDate->setDate(SessionEndDate);
  dtEndTime->setTime(SessionEndTime);
}

// Gives an empty string when no server is current, as before Load has filled the box.
std::string frmMain::ChosenServerId() const {
  const int index = cbServerName->currentIndex();
  return index >= 0 && index < static_cast<int>(m_servers.size()) ? m_servers[index].id : std::string();
}

// The pointer leads into m_sessions and is valid only until another server is chosen, which clears
// that vector. Callers use it at once or copy the record.
const SessionRecord* frmMain::ChosenSession() const {
  const int row = lstSessions->currentRow();
  if (isSelected(*lstSessions) || row < 0 || row >= static_cast<int>(m_sessions.size())) return nullptr;
  return &m_sessions[row];
}

// Unticking disables the field but leaves the name in it, so the run has to go by the box and not
// by whether a name is present.
void frmMain::opHTM_Click() {
  const bool on = opHTM->isChecked();
  txtFileNameHTM->setEnabled(on);
  cmdBrowse->setEnabled(on);
  if (on) txtFileNameHTM->setFocus();
}

void frmMain::opCSV_Click() {
  const bool on = opCSV->isChecked();
  txtFileNameCSV->setEnabled(on);
  cmdBrowse1->setEnabled(on);
  if (on) txtFileNameCSV->setFocus();
}

// Both browse buttons share m_lastChosen, so the starting folder for one follows from the file
// last chosen with either. Cancelling gives an empty string and leaves m_lastChosen as it was.
// When m_fileDialog is set it is called in place of Qt's own dialog.
QString frmMain::Browse(const QString& filter) {
  const QString folder = DialogFolder(m_lastChosen);
  // The run asks before it replaces a file; the dialog only names it.
  const QString chosen = m_fileDialog ? m_fileDialog(this, folder, filter)
                                      : QFileDialog::getSaveFileName(this, QString(), folder, filter, nullptr,
                                                                     QFileDialog::DontConfirmOverwrite);
  if (!chosen.isEmpty()) m_lastChosen = chosen;
  return chosen;
}

void frmMain::cmdBrowse_Click() {
  const QString chosen = Browse("HTML File (*.html)");
  if (!chosen.isEmpty()) txtFileNameHTM->setText(chosen);
}

void frmMain::cmdBrowse1_Click() {
  const QString chosen = Browse("Comma Separated Values File (*.csv)");
  if (!chosen.isEmpty()) txtFileNameCSV->setText(chosen);
}

void frmMain::cmdOK_Click() {
  if (m_runner) m_runner(*this);
}

void frmMain::cmdCancel_Click() {
  if (ShowMessage(Strings().Get(104), AppTitle, MessageIcon::kInformation, MessageButtons::kYesNo) ==
      MessageAnswer::kYes) {
    // The help and version windows are made without a parent, so closing the main window would
    // leave them open.
    if (m_help) m_help->close();
    if (m_version) m_version->close();
    close();
    EndProgram(0);
  }
  lstSessions->setFocus();
}

void frmMain::LblHelp_Click() {
  // Shown again after it was closed, the window is made (and laid out) anew.
  if (!m_help || !m_help->isVisible()) m_help = std::make_unique<frmHelp>(Strings());
  m_help->show();
  m_help->raise();
  m_help->activateWindow();
}

void frmMain::LblVersion_Click() {
  if (!m_version || !m_version->isVisible()) m_version = std::make_unique<frmVersionInfo>(Strings());
  m_version->show();
  m_version->raise();
  m_version->activateWindow();
}

void frmMain::Image1_Click() { OpenUrl(Strings().Get(101)); }

}  // namespace kzr::tools::reporting
