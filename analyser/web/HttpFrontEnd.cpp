#include "analyser/web/HttpFrontEnd.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "analyser/engine/HttpServerHandle.h"
#include "analyser/engine/ServerManager.h"
#include "analyser/engine/StatusPublisher.h"
#include "analyser/foundation/DatabaseSettings.h"
#include "analyser/foundation/InstallFolder.h"
#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/Log.h"
#include "analyser/foundation/QX7Database.h"
#include "analyser/web/ActionTable.h"
#include "analyser/web/Discovery.h"
#include "platform/snmp/SnmpMgr.h"
#include "platform/text/AsciiText.h"

namespace {

constexpr const char* kPrefix = "/KZR";

constexpr const char* kHomePage = "AdminHome.htm";

char g_adminLink[] = "<table><tr><td><a href=KZR/AdminHome.htm></a></td></tr></table>";
// A stop that arrives while the server is still starting (before its handle
// is known) is remembered here, so that the start ends instead of waiting
// for a signal that has already passed.
std::atomic<bool> g_stopRequested{false};

const PexoLanguageEntry g_language = {sizeof(PexoLanguageEntry), "ENG", g_adminLink, {0, 0, 0}};

// The two process-wide database objects that hold the shared settings.
KZRDatabase& OwnDatabase() {
  static KZRDatabase db;
  return db;
}
QX7Database& ManagementDatabase() {
  static QX7Database db;
  return db;
}

// The HTTP server's own lines (refused requests, failed logins, what is
// wrong with the password file) go to standard error, which is the journal
// under systemd, whether or not the log file exists, and to the service's
// log while it does; escaped like every log text in both.
void LogServerLine(const std::string& line) {
  PexoWriteServerLine(line);
  LogMessage(line);
}

// The service stops on database settings it cannot read: why, and where the
// folder that holds them is set, on standard error and in the log.
void RefuseDatabaseSettings(const CKZRException& e) {
  const std::string why = DatabasePropsTrouble(e.OsError());
  std::fprintf(stderr, "KZR: %s\n", why.c_str());
  LogMessage(why + " - stopping the service");
}

void CopyCut(char* field, size_t size, const std::string& text) {
  std::strncpy(field, text.c_str(), size - 1);
  field[size - 1] = '\0';
}

}  // namespace

const PexoHtmlTag* GetActionTable() { return ActionTable; }

void GetExtensionInfo(PexoStartupBlock* block) {
  block->cbSize = 1579;
  block->dwFlags = 2;
  CopyCut(block->szServerName, sizeof block->szServerName, "MarketingName: Brenmar Performance Analyzer");
  CopyCut(block->szFolder, sizeof block->szFolder, GetInstallFolder());
}

void FillExtensionRecord(PexoExtensionRecord* record) {
  record->cbSize = 1084;
  CopyCut(record->szUrlPrefix, sizeof record->szUrlPrefix, kPrefix);
  CopyCut(record->szPageFolder, sizeof record->szPageFolder, JoinPath(GetInstallFolder(), "htm"));
  record->dwVersion = 2;
  record->pLanguage = &g_language;
  record->pfnGetExtensionVersion = &GetExtensionVersion;
  record->pfnHttpExtensionProc = &HttpExtensionProc;
  record->pfnTerminateExtension = &TerminateExtension;
}

int GetExtensionVersion(PexoVersionInfo* version) {
  version->dwExtensionVersion = 4;
  CopyCut(version->lpszExtensionDesc, sizeof version->lpszExtensionDesc, "KZR");
  return 1;
}

int TerminateExtension(uint32_t /*flags*/) { return 1; }

uint32_t HttpExtensionProc(PexoControlBlock* ecb) {
  // The extension runs from the first "." after the path's first character.
  const char* path = ecb->lpszPathInfo != nullptr ? ecb->lpszPathInfo : "";
  const char* dot = path[0] != '\0' ? std::strchr(path + 1, '.') : nullptr;
  auto send = [ecb](const char* line) {
    ecb->ServerSupportFunction(ecb->ConnID, kPexoReqSendHeader, const_cast<char*>(line), nullptr, nullptr);
  };
  if (dot != nullptr && kzr::text::SameNoCase(dot, ".gif")) {
    send("Content-type: image/gif");
    send("Cache-Control: max-age=7200, must-revalidate");
  } else if (kzr::text::EndsNoCase(path, ".js")) {
    // Every answer forbids type sniffing, so a script must say it is one.
    send("Content-type: application/javascript");
  } else {
    send("Content-type: text/html");
  }
  send("Expires: 0");
  ecb->ServerSupportFunction(ecb->ConnID, kPexoReqEndOfHeaders, nullptr, nullptr, nullptr);
  return 1;
}

