#pragma once
// The cleanup tool's main window: the logged servers, the sessions of the
// chosen one, and the Delete command with its idle check and progress; and
// the help and version windows beside it.
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/Db.h"
#include "tools/cleanup/SessionDeletion.h"
#include "tools/common/qt/ToolApplication.h"
#include "tools/common/qt/WindowParts.h"

namespace kzr::tools::cleanup {

class frmHelp : public QDialog {
 public:
  frmHelp(const StringTable& strings, QWidget* parent);
};

class frmVersionInfo : public QDialog {
 public:
  frmVersionInfo(const StringTable& strings, QWidget* parent);
};

class Form4 : public ToolWindow {
 public:
  // Opens a new connection to the own database; an error ends the program.
  using Connect = std::function<std::unique_ptr<kzr::db::Connection>(kzr::db::Error& error)>;

  Form4(const StringTable& strings, Connect connector);

  // The start-up after the settings: connection, server list, the first
  // server's latest session. False when the program ends (already told).
  bool Load();

  // The commands, as the controls run them.
  void ChooseServer(int index);
  void cmdDelete_Click();
  void cmdCancel_Click();
  void ShowHelp();
  void ShowVersion();

  QComboBox* cbServerName;
  QListWidget* lstSessions;
  QProgressBar* ProgressBar;
  QPushButton* cmdDelete;
  QPushButton* cmdCancel;
  frmHelp* Help() const { return m_help; }
  frmVersionInfo* Version() const { return m_version; }

 private:
  void LoadSessions();
  // The description under "System Error Occurred", then the end.
  void Fail(const kzr::db::Error& error);

  Connect m_connect;
  std::unique_ptr<kzr::db::Connection> DbConnection;
  std::string AppTitle;
  std::vector<ServerEntry> m_servers;    // parallel to cbServerName
  std::vector<SessionEntry> m_sessions;  // parallel to lstSessions
  frmHelp* m_help = nullptr;
  frmVersionInfo* m_version = nullptr;
};

}  // namespace kzr::tools::cleanup
