/*
 * Leads from the choice of a server to the export of a session. The constructor builds the
 * controls and ties them to the action methods; Load must follow, as it opens the connection that
 * the queries and the export use. Choosing a server refills the session list, choosing a session
 * puts its times into the range fields and m_bounds, and Extract checks the choice, asks for
 * consent, copies it into the shared ExportState and calls ExtractSession. Server ids and session
 * records are looked up by list row, so list and vector have to be filled together.
 */
#include "tools/export/window/MainAll.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLocale>
#include <cstdlib>

#include "platform/text/AsciiText.h"
#include "tools/common/Browser.h"
#include "tools/common/DateForms.h"
#include "tools/export/FileNameCheck.h"
#include "tools/export/SessionExtraction.h"
#include "tools/export/window/HelpWindows.h"

namespace kzr::tools::exporter {

// An entry "1200" becomes Twips(1200); a text that does not start with a number counts as 0, as
// atoi has it.
int TwipsEntry(const StringTable& strings, int id) { return Twips(std::atoi(strings.Get(id).c_str())); }

// The family comes from entry 300, the point size from sizeId. An entry that is no positive number
// leaves the default size, since setPointSize ignores zero and less.
QFont TableFont(const StringTable& strings, int sizeId, bool bold) {
  QFont font(Q(strings.Get(300)));
  font.setPointSize(std::atoi(strings.Get(sizeId).c_str()));
  font.setBold(bold);
  return font;
}

namespace {

QDate EntryDate(const StringTable& strings, int id) {
  QDate date;
  QTime time;
  ToQtDateTime(strings.Get(id), date, time);
  return date;
}

// A failed read and a database NULL both come back as "", so callers cannot tell them apart; a
// number taken from such a field through atoi is 0.
std::string Field(const kzr::db::Recordset& rows, int32_t index) {
  std::optional<std::string> value;
  if (rows.GetValue(index, value).Failed() || !value) return "";
  return *value;
}

// Restores the pointer however the export ends.
struct WaitCursor {
  // Qt keeps override cursors on a stack, so this push needs the one pop in the destructor.
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

MainAll::MainAll(ExportState& state, QWidget* parent) : ToolWindow(state.Strings, parent), m_state(state) {
  const StringTable& strings = state.Strings;
  const bool japanese = strings.GetLanguage() == Language::kJapanese;
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  // Later messages use AppTitle as their caption, Load's among them, so it is set this early.
  m_state.AppTitle = strings.Get(118);
  setWindowTitle(Text(118));
  setFont(TableFont(strings, 303));
  setFixedSize(Twips(8880), Twips(8280));
  auto* central = new QWidget(this);
  setCentralWidget(central);
  auto place = [](QWidget* widget, int left, int top, int width, int height) {
    widget->setGeometry(Twips(left), Twips(top), Twips(width), Twips(height));
  };
  auto label = [&](QWidget* parentWidget, int textId, int sizeId, bool bold, int left, int top) {
    auto* l = new QLabel(Text(textId), parentWidget);
    l->setFont(TableFont(strings, sizeId, bold));
    l->move(Twips(left), Twips(top));
    l->adjustSize();
    return l;
  };

  Image1 = new ClickLabel(central);
  place(Image1, 0, 0, 990, 825);
  Image1->setPixmap(LogoPixmap(Twips(990), Twips(825)));
  Image1->setToolTip(Text(148));
  Image1->setCursor(Qt::PointingHandCursor);
  Image1->onClick = [this] { OpenMakerSite(); };
  label(central, 101, 305, true, 1200, 120);
  label(central, 102, 307, true, 1200, 480);
  LblHelp = new ClickLabel(Text(114), central);
  LblHelp->setFont(TableFont(strings, 303, true));
  LblHelp->setToolTip(Text(114));
  // The adjustSize below fits the label to its text, so of this geometry the position is what
  // lasts.
  LblHelp->setGeometry(TwipsEntry(strings, 501), Twips(240), TwipsEntry(strings, 503), TwipsEntry(strings, 502));
  LblHelp->adjustSize();
  LblHelp->setCursor(Qt::PointingHandCursor);
  LblHelp->onClick = [this] { ShowHelp(); };
  LblVersionInfo = new ClickLabel(Text(115), central);
  LblVersionInfo->setFont(TableFont(strings, 303, true));
  LblVersionInfo->setToolTip(Text(403));
  LblVersionInfo->setGeometry(TwipsEntry(strings, 504), Twips(495), TwipsEntry(strings, 505), Twips(735));
  LblVersionInfo->adjustSize();
  LblVersionInfo->setCursor(Qt::PointingHandCursor);
  LblVersionInfo->onClick = [this] { ShowVersion(); };
  auto* line = new QFrame(central);
  line->setFrameShape(QFrame::HLine);
  line->setGeometry(0, Twips(960) - 1, Twips(8880), 2);

  label(central, 103, 307, false, 360, 1140);
  cbServerName = new QComboBox(central);
  cbServerName->setEditable(false);
  cbServerName->setFont(TableFont(strings, 307));
  cbServerName->setToolTip(Text(201));
  place(cbServerName, 2400, 1080, 3255, 360);
  // The activated signal fires for a choice by the user, not for setCurrentIndex, so ChooseServer
  // can set the index again without calling itself.
  QObject::connect(cbServerName, &QComboBox::activated, this, [this](int index) { ChooseServer(index); });

  auto* frSessions = new QGroupBox(Text(104), central);
  frSessions->setFont(TableFont(strings, 307));
  place(frSessions, 360, 1560, 8055, 3255);
  lstSessions = new QListWidget(frSessions);
  lstSessions->setToolTip(Text(202));
  place(lstSessions, 120, 360, 7815, 2460);
  // Row -1 means that no row is current, as after clearing the list.
  QObject::connect(lstSessions, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row >= 0) SessionClicked();
  });
  // A click on the row that is already current changes no row, so this signal is needed to set the
  // range back to the whole session. A click on another row runs SessionClicked twice, with the
  // same result.
  QObject::connect(lstSessions, &QListWidget::itemClicked, this, [this](QListWidgetItem*) { SessionClicked(); });

