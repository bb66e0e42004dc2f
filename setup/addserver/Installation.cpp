#include "setup/addserver/Installation.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

#include "analyser/foundation/DatabaseSettings.h"
#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/QX7Database.h"
#include "analyser/foundation/ServerCatalogue.h"
#include "platform/db/DataSource.h"
#include "platform/registry/Registry.h"

namespace addserver {

namespace fs = std::filesystem;
using kzr::db::Param;

namespace {

constexpr const char* kManagementKey = "Software\\Telvar\\Calder Manager VZ";
constexpr const char* kOwnDsn = "KZR_DB_V2";
// Register takes the highest key over this whole list, and the constructor demands each table in
// it. A table that gets a row per device belongs here too, or its keys would be overlooked.
constexpr const char* kTables[] = {"devices", "DB_DEVICEINFOEX", "IPADDRESS", "DEVICESNMPSETTINGS", "DC_SWINVENTORY"};
// The host agent's process as the management software records it.
constexpr const char* kHostAgentFile = "tvmghost.exe";

// The driver names its engine as a data source's DBMS name does.
bool IsSqlite(const std::string& driver) {
  return kzr::db::Dialect::FromDbmsName(driver).GetEngine() == kzr::db::Dialect::Engine::kSqlite;
}

// The error_code overload keeps a path that cannot be examined from throwing; it simply counts as
// no file. An empty path, as from a missing setting, does too.
bool IsFile(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

std::string Again(const std::string& folder) { return "; run scripts/setup " + folder + " again."; }

// Falls back to the general message so that a refusal does not end in an empty reason.
std::string Describe(const kzr::db::Error& e) { return e.description.empty() ? e.message : e.description; }

// A new device's GUID as the management software writes one:
// "{XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX}", random (version 4).
std::string NewGuid() {
  std::random_device random;
  uint8_t bytes[16];
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() & 0xFF);
  // The high four bits become the version, 4, and the low four stay random: 0xB7 turns into 0x47.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  // The top two bits become binary 10, the standard variant, so this digit is 8, 9, A or B: 0xE5
  // turns into 0xA5.
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "{";
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 hexadecimal digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
  return out + "}";
}

std::string OrNone(const std::optional<std::string>& value) { return value ? *value : "(none)"; }

}  // namespace

// Each step needs the one before it: the folder's files, the environment, the management folder,
// its settings, the data source they name, and that source's file. Nothing is written here, so a
// refusal at any point leaves the installation as it was.
Installation::Installation(const std::string& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    throw WrongInput(folder + " is not a folder; give an installation made by scripts/setup DIR.");
  }
  // The resolved path is absolute, so the environment variables set below hold even if the working
  // directory changes. With an error canonical returns an empty path, hence the fallback to the
  // folder as given.
  m_sFolder = fs::canonical(folder, ec).string();
  if (ec) m_sFolder = folder;
  for (const char* name : {"registry.ini", "odbc/odbc.ini"}) {
    if (!IsFile(m_sFolder + "/" + name)) {
      throw WrongInput(m_sFolder + " is not an installation: it has no " + name + " (make one with scripts/setup " +
                       m_sFolder + ").");
    }
  }
  // Every setting and data source below is read as the service reads them,
  // from this installation's files.
  setenv("KZR_REGISTRY_FILE", (m_sFolder + "/registry.ini").c_str(), 1);
  setenv("ODBCSYSINI", (m_sFolder + "/odbc").c_str(), 1);
  setenv("ODBCINI", (m_sFolder + "/odbc/odbc.ini").c_str(), 1);

  const std::optional<std::string> management =
      kzr::registry::ReadValue(kzr::registry::kLocalMachine, kManagementKey, "DestDir");
  // The pointer tests must come first: only a present, non-empty value is dereferenced and looked
  // up as a folder.
  if (!management || management->empty() || !fs::is_directory(*management, ec)) {
    throw WrongInput(m_sFolder + "/registry.ini names no management folder (DestDir under [" +
                     kzr::registry::kLocalMachine + "\\" + kManagementKey + "])" + Again(m_sFolder));
  }
  if (!IsFile(DatabasePropsPath())) {
    throw WrongInput("the management folder " + *management + " has no Config/Database.Props" + Again(m_sFolder));
  }

  QX7Database settings;
  try {
    // The settings exception is turned into a Refusal here, so callers of the constructor deal
    // with one kind of error for bad settings.
    m_sManagementConnection = settings.LoadSettings();
  } catch (const CKZRException&) {
    throw WrongInput("the management folder " + *management + " has no Config/Database.Props" + Again(m_sFolder));
  }
  const std::string dsn = settings.GetDsn();
  if (dsn.empty()) {
    throw WrongInput(DatabasePropsPath() +
                     " names no data source of the management database "
                     "(telvar.Database.install.databaseName)" +
                     Again(m_sFolder));
  }
  const std::string odbc = m_sFolder + "/odbc/odbc.ini";
  const std::optional<std::string> driver = kzr::db::ReadSystemDataSource(dsn, "Driver");
  if (!driver) {
    throw WrongInput(odbc + " has no data source " + dsn + " (the management stand-in)" + Again(m_sFolder));
  }
  // A missing Database entry becomes an empty string, which the next test refuses together with a
  // driver that is not SQLite.
  m_sManagementFile = kzr::db::ReadSystemDataSource(dsn, "Database").value_or("");
  if (!IsSqlite(*driver) || m_sManagementFile.empty()) {
    throw WrongInput("the data source " + dsn +
                     " is no SQLite file: register the server in the management software itself.");
  }
  // The driver would make an empty database where the file is missing.
  if (!IsFile(m_sManagementFile)) {
    throw WrongInput(m_sManagementFile + " (the management stand-in) is missing" + Again(m_sFolder));
  }

