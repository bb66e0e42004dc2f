#pragma once
// The export tool's main window: a recorded server, one of its sessions, a
// range inside it and the file to write; the checks of that choice, the
// confirmation and the export itself.
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QLabel>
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
#include "tools/common/ToolSettings.h"
#include "tools/common/qt/ToolApplication.h"
#include "tools/common/qt/WindowParts.h"
#include "tools/export/ExportState.h"

namespace kzr::tools::exporter {

class MainHelp;
class VersionInfo;

// Font, size and places from the string table.
QFont TableFont(const StringTable& strings, int sizeId, bool bold = false);
int TwipsEntry(const StringTable& strings, int id);

// One line of the session list and what the export needs of it.
struct SessionRecord {
  std::string serverId;
  int32_t sampleSeconds = 0;
  int32_t analysisSamples = 0;
  std::string cfgTime;  // as read
  std::string serverIp;
  std::string serialNo;
  std::string schemaVersion;
  QDate startDate, endDate;
  QTime startTime, endTime;
};

class MainAll : public ToolWindow {
 public:
  explicit MainAll(ExportState& state, QWidget* parent = nullptr);
  ~MainAll() override;

  // The settings file and the connection string; a missing file is fatal
  // (code 109). Empty when the settings cannot be read otherwise.
  static std::string ConnectionStringFromSettings(ExportState& state);

  // Opens the database, fills the server list and selects the first server's
  // latest session. False when the program is to end (the message shown).
  bool Load(const std::string& connectionString);

  // The user's actions, as the controls run them.
  void ChooseServer(int index);
  void ChooseSession(int row);
  void SessionClicked();
  void StartDateClicked();
  bool ObtainSessionStartEnd();
  void Extract();
  void Browse();
  void Cancel();
  void ShowHelp();
  void ShowVersion();
  void OpenMakerSite();

  // Replaces the file dialog of Browse (tests): initial folder, filter in,
  // chosen path out ("" when cancelled).
  using FileDialog = std::function<QString(QWidget*, const QString&, const QString&)>;
  void SetFileDialog(FileDialog dialog) { m_fileDialog = std::move(dialog); }

  QComboBox* cbServerName = nullptr;
  QListWidget* lstSessions = nullptr;
  QDateEdit* dtStartDate = nullptr;
  QTimeEdit* dtStartTime = nullptr;
  QDateEdit* dtEndDate = nullptr;
  QTimeEdit* dtEndTime = nullptr;
  QLineEdit* txtFileName = nullptr;
  QPushButton* cmdBrowse1 = nullptr;
  QPushButton* cmdExtract = nullptr;
  QPushButton* cmdCancel = nullptr;
  QProgressBar* ProgressBar = nullptr;
  ClickLabel* LblHelp = nullptr;
  ClickLabel* LblVersionInfo = nullptr;
  ClickLabel* Image1 = nullptr;
  MainHelp* HelpWindow() { return m_pHelp.get(); }
  VersionInfo* VersionWindow() { return m_pVersion.get(); }
  const std::vector<SessionRecord>& Sessions() const { return m_sessions; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool LoadSessions(std::string& error);
  void StartupError(const std::string& description);
  bool Query(const std::string& sql, const std::vector<kzr::db::Param>& params,
             std::unique_ptr<kzr::db::Recordset>& rows, std::string& error);

  ExportState& m_state;
  std::unique_ptr<kzr::db::Connection> m_db;
  std::vector<std::string> m_serverIds;   // parallel to cbServerName
  std::vector<SessionRecord> m_sessions;  // parallel to lstSessions
  SessionRecord m_bounds;                 // the bounds of the last chosen session
  QString m_lastBrowsed;
  bool m_bFilling = false;
  FileDialog m_fileDialog;
  std::unique_ptr<MainHelp> m_pHelp;
  std::unique_ptr<VersionInfo> m_pVersion;
};

}  // namespace kzr::tools::exporter