  auto* frame3 = new QGroupBox(Text(105), central);
  frame3->setFont(TableFont(strings, 307));
  frame3->setToolTip(Text(203));
  place(frame3, 360, 4920, 8055, 1455);
  const QLocale timeLocale = japanese ? QLocale(QLocale::Japanese, QLocale::Japan) : QLocale::c();
  // A time of 19:44:28 shows as 19:44:28 in Japanese and as 07:44:28 PM otherwise; the C locale
  // keeps AM and PM in English whatever the system's language.
  const QString timeFormat = japanese ? "HH:mm:ss" : "hh:mm:ss AP";
  auto dateEdit = [&](int left, int top) {
    auto* edit = new QDateEdit(frame3);
    edit->setDisplayFormat(Text(401));
    edit->setCalendarPopup(true);
    place(edit, left, top, 2295, 375);
    return edit;
  };
  auto timeEdit = [&](int left, int top) {
    auto* edit = new QTimeEdit(frame3);
    edit->setLocale(timeLocale);
    edit->setDisplayFormat(timeFormat);
    place(edit, left, top, 2295, 375);
    return edit;
  };
  label(frame3, 106, 307, false, 360, 427);
  dtStartDate = dateEdit(1560, 360);
  label(frame3, 108, 307, false, 4200, 480);
  dtStartTime = timeEdit(5400, 360);
  label(frame3, 107, 307, false, 360, 900);
  dtEndDate = dateEdit(1560, 840);
  label(frame3, 109, 307, false, 4200, 900);
  dtEndTime = timeEdit(5400, 840);
  dtStartDate->installEventFilter(this);
  // The text field inside the date edit is a child that receives mouse presses itself, so the
  // filter has to sit on the children as well.
  for (QObject* child : dtStartDate->children()) child->installEventFilter(this);

