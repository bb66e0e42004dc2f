#include "analyser/web/MonitoredServers.h"

#include <memory>

#include "analyser/engine/ServerDevice.h"
#include "analyser/engine/ServerManager.h"
#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/Lock.h"
#include "analyser/foundation/RecordSet.h"
#include "analyser/web/QueryString.h"

namespace {

using kzr::db::Param;

// A stopped server stays in the list until a worker drops it: it is no
// longer monitored, and does not count as running.
bool HasActiveServerWithKey(const std::string& serialNumber) {
  ServerManager* manager = GetServerManager();
  LockHolder hold(manager->GetListLock());
  const ServerPtr server = manager->FindByKey(serialNumber);
  return server != nullptr && server->IsActive();
}

bool HasActiveServerWithDeviceKey(int32_t deviceKey) {
  ServerManager* manager = GetServerManager();
  LockHolder hold(manager->GetListLock());
  const ServerPtr server = manager->FindByDeviceKey(deviceKey);
  return server != nullptr && server->IsActive();
}

// What a new server object is made from.
struct NewServer {
  std::string serial;
  int32_t deviceKey = -1;
  std::string community, name, ip;
  int32_t mode = 2;
  int32_t sampleSeconds = 0;
  int32_t analysisSamples = 0;
};

enum class Added { kNew, kRestarted, kPresent };

// Makes the server and hands it to the manager, unless one with its key has
// appeared meanwhile: the check, the construction and the insertion happen
// under one hold of the list lock, so no second object with that key is ever
// made (dropping one would remove the running server's tree file). A
// stopped one that no worker has dropped yet is kept instead: the workers
// drop a server only under this lock, so once active again it stays, and it
// re-reads its row at its next run.
Added AddUnlessPresent(const NewServer& n) {
  ServerManager* manager = GetServerManager();
  LockHolder hold(manager->GetListLock());
  if (const ServerPtr present = manager->FindByKey(n.serial)) {
    if (present->IsActive()) return Added::kPresent;
    present->SetReloadRequested(true);
    present->SetActive(true);
    return Added::kRestarted;
  }
  auto server = std::make_shared<ServerDevice>(n.serial);
  server->SetDeviceKey(n.deviceKey);
  server->SetCommunity(n.community);
  server->SetName(n.name);
  server->SetIpAddress(n.ip);
  server->SetMode(n.mode);
  server->SetSampleSeconds(n.sampleSeconds);
  server->SetAnalysisSamples(n.analysisSamples);
  server->SetActive(true);
  manager->AddServer(std::move(server));
  return Added::kNew;
}

}  // namespace

void StartMonitoringSelected(const std::vector<std::string>& serialNumbers) {
  KZRDatabase db;
  // Failures are logged by the database class; without the database no row
  // is read and no server is added.
  if (!db.OpenConnection()) return;
  for (const std::string& serial : serialNumbers) {
    const bool exists = HasActiveServerWithKey(serial);
    static_cast<void>(db.ExecuteQuery("UPDATE KZR_Monitored_Servers SET Is_Monitored = 1 WHERE Server_Serial_No = ?",
                                      {Param(serial)}));
    if (exists) continue;
    RecordSet rs;
    rs = db.ExeGetRecordSet(
        "SELECT Device_Key, Server_Name, Server_IP, Community_String, Mode_Of_Operation, Sample_Seconds, "
        "Analysis_Samples FROM KZR_Monitored_Servers WHERE Server_Serial_No = ?",
        {Param(serial)});
    if (rs.GetRecordCount() == 1) {
      NewServer n;
      n.serial = serial;
      n.deviceKey = rs.GetFieldInt("Device_Key");
      n.community = rs.GetFieldString("Community_String");
      n.name = rs.GetFieldString("Server_Name");
      n.ip = rs.GetFieldString("Server_IP");
      n.mode = rs.GetFieldInt("Mode_Of_Operation");
      n.sampleSeconds = rs.GetFieldInt("Sample_Seconds");
      n.analysisSamples = rs.GetFieldInt("Analysis_Samples");
      static_cast<void>(AddUnlessPresent(n));
    }
  }
  db.CloseConnection();
}