  // Only the presence of the own data source is demanded here. Whether its SQLite file exists is
  // left to CheckOwnDatabaseFile, which the caller runs separately.
  const std::optional<std::string> ownDriver = kzr::db::ReadSystemDataSource(kOwnDsn, "Driver");
  if (!ownDriver) throw WrongInput(odbc + " has no data source " + kOwnDsn + Again(m_sFolder));
  m_bOwnIsFile = IsSqlite(*ownDriver);
  // A SQLite source names a file under Database, a server source names its host under Servername.
  // A missing entry leaves this empty, and CheckOwnDatabaseFile then refuses a SQLite source.
  m_sOwnDatabase = kzr::db::ReadSystemDataSource(kOwnDsn, m_bOwnIsFile ? "Database" : "Servername").value_or("");
}

void Installation::CheckOwnDatabaseFile() const {
  if (m_bOwnIsFile && !IsFile(m_sOwnDatabase)) {
    throw Refused("the own database " + m_sOwnDatabase + " is missing" + Again(m_sFolder));
  }
}

ManagementStandIn::ManagementStandIn(const Installation& installation)
    : m_Installation(installation), m_pConnection(kzr::db::Connection::Create()) {
  // The 30 is the connect timeout in seconds. A throw from this constructor skips the destructor,
  // and the unique_ptr releases the connection.
  if (kzr::db::Error e = m_pConnection->Open(installation.ManagementConnection(), 30)) throw NotWritten(e);
  std::string missing;
  for (const char* table : kTables) {
    std::unique_ptr<kzr::db::Recordset> rows;
    // The condition 1 = 0 matches no row, so the query costs nothing on a full table but still
    // fails where the table does not exist. Names are collected so that one message lists them
    // all.
    if (m_pConnection->Execute(std::string("SELECT * FROM ") + table + " WHERE 1 = 0", {}, &rows).Failed()) {
      missing += (missing.empty() ? "" : ", ") + std::string(table);
    }
  }
  if (!missing.empty()) {
    throw WrongInput(installation.ManagementFile() + " lacks the tables " + missing + Again(installation.Folder()));
  }
}

ManagementStandIn::~ManagementStandIn() {
  // On the way out: nothing is left to do with a close that fails.
  if (m_pConnection->IsOpen()) static_cast<void>(m_pConnection->Close());
}

Refusal ManagementStandIn::NotWritten(const kzr::db::Error& e) {
  return Refused("the management stand-in could not be written: " + Describe(e) + ".");
}

// The null pointer switches off the other criterion in Find, so a device whose serial number
// equals the name is not a match.
std::optional<Device> ManagementStandIn::FindByName(const std::string& name) { return Find(&name, nullptr); }

std::optional<Device> ManagementStandIn::FindBySerial(const std::string& serial) { return Find(nullptr, &serial); }

std::optional<Device> ManagementStandIn::Find(const std::string* name, const std::string* serial) {
  std::unique_ptr<kzr::db::Recordset> rows;
  // The left joins keep a device that has no information or address row, with nothing in those
  // columns. Names are compared in code rather than in SQL, because SQLite's = is case-sensitive
  // by default. The order by key makes the lowest key win when several devices match.
  if (kzr::db::Error e = m_pConnection->Execute(
          "SELECT d.devicekey, d.name, b.SerialNumber, c.IPAddress FROM devices d "
          "LEFT JOIN DB_DEVICEINFOEX b ON b.DeviceKey = d.devicekey "
          "LEFT JOIN IPADDRESS c ON c.DeviceKey = d.devicekey AND c.ipindex = 0 ORDER BY d.devicekey",
          {}, &rows)) {
    throw NotWritten(e);
  }
  auto same = [](const std::optional<std::string>& stored, const std::string* given) {
    // A stored null matches nothing, and so does a criterion that was not given.
    return stored && given != nullptr && ComparableName(*stored) == ComparableName(*given);
  };
  for (bool eof = false; !rows->IsEOF(eof).Failed() && !eof;
       static_cast<void>(rows->MoveNext())) {  // a failed move is the end
    std::optional<std::string> key, storedName, storedSerial, address;
    static_cast<void>(rows->GetValue(0, key));  // each missing value stays nothing
    static_cast<void>(rows->GetValue(1, storedName));
    static_cast<void>(rows->GetValue(2, storedSerial));
    static_cast<void>(rows->GetValue(3, address));
    if (same(storedName, name) || same(storedSerial, serial)) {
      // A missing key becomes 0 and missing texts become "(none)", so messages can print the
      // device without further tests.
      return Device{key ? std::atoll(key->c_str()) : 0, OrNone(storedName), OrNone(storedSerial), OrNone(address)};
    }
  }
  return std::nullopt;
}