  auto* frame1 = new QGroupBox(Text(110), central);
  frame1->setFont(TableFont(strings, 307));
  place(frame1, 360, 6480, 8055, 1095);
  txtFileName = new QLineEdit(frame1);
  txtFileName->setToolTip(Text(204));
  QPalette palette = txtFileName->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::HighlightedText));
  txtFileName->setPalette(palette);
  place(txtFileName, 120, 480, 6495, 330);
  cmdBrowse1 = new QPushButton(Text(111), frame1);
  cmdBrowse1->setToolTip(Text(205));
  // LoadSessions enables it once the chosen server has a session to export.
  cmdBrowse1->setEnabled(false);
  place(cmdBrowse1, 6720, 480, 1095, 375);
  QObject::connect(cmdBrowse1, &QPushButton::clicked, this, [this] { Browse(); });

  ProgressBar = new QProgressBar(central);
  ProgressBar->setToolTip(Text(206));
  place(ProgressBar, 360, 7800, 5295, 255);
  // Stays hidden until the export reports progress with value 0.
  ProgressBar->hide();
  cmdExtract = new QPushButton(Text(112), central);
  cmdExtract->setFont(TableFont(strings, 307));
  cmdExtract->setToolTip(Text(207));
  cmdExtract->setGeometry(TwipsEntry(strings, 404), Twips(7680), TwipsEntry(strings, 407), Twips(375));
  QObject::connect(cmdExtract, &QPushButton::clicked, this, [this] { Extract(); });
  cmdCancel = new QPushButton(Text(113), central);
  cmdCancel->setFont(TableFont(strings, 307));
  cmdCancel->setToolTip(Text(208));
  cmdCancel->setGeometry(TwipsEntry(strings, 405), Twips(7680), TwipsEntry(strings, 402), Twips(375));
  QObject::connect(cmdCancel, &QPushButton::clicked, this, [this] { Cancel(); });

  CentreOnScreen(*this);
}

// Defined here, where HelpWindows.h makes MainHelp and VersionInfo complete types; the header
// merely declares them, and unique_ptr cannot delete an incomplete type.
MainAll::~MainAll() = default;

// Both failures return "", but the missing file also sets FatalError, which lets the caller tell
// them apart. The string is built only after the settings have been read.
std::string MainAll::ConnectionStringFromSettings(ExportState& state) {
  ToolSettings settings;
  GetInstallDir(settings);
  switch (ReadDatabaseProps(settings)) {
    case PropsResult::kMissing:
      state.FatalError = true;
      ReportFatalError(state, 109, state.Strings.Get(117), true);
      return "";
    case PropsResult::kFailed:
      ShowMessage(DatabasePropsPath(settings.ManagerDir) + "\n\n" + state.Strings.Get(122), state.Strings.Get(123),
                  MessageIcon::kInformation);
      return "";
    case PropsResult::kRead: break;
  }
  BuildConnectionString(settings);
  return settings.DbConnectionString;
}

void MainAll::StartupError(const std::string& description) {
  ShowMessage(description + "\n\n" + m_state.Strings.Get(122), m_state.Strings.Get(123), MessageIcon::kInformation);
  close();
}

// Success means that rows holds a recordset, so callers use it without a null test. On failure
// error gets the description, or the message when the description is empty.
bool MainAll::Query(const std::string& sql, const std::vector<kzr::db::Param>& params,
                    std::unique_ptr<kzr::db::Recordset>& rows, std::string& error) {
  const kzr::db::Error err = m_db->Execute(sql, params, &rows);
  if (err.Failed() || !rows) {
    error = err.description.empty() ? err.message : err.description;
    return false;
  }
  return true;
}

// The early returns have closed the window by then. FatalError is cleared at the very end, once
// both the servers and the first server's sessions are loaded.
bool MainAll::Load(const std::string& connectionString) {
  m_db = kzr::db::Connection::Create();
  const kzr::db::Error err = m_db->Open(connectionString, 30);
  if (err.Failed()) {
    StartupError(err.description.empty() ? err.message : err.description);
    return false;
  }
  std::unique_ptr<kzr::db::Recordset> rows;
  std::string error;
  if (!Query("SELECT Server_Id, Server_Name FROM Server_Cfg GROUP BY Server_Id, Server_Name ORDER BY Server_Name", {},
             rows, error)) {
    StartupError(error);
    return false;
  }
  int32_t count = 0;
  static_cast<void>(rows->RecordCount(count));  // the query ran: the count is there
  if (count == 0) {
    ShowMessage(m_state.Strings.Get(120) + "\n" + m_state.Strings.Get(121), m_state.AppTitle,
                MessageIcon::kInformation);
    close();
    return false;
  }
  for (bool eof = false; !rows->IsEOF(eof).Failed() && !eof;
       static_cast<void>(rows->MoveNext())) {  // a failed move is the end
    // Id and name are added in the same pass, so entry n of the box and m_serverIds[n] are the
    // same server.
    m_serverIds.push_back(Field(*rows, 0));
    // Upper case of ASCII letters only, as both engines' UPPER agree on them.
    cbServerName->addItem(Q(kzr::text::UpperCase(Field(*rows, 1))));
  }
  // Setting the index does not fire activated, so the sessions have to be loaded by the call
  // below.
  cbServerName->setCurrentIndex(0);
  if (!LoadSessions(error)) {
    StartupError(error);
    return false;
  }
  m_state.FatalError = false;
  m_state.MaxGraphPoints = 25;
  return true;
}

