// The playback program: serves its page folder (the "htm" folder of the
// folder it was started in) under /kzrplayback with the playback action tags,
// prints where, opens the browser there, and runs until SIGTERM, SIGINT or
// SIGHUP (status 0). What its web server refuses it says on standard error. It
// ends with status 1 when a copy already runs for the same folder (saying
// where), its one-copy lock cannot be made (saying why) or its server
// cannot start. --help and --version are answered, and any other argument
// or a word after one refused (status 2), before anything starts.
#include <signal.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "analyser/foundation/Log.h"
#include "analyser/foundation/ProgramCommandLine.h"
#include "platform/instance/SingleInstance.h"
#include "platform/pexo/PexoServer.h"
#include "platform/service/Service.h"
#include "platform/text/AsciiText.h"
#include "playback/lib/PlaybackActions.h"
#include "playback/lib/PlaybackTexts.h"
#include "playback/lib/RecordedFile.h"
#include "playback/program/KeyPress.h"
#include "tools/common/Browser.h"

namespace {

const char kServerName[] = "kzrplayback";
const char kPrefix[] = "/kzrplayback";
const char kHomePage[] = "/KZRPlayback/PlaybackHome.htm";
const char kMutexName[] = "{E6FC0BA6-9C64-4602-A701-894944D8F9BE}";

char g_linkText[256];
const char kLanguage[] = "ENG";
PexoLanguageEntry g_language{12, kLanguage, g_linkText, {0, 0, 0}};

void CopyCut(char* dest, size_t size, const std::string& text) { std::snprintf(dest, size, "%s", text.c_str()); }

int PlaybackGetExtensionVersion(PexoVersionInfo* version) {
  version->dwExtensionVersion = 1;
  CopyCut(version->lpszExtensionDesc, sizeof version->lpszExtensionDesc, g_linkText);
  return 1;
}

uint32_t PlaybackHttpExtensionProc(PexoControlBlock* ecb) {
  // Images are cached; everything else is answered afresh.
  const char* path = ecb->lpszPathInfo != nullptr ? ecb->lpszPathInfo : "";
  const char* dot = path[0] != '\0' ? std::strchr(path + 1, '.') : nullptr;
  auto send = [ecb](const char* line) {
    ecb->ServerSupportFunction(ecb->ConnID, kPexoReqSendHeader, const_cast<char*>(line), nullptr, nullptr);
  };
  if (dot != nullptr && kzr::text::SameNoCase(dot, ".gif")) {
    send("Content-type: image/gif");
    send("Cache-Control: max-age=7200, must-revalidate");
  }
  ecb->ServerSupportFunction(ecb->ConnID, kPexoReqEndOfHeaders, nullptr, nullptr, nullptr);
  return 1;
}

int PlaybackTerminateExtension(uint32_t /*flags*/) { return 1; }

const ConsoleUsage& PlaybackUsage() {
  static const ConsoleUsage usage{"Playback",
                                  "Playback",
                                  "Usage: Playback [--help | --version]\n"
                                  "Playback replays recorded-session files in the browser: it serves the pages\n"
                                  "of the folder \"htm\" of the folder it is started in under /KZRPlayback, says\n"
                                  "where its home page is, opens the browser there (unless OpenBrowser=0) and\n"
                                  "runs until SIGTERM, SIGINT (Ctrl-C) or SIGHUP.\n"
                                  "\n"
                                  "  -h, --help  this text\n"
                                  "  --version   the version\n"
                                  "\n"
                                  "It reads the settings file that KZR_REGISTRY_FILE names (default\n"
                                  "/etc/kzr/registry.ini): its port is PlaybackHttpPort (2382 when not set).\n"
                                  "One copy runs per folder.\n",
                                  {VersionLine("Playback"), std::string("Quendal Tool v") + kProgramVersion},
                                  "--help or --version, or no argument",
                                  {}};
  return usage;
}

// Waits for a stop signal (SIGTERM, SIGINT, or SIGHUP unless it was
// ignored from the start, blocked in every thread) and ends the wait of the
// main thread. Reads of recorded files end at once, so that no request
// or move holds up the end; the requests are told that the program is
// ending.
void WaitForStopSignal(PexoServerHandle handle) {
  const sigset_t set = kzr::service::StopSignals();
  int sig = 0;
  sigwait(&set, &sig);
  RecordedFile::StopReading();
  PexoSignalShutdown(handle);
}

// The value of a "name=value" line of what the running copy wrote about
// itself into its lock file; "" when there is none.
std::string HolderValue(const std::string& text, const std::string& name) {
  const std::string start = name + "=";
  for (size_t begin = 0; begin < text.size();) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    if (text.compare(begin, start.size(), start) == 0)
      return text.substr(begin + start.size(), end - begin - start.size());
    begin = end + 1;
  }
  return std::string();
}

