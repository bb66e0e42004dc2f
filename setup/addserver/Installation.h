#pragma once
// The installation that a server is registered in (a folder that
// scripts/setup made), and its management stand-in's rows.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/db/Db.h"
#include "setup/addserver/AddServer.h"

namespace addserver {

class Installation {
 public:
  // Checks the folder, points this process's settings file and data sources
  // at it (KZR_REGISTRY_FILE, ODBCSYSINI, ODBCINI: before anything reads
  // them), then finds the management stand-in that its settings name and
  // the own data source. Throws a Refusal (kWrongInput) for a folder that is
  // no installation.
  explicit Installation(const std::string& folder);

  const std::string& Folder() const { return m_sFolder; }
  // The stand-in's SQLite file, and the connection string the service opens
  // it with.
  const std::string& ManagementFile() const { return m_sManagementFile; }
  const std::string& ManagementConnection() const { return m_sManagementConnection; }
  // Where the own database is, for messages: its file, or its server.
  const std::string& OwnDatabase() const { return m_sOwnDatabase; }
  // Throws a Refusal (kRefused) when the own database is a SQLite file that
  // is missing (opening it would make an empty one).
  void CheckOwnDatabaseFile() const;

 private:
  std::string m_sFolder;
  std::string m_sManagementFile;
  std::string m_sManagementConnection;
  std::string m_sOwnDatabase;
  bool m_bOwnIsFile = false;
};

// A device of the management stand-in.
struct Device {
  int64_t key = 0;
  std::string name, serial, address;
};

// The stand-in's server tables on one connection.
class ManagementStandIn {
 public:
  // Opens the stand-in and checks that it has its tables. Throws a Refusal:
  // kRefused when it cannot be opened, kWrongInput when tables are missing.
  explicit ManagementStandIn(const Installation& installation);
  ~ManagementStandIn();
  ManagementStandIn(const ManagementStandIn&) = delete;
  ManagementStandIn& operator=(const ManagementStandIn&) = delete;

  // The device registered under the name, or with the serial number,
  // compared as the management database's server compares them
  // (ComparableName: without regard to case or trailing blanks).
  std::optional<Device> FindByName(const std::string& name);
  std::optional<Device> FindBySerial(const std::string& serial);

  // Writes one row each in devices, DB_DEVICEINFOEX, IPADDRESS (index 0),
  // DEVICESNMPSETTINGS and, when the agent names its host agent,
  // DC_SWINVENTORY, under the next free device key, in one transaction that
  // holds the writer lock from its first read, every value bound: two runs
  // at once cannot both take one key, name or serial number. The new key.
  // Throws a Refusal when the name or the serial number has been registered
  // meanwhile, or when the rows cannot be written (nothing written).
  int64_t Register(const std::string& name, const AgentAddress& address, const std::string& community,
                   const AgentReport& agent);

 private:
  std::optional<Device> Find(const std::string* name, const std::string* serial);
  // A Refusal (kRefused) that names the database's error.
  static Refusal NotWritten(const kzr::db::Error& e);

  const Installation& m_Installation;
  std::unique_ptr<kzr::db::Connection> m_pConnection;
};

}  // namespace addserver
