// The actions of one monitored server's frame pages: the status and graph of
// a node, the menu header, the inventory and static-analysis lines, whether a
// device is monitored or analysed, and putting a server under monitoring or
// taking it out. Each holds its server only while it writes its answer.
#include <chrono>
#include <deque>
#include <filesystem>
#include <mutex>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "analyser/engine/ServerDevice.h"
#include "analyser/engine/ServerManager.h"
#include "analyser/foundation/Device.h"
#include "analyser/foundation/GenericObject.h"
#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/Lock.h"
#include "analyser/foundation/Log.h"
#include "analyser/web/ActionSupport.h"
#include "analyser/web/Actions.h"
#include "analyser/web/QueryString.h"
#include "analyser/foundation/ScriptText.h"
#include "analyser/web/ServerActionSupport.h"

namespace {

// The node of the server's tree whose key the request names; the server
// node itself when none has it. `found` is false when a key was named and no
// node has it, so that the page can say so.
Device& FindNode(ServerDevice& server, const QueryString& query, bool& found) {
  const std::string key = query.GetValue("key");
  // The search answers the server node when no node has the key.
  GenericObject* node = server.FindByType(key);
  found = key.empty() || (node != nullptr && node->GetNodeKey() == key);
  // Every node of a server's tree is a device; the server stands in for any
  // node that is not.
  Device* device = dynamic_cast<Device*>(node);
  return device != nullptr ? *device : server;
}

// Added to a node's answer when the named node is not in the tree.
void WriteNodeNotFound(PexoControlBlock* ecb, PexoWriter write, bool found) {
  if (!found) write(ecb, "node_found=false;\n");
}

void WriteLines(PexoControlBlock* ecb, PexoWriter write, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) write(ecb, "%s", line.c_str());
}

void WriteNumberedLines(PexoControlBlock* ecb, PexoWriter write, const char* array,
                        const std::vector<std::string>& lines) {
  int n = 0;
  for (const std::string& line : lines) {
    write(ecb, "%s[%d] = '%s'\n", array, n++, ScriptText(line).c_str());
  }
}

// The lines that several answers share, each in the page's own spelling.
void WriteSampleTime(PexoControlBlock* ecb, PexoWriter write, const ServerDevice& server) {
  write(ecb, "sample_Time= '%s';\n", ScriptText(server.GetSampleTimeDisplay()).c_str());
}

void WriteNavigationText(PexoControlBlock* ecb, PexoWriter write, Device& node) {
  write(ecb, "navigation_text='%s';\n", ScriptText(node.GetTreeLabel()).c_str());
}

void WriteTimer(PexoControlBlock* ecb, PexoWriter write, const ServerDevice& server) {
  write(ecb, "timer=%d;\n", server.GetSampleSeconds());
}

void WriteAnalysisSamples(PexoControlBlock* ecb, PexoWriter write, const ServerDevice& server) {
  write(ecb, "num_of_samples =%d;\n", server.GetAnalysisSamples());
}

void WriteStatusMeter(PexoControlBlock* ecb, PexoWriter write, const Device& node) {
  write(ecb, "status_meter='%d.gif';\n", node.GetStatus());
}

// Times of the servers that Connect added in the last minute.
class ConnectBudget {
 public:
  // True (and counted) when one more server may be added now.
  bool Take() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto now = std::chrono::steady_clock::now();
    while (!m_Added.empty() && now - m_Added.front() >= std::chrono::minutes(1)) m_Added.pop_front();
    if (static_cast<int32_t>(m_Added.size()) >= m_Limit) return false;
    m_Added.push_back(now);
    return true;
  }
  void SetLimit(int32_t limit) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Limit = limit;
    m_Added.clear();
  }

 private:
  std::mutex m_Mutex;
  int32_t m_Limit = kConnectAddsPerMinute;
  std::deque<std::chrono::steady_clock::time_point> m_Added;
};

ConnectBudget& GetConnectBudget() {
  static ConnectBudget budget;
  return budget;
}

}  // namespace

void SetConnectAddsPerMinute(int32_t limit) { GetConnectBudget().SetLimit(limit); }

// ---- status and graph of a node ----