std::string HolderText(const std::string& home) {
  std::string text = "pid=" + std::to_string(getpid()) + "\n";
  if (!home.empty()) text += "home=" + home + "\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_NUMERIC, "C");
  if (const std::optional<int> status = AnswerCommandLine(argc, argv, PlaybackUsage())) return *status;
  std::error_code error;
  const std::string folder = std::filesystem::current_path(error).string();
  // One copy per installation: the lock belongs to the folder served, so
  // that copies of other installations run beside it.
  kzr::instance::SingleInstance instance(kMutexName, folder);
  const kzr::instance::SingleInstance::Result taken = instance.Acquire();
  if (taken == kzr::instance::SingleInstance::kFailed) {
    const bool japanese = InstallationLanguage() == "ja";
    std::fprintf(stderr, "%s\n",
                 instance.FailureText(japanese ? kzr::Language::kJapanese : kzr::Language::kEnglish).c_str());
    return 1;
  }
  if (taken == kzr::instance::SingleInstance::kHeldElsewhere) {
    // Every part reaches the terminal as plain text: the holder's lines come
    // escaped, and so must the folder's name, which may hold any byte.
    const std::string holder = instance.Holder();
    std::printf(
        "%s\n%s\n", AnotherInstanceText().c_str(),
        RunningInstanceText(LogSafeText(folder), HolderValue(holder, "pid"), HolderValue(holder, "home")).c_str());
    std::fflush(stdout);
    // Any key ends the wait, on a terminal only: run from a script, the
    // program ends at once.
    if (isatty(STDIN_FILENO)) WaitForOneKey(STDIN_FILENO);
    return 1;
  }
  // A copy refused while this one starts names its process at least.
  instance.Describe(HolderText(""));
  // The signals are taken by one thread only, so block them before the
  // server's threads start. A closed terminal (SIGHUP) ends it as Ctrl-C
  // does.
  const sigset_t set = kzr::service::StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  PexoStartupBlock block{};
  block.cbSize = 1579;
  block.dwFlags = 8;
  CopyCut(block.szServerName, sizeof block.szServerName, kServerName);
  CopyCut(block.szFolder, sizeof block.szFolder, folder);
  block.dwPortChoice = kPexoPortPlayback;
  PexoServerHandle handle = 0;
  // The web server's own lines (a refused request, a failed login, what is
  // wrong with the password file) on the console, as the service says them.
  PexoSetLogSink(&PexoWriteServerLine);
  // The layer has said why (a port in use, a setting that is no port).
  if (!PexoStartupHTTPServer(&block, &handle) || handle == 0) return 1;

  std::snprintf(g_linkText, sizeof g_linkText, "<a href=%s/playbackhome.htm><b>%s</b></a><br>", kServerName,
                kServerName);
  PexoExtensionRecord record{};
  record.cbSize = 1084;
  CopyCut(record.szUrlPrefix, sizeof record.szUrlPrefix, kPrefix);
  CopyCut(record.szPageFolder, sizeof record.szPageFolder, folder + "/htm");
  record.dwOptions = 0x20;
  record.dwVersion = 2;
  record.pLanguage = &g_language;
  record.pfnGetExtensionVersion = &PlaybackGetExtensionVersion;
  record.pfnHttpExtensionProc = &PlaybackHttpExtensionProc;
  record.pfnTerminateExtension = &PlaybackTerminateExtension;
  PexoRegisterIsapiExtension(handle, &record);

  // The folder's address and "/" open the home page too.
  PexoSetHomePage(handle, kHomePage);
  // Where the home page is served, said as the service says where its pages
  // are: the scheme, address and port listened on, and for a wildcard
  // address the machine's addresses that it covers.
  const std::string home = PexoGetServingText(handle, kHomePage);
  instance.Describe(HolderText(home));  // as above
  std::printf("%s", StartedText(home).c_str());
  std::fflush(stdout);
  // Where the machine's open-file limit leaves the web server fewer
  // connections: how many and why, as the server's own lines say things.
  const std::string files = PexoGetOpenFilesText(handle);
  if (files.rfind("at most", 0) == 0) PexoWriteServerLine(files);
  // Whatever keeps the browser from opening is one line, with what to do.
  kzr::tools::OpenUrlFromConsole(
      PexoGetServerUrl(handle) + "/KZRPlayback/playbackhome.htm",
      [](kzr::tools::BrowserTrouble trouble, const std::string& program, const std::string& detail) {
        std::fprintf(stderr, "%s\n", NoBrowserText(trouble, program, detail).c_str());
      });
  PexoExportHtmlTags(handle, kPrefix, PlaybackActionTable);

  std::thread signals(WaitForStopSignal, handle);
  signals.detach();
  PexoWaitForShutdown(handle);
  // A session still playing is stopped, so its thread ends before the exit.
  if (auto session = g_Sessions().TakeCurrent()) {
    session->SetState(PlaybackSession::kStopped);
    session->Stop();
  }
  PexoShutdownHTTPServer(handle);
  return 0;
}