// Takes the writer lock, repeats the duplicate checks under it, picks the key, writes the rows and
// commits. The lock must come before the checks and the key, or two runs could pass both with the
// same values.
int64_t ManagementStandIn::Register(const std::string& name, const AgentAddress& address, const std::string& community,
                                    const AgentReport& agent) {
  // This stands outside the try block because a transaction that did not begin needs no rollback.
  if (kzr::db::Error e = m_pConnection->BeginTrans()) throw NotWritten(e);
  try {
    // A write first: SQLite then holds the writer lock for the whole
    // transaction, so the checks below see every other run's rows.
    if (kzr::db::Error e = m_pConnection->Execute("UPDATE devices SET devicekey = devicekey WHERE 1 = 0")) {
      throw NotWritten(e);
    }
    // Find reads through the same connection, so this check runs inside the locked transaction. An
    // earlier lookup by the caller cannot replace it, as another run may have committed since.
    if (const std::optional<Device> same = FindByName(name)) {
      throw WrongInput("a server named '" + same->name + "' was registered meanwhile (device " +
                       std::to_string(same->key) + ").");
    }
    if (const std::optional<Device> same = FindBySerial(agent.serial)) {
      throw Refused("the server with the serial number " + agent.serial + " is registered already as '" + same->name +
                    "' (device " + std::to_string(same->key) + ", address " + same->address +
                    "); one server is registered once.");
    }
    int64_t device = 0;
    for (const char* table : kTables) {
      const std::string column =
          std::string(table) == "devices" || std::string(table) == "DC_SWINVENTORY" ? "devicekey" : "DeviceKey";
      std::unique_ptr<kzr::db::Recordset> rows;
      if (kzr::db::Error e =
              m_pConnection->Execute("SELECT COALESCE(MAX(" + column + "), 0) FROM " + table, {}, &rows)) {
        throw NotWritten(e);
      }
      std::optional<std::string> max;
      if (kzr::db::Error e = rows->GetValue(0, max)) throw NotWritten(e);
      // The highest key over all tables counts, not just that of devices: with 7 in devices and a
      // leftover 9 in IPADDRESS, the new key is 10, so the new device does not inherit the old
      // row. Empty tables give 0, and the first key is 1.
      device = std::max<int64_t>(device, max ? std::atoll(max->c_str()) : 0);
    }
    ++device;
    // Details that the agent left empty are stored as null instead of as empty text.
    auto text = [](const std::string& value) { return value.empty() ? Param::Null() : Param(value); };
    struct Row {
      const char* sql;
      std::vector<Param> values;
    };
    // Values are bound in the order of the question marks, so a change to a column list must be
    // repeated in the braces beside it.
    std::vector<Row> rows = {
        {"INSERT INTO devices (devicekey, GUID, name, ProductType) VALUES (?, ?, ?, 1)",
         {Param(device), Param(NewGuid()), Param(FitColumn(name, kNameChars))}},
        {"INSERT INTO DB_DEVICEINFOEX (DeviceKey, SerialNumber, OSName, OSVersion, OSDescription, ProductName) "
         "VALUES (?, ?, ?, ?, ?, ?)",
         {Param(device), Param(agent.serial), Param(agent.osName), text(agent.osVersion), text(agent.osDescription),
          text(agent.model)}},
        {"INSERT INTO IPADDRESS (DeviceKey, ipindex, IPAddress, IPAddressNumber) VALUES (?, 0, ?, ?)",
         {Param(device), Param(FitColumn(address.Stored(), kAddressChars)), Param(static_cast<int64_t>(address.ipv4))}},
        {"INSERT INTO DEVICESNMPSETTINGS (DeviceKey, monitorCommunity) VALUES (?, ?)",
         {Param(device), Param(FitColumn(community, kTextChars))}},
    };
    if (!agent.hostAgent.empty()) {
      rows.push_back({"INSERT INTO DC_SWINVENTORY (devicekey, keyfilename, swversion) VALUES (?, ?, ?)",
                      {Param(device), Param(kHostAgentFile), Param(agent.hostAgent)}});
    }
    for (const Row& row : rows) {
      if (kzr::db::Error e = m_pConnection->Execute(row.sql, row.values, nullptr)) throw NotWritten(e);
    }
    // A commit that fails also throws inside the try block, so it is rolled back like a failed
    // insert.
    if (kzr::db::Error e = m_pConnection->CommitTrans()) throw NotWritten(e);
    return device;
  } catch (...) {
    // The refusal or failure says what went wrong; a failed rollback writes
    // nothing either.
    static_cast<void>(m_pConnection->RollbackTrans());
    // Rethrows the exception unchanged, so the caller still sees whether it was wrong input or a
    // refusal.
    throw;
  }
}

}  // namespace addserver