int GetStatusDetailsAction(PexoControlBlock* ecb, PexoWriter write) {
  return RunOnServer("GetStatusDetailsAction", ecb, [&](const QueryString& query, HeldServer& server) {
    bool found = true;
    Device& node = FindNode(*server, query, found);
    WriteLines(ecb, write, node.GetStatusDetails());
    WriteSampleTime(ecb, write, *server);
    WriteNavigationText(ecb, write, node);
    write(ecb, "status_text='%s';\n", ScriptText(node.GetAnalysisMessage()).c_str());
    write(ecb, "action_text='%s';\n", ScriptText(node.GetActionMessage()).c_str());
    WriteTimer(ecb, write, *server);
    WriteStatusMeter(ecb, write, node);
    WriteNodeNotFound(ecb, write, found);
    return "";
  });
}

int GetGraphDetailsAction(PexoControlBlock* ecb, PexoWriter write) {
  return RunOnServer("GetGraphDetailsAction", ecb, [&](const QueryString& query, HeldServer& server) {
    bool found = true;
    Device& node = FindNode(*server, query, found);
    WriteLines(ecb, write, node.GetGraphDetails());
    WriteSampleTime(ecb, write, *server);
    WriteNavigationText(ecb, write, node);
    WriteTimer(ecb, write, *server);
    WriteAnalysisSamples(ecb, write, *server);
    WriteStatusMeter(ecb, write, node);
    WriteNodeNotFound(ecb, write, found);
    // After the graph's own lines: the values as recorded, for the page's
    // hover (the points are scaled and rounded).
    WriteLines(ecb, write, node.GetGraphValueLines());
    return "";
  });
}

// ---- connect and disconnect ----

int ConnectAction(PexoControlBlock* ecb, PexoWriter write) {
  static const char* const kName = "ConnectAction";
  return RunServerAction(kName, [&] {
    LogMessage("Entering ConnectAction");
    const QueryString query(ecb->lpszQueryString);
    const std::string guid = query.GetValue("guid");
    const int32_t deviceKey = LeadingNumber(query.GetValue("device_key"));
    const std::string name = query.GetValue("DeviceName");
    const std::string ip = query.GetValue("DeviceIp");
    const std::string community = query.GetValue("Community");
    const int32_t sampleSeconds = LeadingNumber(query.GetValue("SampleRate"));
    const int32_t analysisSamples = LeadingNumber(query.GetValue("SamplesToAnalyze"));
    const int32_t mode = LeadingNumber(query.GetValue("ModeOfOperation"));

    ServerManager& manager = *GetServerManager();
    bool found = false;
    bool refused = false;
    {
      // The search and the addition are one hold of the list lock, so that
      // two requests for one key cannot both add a server.
      LockHolder hold(manager.GetListLock());
      for (int32_t i = 0; i < manager.Count() && !found; ++i) {
        ServerPtr s = manager.GetServer(i);
        found = s && s->GetKey() == guid;
      }
      refused = !found && !GetConnectBudget().Take();
      if (!found && !refused) {
        auto server = std::make_shared<ServerDevice>(guid, ip, community);
        server->SetName(name);
        server->SetDeviceKey(deviceKey);
        server->SetSampleSeconds(sampleSeconds);
        server->SetAnalysisSamples(analysisSamples);
        server->SetMode(mode);
        server->SetActive(true);
        manager.AddServer(std::move(server));
      }
    }
    if (refused) {
      write(ecb, "device_key= '';");
      LogLeave(name, kName, "refused: the limit of servers added per minute is reached");
      return;
    }
    write(ecb, "device_key= '%s'", ScriptText(guid).c_str());
    LogLeave(name, kName, found ? "already there" : "added server");
  });
}

int AdminConnect(PexoControlBlock*, PexoWriter) { return 0; }

