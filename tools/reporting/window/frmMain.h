#pragma once
// The reporting tool's main window: the recorded servers, the sessions of
// the chosen one, the date and time range inside the chosen session, the
// two outputs with their file names, and OK and Cancel; the help and version
// windows open from its labels.
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTime>
#include <QTimeEdit>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/Db.h"
#include "tools/common/RecordedSessions.h"
#include "tools/common/qt/ToolApplication.h"
#include "tools/common/qt/WindowParts.h"

namespace kzr::tools::reporting {

class frmHelp;
class frmVersionInfo;

// One entry of the session list and the values kept beside it.
struct SessionRecord {
  QDate startDate, endDate;
  QTime startTime, endTime;
  std::string cfgTime;  // as the database gives it
};

class frmMain : public ToolWindow {
 public:
  // Reads the settings and opens the own database; on failure `error`
  // carries the description to show.
  using Connect = std::function<std::unique_ptr<kzr::db::Connection>(kzr::db::Error& error)>;
  // The file dialog of Browse: starting folder (that of the file chosen
  // last, else the home folder) and filter in, the chosen path out (""
  // when cancelled). Replaceable for tests.
  using FileDialog = std::function<QString(QWidget* parent, const QString& folder, const QString& filter)>;
  // What OK runs: the report run over this window (RunReport), unless
  // replaced.
  using ReportRunner = std::function<void(frmMain& window)>;

  frmMain(const StringTable& strings, Connect connector);
  ~frmMain() override;

  // The start-up after the single-copy test: connection, server list, the
  // first server's latest session. False when the program ends (told).
  bool Load();

  // The events, as the controls raise them.
  void cbServerName_Click(int index);
  void lstSessions_Click();
  void opHTM_Click();
  void opCSV_Click();
  void cmdBrowse_Click();
  void cmdBrowse1_Click();
  void cmdOK_Click();
  void cmdCancel_Click();
  void LblHelp_Click();
  void LblVersion_Click();
  void Image1_Click();

  void SetFileDialog(FileDialog dialog) { m_fileDialog = std::move(dialog); }
  void SetReportRunner(ReportRunner runner) { m_runner = std::move(runner); }

  // The open connection (valid after Load).
  kzr::db::Connection& Db() { return *m_db; }
  // The chosen server's id ("" when none) and the chosen session's record
  // (nullptr when no session is selected).
  std::string ChosenServerId() const;
  const SessionRecord* ChosenSession() const;
  const std::vector<SessionRecord>& Sessions() const { return m_sessions; }

  // The window's controls (hidden lists are the vectors beside them).
  ClickLabel* Image1 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label6 = nullptr;
  ClickLabel* LblHelp = nullptr;
  ClickLabel* LblVersion = nullptr;
  QLabel* Label8 = nullptr;
  QComboBox* cbServerName = nullptr;
  QGroupBox* frSessions = nullptr;
  QListWidget* lstSessions = nullptr;
  QGroupBox* Frame3 = nullptr;
  QLabel *Label2 = nullptr, *Label3 = nullptr, *Label4 = nullptr, *Label5 = nullptr;
  QDateEdit* dtStartDate = nullptr;
  QTimeEdit* dtStartTime = nullptr;
  QDateEdit* dtEndDate = nullptr;
  QTimeEdit* dtEndTime = nullptr;
  QGroupBox* Frame1 = nullptr;
  QCheckBox* opHTM = nullptr;
  QLineEdit* txtFileNameHTM = nullptr;
  QPushButton* cmdBrowse = nullptr;
  QCheckBox* opCSV = nullptr;
  QLineEdit* txtFileNameCSV = nullptr;
  QPushButton* cmdBrowse1 = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QPushButton* cmdOK = nullptr;
  QPushButton* cmdCancel = nullptr;

  // The chosen session's bounds, set by the session choice: the start as
  // the list shows it ("12:00:00 AM" when it has no time) and the end.
  std::string SessionStartDate, SessionStartTime;
  QDate SessionEndDate;
  QTime SessionEndTime;

  frmHelp* HelpWindow() const { return m_help.get(); }
  frmVersionInfo* VersionWindow() const { return m_version.get(); }

 private:
  void Fail(const kzr::db::Error& error);
  void RunTimeError(const kzr::db::Error& error);
  void EnablePickers(bool enabled);
  QString Browse(const QString& filter);

  Connect m_connect;
  std::unique_ptr<kzr::db::Connection> m_db;
  std::string AppTitle;
  std::vector<ServerEntry> m_servers;     // cbServerId: parallel to cbServerName
  std::vector<SessionRecord> m_sessions;  // LstCfgTime and more: parallel to lstSessions
  bool m_bFilling = false;
  FileDialog m_fileDialog;
  QString m_lastChosen;  // the file either Browse chose last
  ReportRunner m_runner;
  std::unique_ptr<frmHelp> m_help;
  std::unique_ptr<frmVersionInfo> m_version;
};

// The settings step of the start-up: the management folder, its settings
// file and the connection string, then the own database opened with it. A
// missing settings file is told (string 102, error icon, title 103) and the
// program goes on with empty settings: the open decides. On failure `error`
// carries the description to show.
std::unique_ptr<kzr::db::Connection> OpenOwnDatabase(const StringTable& strings, kzr::db::Error& error);

}  // namespace kzr::tools::reporting
