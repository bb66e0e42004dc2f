/*
 * Turns the values held by one event object into an XML document and carries it through one post
 * to the web agent. The setters have to run first, because the text is built from the members at
 * the moment Post writes the file. Post holds the process-wide lock while it writes, sends and
 * deletes. The file name chosen by the write stays in the object, and the post and the delete both
 * derive their path from it.
 */
#include "analyser/engine/StatusEvent.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "analyser/engine/HttpServerHandle.h"
#include "analyser/foundation/InstallFolder.h"
#include "analyser/foundation/Lock.h"
#include "analyser/foundation/MarkupText.h"
#include "analyser/foundation/Utilities.h"

namespace {

// Japanese component names of the service's string resources, by the
// subsystem names that events carry.
struct ComponentName {
  const char* name;
  int number;
  const char* japanese;
};
constexpr ComponentName kComponentNames[] = {
    {"Server", 1, "サーバ"},       {"Memory", 2, "メモリ"}, {"CPU", 3, "CPU"}, {"PCISubsystem", 4, "PCI サブシステム"},
    {"Storage", 10, "ストレージ"}, {"NIC", 20, "NIC"},
};

// A "]]>" inside the text would end the CDATA section: split it across two.
std::string CdataSafe(const std::string& text) {
  // Example: "a]]>b" becomes "a]]]]><![CDATA[>b". The first section ends after "]]" and the next
  // one begins with ">", so a parser joins them back into the original text.
  std::string out;
  size_t start = 0;
  for (size_t pos; (pos = text.find("]]>", start)) != std::string::npos; start = pos + 3) {
    out += text.substr(start, pos - start) + "]]]]><![CDATA[>";
  }
  return out + text.substr(start);
}

std::string HtmFile(const std::string& name) { return JoinPath(GetInstallFolder(), "htm", name); }

}  // namespace

bool IsJapaneseLanguage() { return ReadRegistryString(HKEY_LOCAL_MACHINE, kAnalyzerKey, "Language") == "ja"; }

std::string GetWebAgentUrl() {
  std::string url = ReadRegistryString(HKEY_LOCAL_MACHINE, kAnalyzerKey, "WebAgentUrl");
  // A lone space stands for a setting that is not there, so the comparison is with " " and not
  // with an empty string.
  if (url == " ") return "http://127.0.0.1:280/tlvevent";
  return url;
}

Lock& StatusEvent::EventLock() {
  static Lock lock;
  return lock;
}

void StatusEvent::SetSubsystemName(const std::string& name) {
  // The name as given is stored first, so it stays in place for other languages and for names the
  // table does not hold.
  m_sSubsystemName = name;
  if (!IsJapaneseLanguage()) return;
  // Texts are UTF-8 already; the resource texts are UTF-8 literals.
  std::string text = name;
  for (const ComponentName& c : kComponentNames) {
    if (name == c.name) {
      text = c.japanese;
      break;
    }
  }
  if (!text.empty()) m_sSubsystemName = text;
}

std::string StatusEvent::MakeFileName() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  localtime_r(&ts.tv_sec, &tm);
  char buf[64];
  // The numbers are joined without padding: 5 March 2024, 07:08:09 and 12 ms gives "35202478912".
  std::snprintf(buf, sizeof buf, "%d%d%d%d%d%d%d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
  return buf;
}

std::string StatusEvent::XmlFilePath() const { return HtmFile(m_sFileName + ".xml"); }

std::string StatusEvent::XmlText() const {
  std::string x;
  x += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  x += "<event>\n";
  x += "<category>Performance Status Change</category>\n";
  x += "<id>Normal to Minor</id>\n";
  x += "<category_description>Empty</category_description>\n";
  x += "<severity>" + IntToString(m_iSeverity) + "</severity>\n";
  x += "<source_ip>" + MarkupText(m_sSourceIp) + "</source_ip>\n";
  x += "<devname>Empty</devname>\n";
  x += "<timestamp>20021102125555Z</timestamp>\n";
  x += "<description>Empty</description>\n";
  x += "<event_specific>\n";
  x += "<subsystem name=\"" + MarkupText(m_sSubsystemName) + "\">\n";
  x += "<prev_status>" + IntToString(m_iPrevLevel) + "</prev_status>\n";
  x += "<overall_status>" + IntToString(m_iOverallStatus) + "</overall_status>\n";
  // The explanation is not escaped like the other texts: inside CDATA only "]]>" needs care.
  x += "<explanation><![CDATA[" + CdataSafe(m_sExplanation) + "]]></explanation>\n";
  x += "</subsystem>\n";
  x += "</event_specific>\n";
  x += "</event>\n";
  return x;
}

bool StatusEvent::WriteXmlFile() {
  // A new name is taken on each write; from here on XmlFilePath points to this file.
  m_sFileName = MakeFileName();
  std::ofstream out(XmlFilePath(), std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << XmlText();
  // Buffered output may fail only when it is flushed, so the result is read after the flush.
  return static_cast<bool>(out.flush());
}

bool StatusEvent::DeleteXmlFile() {
  std::error_code ec;
  // False also when there was no file to remove, which sets no error code.
  return std::filesystem::remove(XmlFilePath(), ec) && !ec;
}

int StatusEvent::PostCallback(PexoClientHandle client) {
  static const char kHeaderLine[] = "TlvEventCategory:KZREvent\r\n";
  PexoClientState(client);
  PexoClientGetUserObject(client);
  switch (PexoClientState(client)) {
    case kPexoClientSendingHeaders: {
      uint32_t sent = 0;
      // The size leaves out the terminating zero, which must not go into the header.
      PexoClientSendBytes(client, kHeaderLine, sizeof kHeaderLine - 1, &sent);
      break;
    }
    case kPexoClientGotStatus: PexoClientStatus(client); break;
    case kPexoClientGotHeaders: PexoClientHeader(client); break;
    case kPexoClientGotBody: {
      const char* buffer = nullptr;
      PexoClientCacheBuffer(client, &buffer);
      break;
    }
    default: break;
  }
  return 1;
}

bool StatusEvent::Post() {
  LockHolder hold(EventLock());
  if (!WriteXmlFile()) return false;
  // Without its failure log the event is not posted, and that is a failure.
  bool posted = false;
  if (FILE* log = std::fopen(HtmFile(kEventLogFileName).c_str(), "a")) {
    // The log stream must stay open until this call returns, as it is handed over for the failure
    // text.
    PexoClientPostUrl(GetHttpServerHandle(), GetWebAgentUrl(), "text/xml", XmlFilePath(), &StatusEvent::PostCallback,
                      log);
    std::fclose(log);
    posted = true;
  }
  // Reached whether or not the log opened, so a written event file is removed in both cases.
  DeleteXmlFile();
  return posted;
}