int DisconnectAction(PexoControlBlock* ecb, PexoWriter write) {
  static const char* const kName = "DisconnectAction";
  return RunServerAction(kName, [&] {
    LogEnter(kName);
    const QueryString query(ecb->lpszQueryString);
    const std::string key = query.GetValue("device_key");
    ServerManager& manager = *GetServerManager();
    ServerPtr server;
    {
      LockHolder hold(manager.GetListLock());
      server = manager.FindByKey(key);
    }
    if (!server) {
      write(ecb, "success");
      return;
    }
    // The shared pointer keeps the object alive past the list lock. Wait for
    // the server (a worker may be running it). A closed lock means that a
    // worker is already retiring the server, which removes its tree file too:
    // it is out of monitoring either way, and nobody changes it any more.
    const bool retiring = !server->Lock();
    const std::string name = server->GetName();
    bool removed = true;
    if (!retiring) {
      server->SetActive(false);
      std::error_code error;
      removed = std::filesystem::remove(server->GetTreeFilePath(), error);
      server->Unlock();
    }
    // The worker that next reaches the inactive server deletes it: the
    // server is not touched again here.
    server.reset();
    if (!removed) {
      LogSubjectMessage(name, "Leave DisconnectAction failure");
      return;
    }
    LogSubjectMessage(name, "Leave DisconnectAction success");
    write(ecb, "success");
  });
}

// ---- menu, inventory, state ----

int MenuDetailsAction(PexoControlBlock* ecb, PexoWriter write) {
  return RunOnServer("MenuDetailsAction", ecb, [&](const QueryString&, HeldServer& server) {
    write(ecb, "server_name = '%s';\n", ScriptText(server->GetName()).c_str());
    WriteAnalysisSamples(ecb, write, *server);
    write(ecb, "sampling_freq =%d;\n", server->GetSampleSeconds());
    write(ecb, "session_start_time = '%s';\n", ScriptText(server->GetCfgTimeDisplay()).c_str());
    write(ecb, "mode_of_operation= '%s';\n", ScriptText(server->ModeOfOperationLabel()).c_str());
    write(ecb, "server_ip= '%s';\n", ScriptText(server->GetIpAddress()).c_str());
    return "success";
  });
}

int InventoryDetailsAction(PexoControlBlock* ecb, PexoWriter write) {
  return RunOnServer("InventoryDetailsAction", ecb, [&](const QueryString& query, HeldServer& server) {
    bool found = true;
    Device& node = FindNode(*server, query, found);
    WriteNumberedLines(ecb, write, "Inventory", node.GetConfigDetails());
    WriteNavigationText(ecb, write, node);
    WriteTimer(ecb, write, *server);
    WriteStatusMeter(ecb, write, node);
    WriteSampleTime(ecb, write, *server);
    WriteNodeNotFound(ecb, write, found);
    return "success";
  });
}

int StaticAnalysisDetailsAction(PexoControlBlock* ecb, PexoWriter write) {
  return RunOnServer("StaticAnalysisDetailsAction", ecb, [&](const QueryString&, HeldServer& server) {
    std::vector<std::string> lines;
    server->GetConfigSummary(lines);
    WriteNumberedLines(ecb, write, "Inventory", lines);
    WriteTimer(ecb, write, *server);
    return "success";
  });
}

int DeviceMonitoredAction(PexoControlBlock* ecb, PexoWriter write) {
  static const char* const kName = "DeviceMonitoredAction";
  return RunServerAction(kName, [&] {
    LogEnter(kName);
    const QueryString query(ecb->lpszQueryString);
    const int32_t deviceKey = LeadingNumber(query.GetValue("deviceKey"));
    const std::string deviceName = query.GetValue("deviceName");
    HeldServer server(AcquireServerByDeviceKey(deviceKey));
    if (!server) {
      write(ecb, "monitored = false; \n device_name = '%s'; \n", ScriptText(deviceName).c_str());
      LogLeave(deviceName, kName, "not monitored");
      return;
    }
    write(ecb, "monitored = true; \n device_key = '%s' ; \n", ScriptText(server->GetKey()).c_str());
    write(ecb, "status=%d;\n", server->GetStatus());
    LogLeave(server->GetName(), kName, "monitored");
  });
}

int IsDeviceActiveAction(PexoControlBlock* ecb, PexoWriter write) {
  static const char* const kName = "IsDeviceActiveAction";
  return RunOnServer(
      kName, ecb,
      [&](const QueryString&, HeldServer& server) {
        write(ecb, server->IsAnalysed() ? "Active = true; \n " : "Active = false; \n ");
        return "";
      },
      [&](const QueryString& query) {
        write(ecb, "Active = false; \n");
        LogLeaveNullServer(query.GetValue("device_key"), kName);
      });
}