void StopMonitoringSelected(const std::vector<std::string>& serialNumbers) {
  KZRDatabase db;
  // Failures are logged by the database class; the running servers stop
  // even when their rows cannot be marked.
  static_cast<void>(db.OpenConnection());
  ServerManager* manager = GetServerManager();
  for (const std::string& serial : serialNumbers) {
    bool existed = false;
    {
      LockHolder hold(manager->GetListLock());
      if (ServerPtr server = manager->FindByKey(serial)) {
        // A worker removes and deletes it on its next pass.
        server->SetActive(false);
        existed = true;
      }
    }
    if (existed) {
      static_cast<void>(db.ExecuteQuery("UPDATE KZR_Monitored_Servers SET Is_Monitored = 0 WHERE Server_Serial_No = ?",
                                        {Param(serial)}));
    }
  }
  db.CloseConnection();
}

bool ModifyMonitoredServers(const std::vector<std::string>& deviceKeys, int32_t mode, int32_t analysisSamples,
                            int32_t bringOnline) {
  KZRDatabase db;
  bool ok = db.OpenConnection();
  ServerManager* manager = GetServerManager();
  for (const std::string& text : deviceKeys) {
    const int32_t key = LeadingNumber(text);
    const bool exists = HasActiveServerWithDeviceKey(key);
    bool restarted = false;
    int32_t monitored = 1;
    if (!exists && bringOnline != 0) {
      RecordSet rs;
      rs = db.ExeGetRecordSet(
          "SELECT Server_Serial_No, Server_Name, Server_IP, Community_String FROM KZR_Monitored_Servers "
          "WHERE Device_Key = ?",
          {Param(key)});
      if (!rs.IsOpen()) ok = false;
      if (rs.GetRecordCount() == 1) {
        NewServer n;
        n.serial = rs.GetFieldString("Server_Serial_No");
        n.deviceKey = key;
        n.community = rs.GetFieldString("Community_String");
        n.name = rs.GetFieldString("Server_Name");
        n.ip = rs.GetFieldString("Server_IP");
        n.mode = mode;
        n.sampleSeconds = 0;  // the agent's interval is taken at the first run
        n.analysisSamples = analysisSamples;
        restarted = AddUnlessPresent(n) == Added::kRestarted;
      }
    } else if (!exists) {
      monitored = 0;
    }
    if (!db.ExecuteQuery(
            "UPDATE KZR_Monitored_Servers SET Mode_Of_Operation = ?, Analysis_Samples = ?, Is_Monitored = ? "
            "WHERE Device_Key = ?",
            {Param(mode), Param(analysisSamples), Param(monitored), Param(key)})) {
      ok = false;
    }
    if (exists || restarted) {
      // After the update, so that the reload reads the new values.
      LockHolder hold(manager->GetListLock());
      if (ServerPtr server = manager->FindByDeviceKey(key)) server->SetReloadRequested(true);
    }
  }
  db.CloseConnection();
  return ok;
}

void MarkMonitoredServersForReload() {
  KZRDatabase db;
  if (!db.OpenConnection()) return;  // logged by the database class
  RecordSet rs;
  rs = db.ExeGetRecordSet(
      "SELECT Device_Key, Server_Serial_No, Server_Name, Server_IP, Community_String, Mode_Of_Operation, "
      "Sample_Seconds, Analysis_Samples FROM KZR_Monitored_Servers WHERE Is_Monitored = 1");
  const int32_t count = rs.GetRecordCount();
  ServerManager* manager = GetServerManager();
  for (int32_t i = 0; i < count; ++i, rs.MoveNext()) {
    const std::string serial = rs.GetFieldString("Server_Serial_No");
    LockHolder hold(manager->GetListLock());
    if (ServerPtr server = manager->FindByKey(serial)) server->SetReloadRequested(true);
  }
  db.CloseConnection();
}