// Rebuilds the list and the records for the server now shown in the box. False means that a query
// failed, with its text in error; a server without sessions still gives true and an empty list.
bool MainAll::LoadSessions(std::string& error) {
  // Clearing can fire currentRowChanged while list and records do not match; the flag makes
  // SessionClicked ignore it.
  m_bFilling = true;
  lstSessions->clear();
  m_sessions.clear();
  m_bFilling = false;
  const int index = cbServerName->currentIndex();
  if (index < 0 || index >= static_cast<int>(m_serverIds.size())) return true;
  m_state.SelServerName = S(cbServerName->currentText());
  const std::string serverId = TrimBlanks(m_serverIds[index]);
  // The listed name is upper-cased; the stored one may not be.
  std::unique_ptr<kzr::db::Recordset> rows;
  if (!Query("SELECT DISTINCT Server_IP FROM Server_Cfg WHERE Server_Id = ? AND UPPER(Server_Name) = UPPER(?) "
             "AND Server_IP IS NOT NULL",
             {kzr::db::Param(serverId), kzr::db::Param(m_state.SelServerName)}, rows, error)) {
    return false;
  }
  bool eof = true;
  // The first address found counts; without a row it stays empty.
  const std::string serverIp = !rows->IsEOF(eof).Failed() && !eof ? Field(*rows, 0) : "";
  // If a server has several Server_Cfg rows, the join repeats a session for each of them. DISTINCT
  // folds the repeats: two rows that differ only in Server_IP give one line, two with different
  // serial numbers give two.
  if (!Query("SELECT DISTINCT r.Session_Start, r.Session_End, r.Sample_Seconds, r.Analysis_Samples, r.Cfg_Time, "
             "r.Schema_Version, c.Server_Serial_Number FROM Recorded_Session r JOIN Server_Cfg c "
             "ON c.Server_Id = r.Server_Id WHERE c.Server_Id = ? AND UPPER(c.Server_Name) = UPPER(?) "
             "ORDER BY r.Session_Start",
             {kzr::db::Param(serverId), kzr::db::Param(m_state.SelServerName)}, rows, error)) {
    return false;
  }
  const StringTable& strings = m_state.Strings;
  for (eof = false; !rows->IsEOF(eof).Failed() && !eof;
       static_cast<void>(rows->MoveNext())) {  // a failed move is the end
    SessionRecord record;
    record.serverId = serverId;
    record.sampleSeconds = std::atoi(Field(*rows, 2).c_str());
    record.analysisSamples = std::atoi(Field(*rows, 3).c_str());
    record.cfgTime = Field(*rows, 4);
    record.schemaVersion = TrimBlanks(Field(*rows, 5));
    record.serialNo = TrimBlanks(Field(*rows, 6));
    record.serverIp = TrimBlanks(serverIp);
    if (!ToQtDateTime(Field(*rows, 0), record.startDate, record.startTime) ||
        !ToQtDateTime(Field(*rows, 1), record.endDate, record.endTime)) {
      // A session whose times cannot be read cannot be chosen; say so and go on.
      ShowMessage(Field(*rows, 0) + strings.Get(234) + Field(*rows, 1), m_state.AppTitle, MessageIcon::kCritical);
      continue;
    }
    // A line and its record are added together, and only after both times have been read, so a
    // skipped session does not shift one against the other.
    lstSessions->addItem(GeneralDateText(strings, record.startDate, record.startTime) + Q(strings.Get(234)) +
                         GeneralDateText(strings, record.endDate, record.endTime));
    m_sessions.push_back(record);
  }
  cmdBrowse1->setEnabled(!m_sessions.empty());
  // The query sorts by start, so the last row is the latest session.
  if (!m_sessions.empty()) ChooseSession(static_cast<int>(m_sessions.size()) - 1);
  return true;
}

// The index is set again for callers other than the box itself. Unlike at startup, a failed query
// is reported and the window stays open.
void MainAll::ChooseServer(int index) {
  cbServerName->setCurrentIndex(index);
  std::string error;
  if (!LoadSessions(error)) ShowMessage(error, m_state.AppTitle, MessageIcon::kCritical);
}

