/*
 * Posts a file to an HTTP or HTTPS URL in one blocking call and tells the caller's callback of
 * each stage. The ClientRequest on the stack of PexoClientPostUrl is the handle, so it is valid
 * only inside the callback. There the caller may add header lines before the post goes out, and
 * read the status, headers and body once their states are reached. The time-outs are shared by the
 * whole process.
 */
#include "platform/pexo/PexoClient.h"

#include <httplib.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/pexo/HttpText.h"
#include "platform/text/LogText.h"

namespace kzr::pexo {

struct ClientRequest {
  int32_t state = 0;
  httplib::Headers extraHeaders;
  int32_t status = 0;
  std::string header;
  std::string body;
};

namespace {

std::atomic<int32_t> g_connectMs{3000};
std::atomic<int32_t> g_ioMs{10000};

void LogFailure(FILE* log, const std::string& url, const std::string& what) {
  if (log == nullptr) return;
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  // The address is a setting's and the reason may name a file or carry the
  // library's words: each is escaped as every log text is.
  std::fprintf(log, "%s: POST %s failed: %s\n", stamp, LogSafeText(url).c_str(), LogSafeText(what).c_str());
  std::fflush(log);
}

// Header lines of the form "Name:Value" separated by CR LF; nothing else.
bool ParseHeaderLines(const std::string& raw, httplib::Headers* out) {
  // Splits at LF and drops one CR before it, so a bare LF ends a line too.
  std::istringstream in(raw);
  std::string line;
  bool any = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string::npos) return false;
    std::string name = line.substr(0, colon);
    std::string value(Trimmed(std::string_view(line).substr(colon + 1)));
    for (char c : name) {
      // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
      // unsigned, the second.
      if (c <= ' ' || c >= 127) return false;
    }
    out->emplace(name, value);
    any = true;
  }
  return any;
}

}  // namespace
}  // namespace kzr::pexo

using kzr::pexo::ClientRequest;

bool PexoClientPostUrl(PexoServerHandle /*server*/, const std::string& url, const std::string& contentType,
                       const std::string& filePath, PexoClientCallback callback, FILE* failureLog) {
  ClientRequest request;
  auto call = [&](int32_t state) {
    // Set before the callback runs, since PexoClientSendBytes checks it.
    request.state = state;
    if (callback != nullptr) callback(&request);
  };

  static const std::regex kUrl(R"(^(https?)://([^/:]+|\[[0-9a-fA-F:.]+\])(:(\d{1,5}))?(/.*)?$)");
  std::smatch m;
  if (!std::regex_match(url, m, kUrl)) {
    kzr::pexo::LogFailure(failureLog, url, "malformed URL");
    call(kPexoClientFailed);
    return false;
  }
  std::ifstream in(filePath, std::ios::binary);
  if (!in) {
    kzr::pexo::LogFailure(failureLog, url, "cannot read " + filePath);
    call(kPexoClientFailed);
    return false;
  }
  std::ostringstream content;
  // An empty file sets only the failbit of content, which is not tested, and is posted as an empty
  // body.
  content << in.rdbuf();

  const bool https = m[1] == "https";
  const std::string host = m[2];
  const int port = m[4].matched ? std::stoi(m[4]) : (https ? 443 : 80);
  const std::string path = m[5].matched ? std::string(m[5]) : "/";

  // Must come before Post, which takes the extraHeaders that the callback fills here.
  call(kPexoClientSendingHeaders);

  const std::string origin = std::string(m[1]) + "://" + host + ":" + std::to_string(port);
  httplib::Client client(origin);
  const int32_t connectMs = kzr::pexo::g_connectMs.load();
  const int32_t ioMs = kzr::pexo::g_ioMs.load();
  // Whole seconds, then the rest in microseconds: 2500 ms gives 2 and 500000.
  client.set_connection_timeout(connectMs / 1000, (connectMs % 1000) * 1000);
  client.set_read_timeout(ioMs / 1000, (ioMs % 1000) * 1000);
  client.set_write_timeout(ioMs / 1000, (ioMs % 1000) * 1000);

  httplib::Result res = client.Post(path, request.extraHeaders, content.str(), contentType);
  if (!res) {
    kzr::pexo::LogFailure(failureLog, url, httplib::to_string(res.error()));
    call(kPexoClientFailed);
    return false;
  }
  // The whole response is already here; the states below only present it in steps.
  request.status = res->status;
  call(kPexoClientGotStatus);
  std::ostringstream header;
  for (const auto& [name, value] : res->headers) header << name << ": " << value << "\r\n";
  request.header = header.str();
  call(kPexoClientGotHeaders);
  request.body = res->body;
  call(kPexoClientGotBody);
  // An error status is logged, yet the post still ends as done and returns true, because an answer
  // came.
  if (res->status >= 400) {
    kzr::pexo::LogFailure(failureLog, url, "status " + std::to_string(res->status));
  }
  call(kPexoClientDone);
  return true;
}

int32_t PexoClientState(PexoClientHandle client) { return client != nullptr ? client->state : 0; }

void* PexoClientGetUserObject(PexoClientHandle /*client*/) { return nullptr; }

bool PexoClientSendBytes(PexoClientHandle client, const char* bytes, uint32_t count, uint32_t* sent) {
  if (sent != nullptr) *sent = 0;
  if (client == nullptr || bytes == nullptr || client->state != kPexoClientSendingHeaders) {
    return false;
  }
  // Parsed apart first, so that one bad line leaves extraHeaders as it was.
  httplib::Headers parsed;
  if (!kzr::pexo::ParseHeaderLines(std::string(bytes, count), &parsed)) return false;
  client->extraHeaders.insert(parsed.begin(), parsed.end());
  if (sent != nullptr) *sent = count;
  return true;
}

int32_t PexoClientStatus(PexoClientHandle client) { return client != nullptr ? client->status : 0; }

std::string PexoClientHeader(PexoClientHandle client) { return client != nullptr ? client->header : std::string(); }

uint32_t PexoClientCacheBuffer(PexoClientHandle client, const char** buffer) {
  if (client == nullptr) return 0;
  // Points into the request itself; a caller who needs the body after the callback must copy it.
  if (buffer != nullptr) *buffer = client->body.data();
  return static_cast<uint32_t>(client->body.size());
}

void PexoClientSetTimeouts(int32_t connectMs, int32_t ioMs) {
  // A post already past its loads of these values keeps the old ones.
  kzr::pexo::g_connectMs = connectMs;
  kzr::pexo::g_ioMs = ioMs;
}