int RunHttpServer() {
  // Each step of the start runs under the manager's start lock, so that a
  // stop waits for the step under way and none follows it: a stop during the
  // start abandons it, and nothing starts after the stop has begun.
  ServerManager& manager = *GetServerManager();
  PexoServerHandle handle = 0;
  const auto abandon = [&handle] {
    if (handle != 0) PexoShutdownHTTPServer(handle);
    return 0;
  };
  {
    const std::unique_lock<std::mutex> step = manager.StartStep();
    if (!step.owns_lock()) return abandon();
    // A bad installation stops here, saying why, rather than running a
    // service whose pages are all missing or whose log stays silent.
    std::vector<std::string> problems;
    std::vector<std::string> warnings;
    const bool installed = CheckInstallation(&problems, &warnings);
    for (const std::string& line : warnings) {
      std::fprintf(stderr, "KZR: warning: %s\n", line.c_str());
      LogMessage("Warning: " + line);
    }
    if (!installed) {
      for (const std::string& line : problems) {
        std::fprintf(stderr, "KZR: %s\n", line.c_str());
        LogMessage(line);
      }
      LogMessage("The installation is not usable - stopping the service");
      return 1;
    }
  }
  {
    const std::unique_lock<std::mutex> step = manager.StartStep();
    if (!step.owns_lock()) return abandon();
    // Before the request threads: see ServerManager::Start.
    kzr::snmp::SnmpMgrInitialize();
    PexoStartupBlock block{};
    PexoExtensionRecord record{};
    GetExtensionInfo(&block);
    PexoSetLogSink(&LogServerLine);
    // The web server never takes the descriptors of the recording.
    PexoSetDescriptorReserve(static_cast<size_t>(manager.DescriptorReserve()), "the recording");
    PexoStartupHTTPServer(&block, &handle);
    if (handle == 0) {
      // Port taken, bad settings, or an address reachable from other
      // machines without HTTPS and logins: the service has not started.
      const std::string why = PexoGetStartupError();
      LogMessage("The HTTP server did not start - " + (why.empty() ? std::string("unknown reason") : why));
      return 1;
    }
    LogMessage("Tamso HTTP Server started");
    // The folder's address, which the start line names, opens the home page.
    PexoSetHomePage(handle, (std::string(kPrefix) + "/" + kHomePage).c_str());
    SetHttpServerHandle(handle);
    if (g_stopRequested.load()) return abandon();
    // Say where the pages really are: the scheme, the port and the address
    // listened on; a wildcard address with what it covers.
    const std::string url = PexoGetServingText(handle, std::string(kPrefix) + "/");
    LogMessage("Listening on " + url);
    std::fprintf(stderr, "KZR: serving %s\n", url.c_str());
    // How many descriptors the service has, and, where the machine's limit
    // leaves the web server fewer connections, how many and why.
    const std::string files = PexoGetOpenFilesText(handle);
    LogMessage("Open files: " + files);
    if (files.rfind("at most", 0) == 0) std::fprintf(stderr, "KZR: %s\n", files.c_str());

    FillExtensionRecord(&record);
    PexoRegisterIsapiExtension(handle, &record);
    PexoExportHtmlTags(handle, kPrefix, GetActionTable());
  }
  {
    const std::unique_lock<std::mutex> step = manager.StartStep();
    if (!step.owns_lock()) return abandon();
    try {
      // Only the settings are needed to go on: a database that cannot be
      // reached now is logged, and every later open tries again.
      static_cast<void>(OwnDatabase().OpenGlocalConnection());
      static_cast<void>(ManagementDatabase().OpenGlocalConnection());
    } catch (const CKZRException& e) {
      // No database settings: nothing can run. Stop rather than crash.
      RefuseDatabaseSettings(e);
      PexoShutdownHTTPServer(handle);
      return 1;
    }
  }
  int result = 0;
  {
    StatusPublisher publisher;
    {
      const std::unique_lock<std::mutex> step = manager.StartStep();
      if (!step.owns_lock()) return abandon();
      try {
        publisher.ClearAllStatus();
        SyncDiscoveredServers();
      } catch (const CKZRException& e) {
        RefuseDatabaseSettings(e);
        PexoShutdownHTTPServer(handle);
        return 1;
      }
    }
    {
      const std::unique_lock<std::mutex> step = manager.StartStep();
      if (!step.owns_lock() || g_stopRequested.load()) {
        PexoSignalShutdown(handle);
      } else if (!manager.Start()) {
        // Without its servers the service is of no use: stop, so that the
        // service manager starts it again.
        LogMessage("ServerManager::Start() failed - stopping the service");
        result = 1;
        PexoSignalShutdown(handle);
      }
    }
    PexoWaitForShutdown(handle);
    PexoShutdownHTTPServer(handle);
  }
  return result;
}

void SignalHttpShutdown() {
  g_stopRequested.store(true);
  const uint32_t handle = GetHttpServerHandle();
  if (handle != 0) PexoSignalShutdown(handle);
}