void MainAll::ChooseSession(int row) {
  lstSessions->setCurrentRow(row);
  // Called outright because setCurrentRow fires no signal when the row is already current; a
  // second run sets the same values.
  SessionClicked();
}

void MainAll::SessionClicked() {
  const int row = lstSessions->currentRow();
  if (m_bFilling || row < 0 || row >= static_cast<int>(m_sessions.size())) return;
  const SessionRecord& record = m_sessions[row];
  // A date edit holds setDate to its current range. Going from a session of 2 September to one of
  // 5 September, the old range would keep the new date out, so both ranges are first widened to
  // the dates of entries 149 and 150.
  const QDate widest0 = EntryDate(m_state.Strings, 149), widest1 = EntryDate(m_state.Strings, 150);
  dtStartDate->setDateRange(widest0, widest1);
  dtEndDate->setDateRange(widest0, widest1);
  dtStartDate->setDate(record.startDate);
  dtStartDate->setDateRange(record.startDate, record.endDate);
  dtStartTime->setTime(record.startTime);
  dtEndDate->setDateRange(record.startDate, record.endDate);
  dtEndDate->setDate(record.endDate);
  dtEndTime->setTime(record.endTime);
  // A copy, because m_sessions is emptied when another server is chosen.
  m_bounds = record;
}

void MainAll::StartDateClicked() {
  if (isSelected(*lstSessions)) ShowMessage(m_state.Strings.Get(147), m_state.AppTitle);
}

bool MainAll::eventFilter(QObject* watched, QEvent* event) {
  // The parent test catches presses on the children that got the filter. The event is then passed
  // on, so the field still reacts as usual.
  if (event->type() == QEvent::MouseButtonPress && (watched == dtStartDate || watched->parent() == dtStartDate)) {
    StartDateClicked();
  }
  return ToolWindow::eventFilter(watched, event);
}

// Writes RangeStart and RangeEnd as display text before the checks, so they are fit for use only
// when it returns true; Extract then converts them with FormatDate.
bool MainAll::ObtainSessionStartEnd() {
  const StringTable& strings = m_state.Strings;
  const QDate startDate = dtStartDate->date(), endDate = dtEndDate->date();
  const QTime startTime = dtStartTime->time(), endTime = dtEndTime->time();
  m_state.RangeStart = S(DateText(strings, startDate) + " " + TimeText(strings, startTime));
  m_state.RangeEnd = S(DateText(strings, endDate) + " " + TimeText(strings, endTime));
  // Rebuilt from hour, minute and second, so that milliseconds the field does not show cannot
  // decide a comparison.
  const QDateTime start(startDate, QTime(startTime.hour(), startTime.minute(), startTime.second()));
  const QDateTime end(endDate, QTime(endTime.hour(), endTime.minute(), endTime.second()));
  auto refuse = [&](const std::string& text, QWidget* focus) {
    ShowMessage(text, m_state.AppTitle, MessageIcon::kCritical);
    if (focus != nullptr) focus->setFocus();
    return false;
  };
  if (start == end) return refuse(strings.Get(143), dtStartDate);
  // The date fields already keep to the session's days, so the time matters just on the first one:
  // with a session starting at 19:44:28, a start of 19:44:27 is refused and 19:44:28 is accepted.
  if (startDate == m_bounds.startDate && start.time() < m_bounds.startTime) {
    return refuse(
        strings.Get(144) + S(DateText(strings, m_bounds.startDate) + " " + TimeText(strings, m_bounds.startTime)),
        nullptr);
  }
  if (endDate == m_bounds.endDate && end.time() > m_bounds.endTime) {
    return refuse(strings.Get(145) + S(DateText(strings, m_bounds.endDate) + " " + TimeText(strings, m_bounds.endTime)),
                  dtEndTime);
  }
  // A start after the session's end needs no test of its own: as the end is held to the bound
  // above, such a range is caught here as reversed or earlier as equal.
  if (end < start) {
    return refuse(strings.Get(146) + S(DateText(strings, startDate) + " " + TimeText(strings, startTime)), dtEndTime);
  }
  return true;
}

void MainAll::Extract() {
  const StringTable& strings = m_state.Strings;
  // A true result stops the export. Going on needs a current row, which indexes m_sessions further
  // down.
  if (isSelected(*lstSessions)) {
    ShowMessage(strings.Get(125), m_state.AppTitle, MessageIcon::kInformation);
    cbServerName->setFocus();
    return;
  }
  if (!ObtainSessionStartEnd()) return;
  switch (ValidateFileName(m_state, S(txtFileName->text()))) {
    // Both results end the export; a refused name also sends the user back to the field.
    case FileNameResult::kRefused: txtFileName->setFocus(); return;
    case FileNameResult::kNotReplaced: return;
    case FileNameResult::kAccepted: break;
  }
  if (ShowMessage(strings.Get(126) + "\n" + strings.Get(127) + "\n\n" + strings.Get(128), m_state.AppTitle,
                  MessageIcon::kInformation, MessageButtons::kYesNo) != MessageAnswer::kYes) {
    return;  // the check wrote nothing, so nothing is left to undo
  }
  // Set after the checks and the question, so that their message boxes show the normal pointer; it
  // lasts until the method returns.
  WaitCursor wait;
  const SessionRecord& record = m_sessions[lstSessions->currentRow()];
  m_state.SelServerId = record.serverId;
  m_state.SelSampleSeconds = record.sampleSeconds;
  m_state.SelAnalysisSamples = record.analysisSamples;
  m_state.SelServerIP = record.serverIp;
  m_state.SelSerialNo = record.serialNo;
  m_state.SelSchemaVersion = record.schemaVersion;
  m_state.SelCfgTime = FormatDate(record.cfgTime);
  // Until here these hold the display text from ObtainSessionStartEnd; the export gets them in
  // FormatDate's form, like SelCfgTime.
  m_state.RangeStart = FormatDate(m_state.RangeStart);
  m_state.RangeEnd = FormatDate(m_state.RangeEnd);
  m_state.MetricsOk = true;
  // A negative maximum hides the bar, value 0 sets the range and shows it, and other values just
  // move it. With a maximum of 3, the call (0, 3) opens the bar and (1, 3) fills a third.
  ExtractSession(m_state, *m_db, [this](int value, int maximum) {
    if (maximum < 0) {
      ProgressBar->hide();
      return;
    }
    if (value == 0) {
      ProgressBar->setRange(0, maximum);
      ProgressBar->show();
    }
    ProgressBar->setValue(value);
    // Control does not return to the event loop during the export, so the bar is kept up to date
    // from here. User input waits in the queue; otherwise a click could start a second export or
    // replace the sessions that record refers to.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  });
  if (m_state.OutputPathNotFound) txtFileName->setFocus();
}

void MainAll::Browse() {
  const QString folder = DialogFolder(m_lastBrowsed);
  const QString filter = "xml File (*.xml)";
  // The dialog itself does not ask about an existing file; the name is checked by ValidateFileName
  // when Extract runs.
  const QString chosen = m_fileDialog ? m_fileDialog(this, folder, filter)
                                      : QFileDialog::getSaveFileName(this, QString(), folder, filter, nullptr,
                                                                     QFileDialog::DontConfirmOverwrite);
  // A cancelled dialog gives an empty path, which leaves m_lastBrowsed alone; the field then shows
  // the last path browsed to again.
  if (!chosen.isEmpty()) m_lastBrowsed = chosen;
  txtFileName->setText(m_lastBrowsed);
}

void MainAll::Cancel() {
  if (ShowMessage(m_state.Strings.Get(124), m_state.AppTitle, MessageIcon::kQuestion, MessageButtons::kYesNo) ==
      MessageAnswer::kYes) {
    // The help and version windows have no parent, so closing this window would not close them.
    if (m_pHelp) m_pHelp->close();
    if (m_pVersion) m_pVersion->close();
    close();
    return;
  }
  lstSessions->setFocus();
}

void MainAll::ShowHelp() {
  // Made on first use and kept. Closing merely hides the window, as it does not set
  // Qt::WA_DeleteOnClose; with that attribute Qt would delete an object that m_pHelp owns.
  if (!m_pHelp) m_pHelp = std::make_unique<MainHelp>(m_state.Strings);
  m_pHelp->show();
  m_pHelp->raise();
  m_pHelp->activateWindow();
}

void MainAll::ShowVersion() {
  // Owned like the help window: one instance, hidden by closing and shown again here.
  if (!m_pVersion) m_pVersion = std::make_unique<VersionInfo>(m_state.Strings);
  m_pVersion->show();
  m_pVersion->raise();
  m_pVersion->activateWindow();
}

// The same entry is the logo's tooltip, so the tip shows where the click leads.
void MainAll::OpenMakerSite() { OpenUrl(m_state.Strings.Get(148)); }

}  // namespace kzr::tools::exporter
