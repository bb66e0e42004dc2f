#include "platform/pexo/RequestChecks.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <system_error>

#include "platform/pexo/HttpText.h"
#include "platform/pexo/LoopbackAddress.h"
#include "platform/pexo/ServerSettings.h"

namespace fs = std::filesystem;

namespace kzr::pexo {
namespace {

// The entry of `folder` named `name`, exactly or else without regard to case
// (the smallest such name, so that the choice does not depend on the order
// of the folder's entries).
std::optional<fs::path> FindEntry(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  fs::path exact = folder / name;
  if (fs::symlink_status(exact, ec).type() != fs::file_type::not_found && !ec) return exact;
  std::optional<std::string> best;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (SameNoCase(entry, name) && (!best || entry < *best)) best = entry;
  }
  if (!best) return std::nullopt;
  return folder / *best;
}

// "host:port" in lower case, with the scheme's port when none is given;
// "" when the text is not "host[:port]".
std::string HostAndPort(std::string_view text, bool https) {
  const std::string host = LowerCase(Trimmed(text));
  if (host.empty()) return "";
  size_t colon = std::string::npos;
  if (host[0] == '[') {
    const size_t close = host.find(']');
    if (close == std::string::npos) return "";
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':') return "";
      colon = close + 1;
    }
  } else {
    colon = host.find(':');
  }
  // An empty port is the scheme's, as no port is.
  if (colon == std::string::npos || colon + 1 == host.size()) {
    return host.substr(0, colon) + (https ? ":443" : ":80");
  }
  for (size_t i = colon + 1; i < host.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(host[i]))) return "";
  }
  return host;
}

bool IsLoopbackHostName(const std::string& hostPort) {
  std::string host = hostPort;
  if (!host.empty() && host[0] == '[') {
    host = host.substr(1, host.find(']') - 1);
  } else {
    host = host.substr(0, host.rfind(':'));
  }
  return IsLoopbackAddress(host);
}

}  // namespace

const Extension* FindExtension(const Config& config, const std::string& path, std::string* rest) {
  const Extension* best = nullptr;
  for (const Extension& ext : config.extensions) {
    if (!StartsNoCase(path, ext.prefix)) continue;
    if (path.size() > ext.prefix.size() && path[ext.prefix.size()] != '/') continue;
    if (best == nullptr || ext.prefix.size() > best->prefix.size()) best = &ext;
  }
  if (best != nullptr) *rest = path.substr(best->prefix.size());
  return best;
}

bool SplitPath(const std::string& rest, std::vector<std::string>* parts) {
  std::string part;
  std::istringstream in(rest);
  while (std::getline(in, part, '/')) {
    if (part.empty()) continue;
    if (part == "." || part == ".." || part.find_first_of(std::string("\\:\0", 3)) != std::string::npos) {
      return false;
    }
    parts->push_back(part);
  }
  return true;
}

std::optional<fs::path> ResolveFile(const fs::path& root, const std::vector<std::string>& parts) {
  if (parts.empty()) return std::nullopt;
  fs::path current = root;
  for (const std::string& part : parts) {
    std::optional<fs::path> next = FindEntry(current, part);
    if (!next) return std::nullopt;
    current = *next;
  }
  std::error_code ec;
  const fs::path real = fs::canonical(current, ec);
  if (ec || !fs::is_regular_file(real, ec)) return std::nullopt;
  const fs::path realRoot = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  // Nothing outside the page folder, whatever links lie inside it.
  auto mismatch = std::mismatch(realRoot.begin(), realRoot.end(), real.begin(), real.end());
  if (mismatch.first != realRoot.end()) return std::nullopt;
  return real;
}

std::string OriginOf(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return "";
  const std::string name = LowerCase(std::string_view(url).substr(0, scheme));
  if (name != "http" && name != "https") return "";
  const size_t end = url.find_first_of("/?#", scheme + 3);
  std::string authority = url.substr(scheme + 3, end == std::string::npos ? std::string::npos : end - scheme - 3);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  const std::string hostPort = HostAndPort(authority, name == "https");
  return hostPort.empty() ? "" : name + "://" + hostPort;
}

std::vector<std::string> AllowedOrigins() {
  std::vector<std::string> origins;
  for (const std::string& item : SplitList(Setting("HttpAllowedOrigins"))) {
    std::string origin = OriginOf(item);
    if (!origin.empty()) origins.push_back(std::move(origin));
  }
  return origins;
}

// A request with none of Origin, Referer and Sec-Fetch-Site (a program, a
// typed address) passes. On a loopback server the Host must be a loopback
// name, so that a page of another site whose name was pointed at this
// machine cannot pass as this server's own.
bool AllowedRequest(const Instance& instance, const httplib::Request& req, bool changesState, httplib::Response& res) {
  const std::string scheme = instance.https ? "https" : "http";
  const std::string sent = req.get_header_value("Host");
  const std::string host = HostAndPort(sent, instance.https);
  std::string why;
  if (IsLoopbackAddress(instance.address) && !host.empty() && !IsLoopbackHostName(host)) {
    // What it sent, not the port it stands for.
    why = "the host name " + ShownRequestValue(std::string(Trimmed(sent))) + " is not this server's";
  } else if (changesState) {
    const std::string own = scheme + "://" + host;
    std::string claimed;
    if (req.has_header("Origin")) {
      claimed = req.get_header_value("Origin");
    } else if (req.has_header("Referer")) {
      claimed = req.get_header_value("Referer");
    }
    if (!claimed.empty() || req.has_header("Origin")) {
      const std::string origin = OriginOf(claimed);
      const bool allowed = std::find(instance.allowedOrigins.begin(), instance.allowedOrigins.end(), origin) !=
                           instance.allowedOrigins.end();
      if (origin.empty() || (origin != own && !allowed)) why = "it comes from " + ShownRequestValue(claimed);
    } else {
      const std::string site = req.get_header_value("Sec-Fetch-Site");
      if (SameNoCase(site, "cross-site") || SameNoCase(site, "same-site")) why = "it comes from another site";
    }
  }
  if (why.empty()) return true;
  res.status = 403;
  ServerLog("Refused " + ShownRequestValue(req.method) + " " + ShownRequestValue(req.path) + " from " +
            req.remote_addr + ": " + why);
  return false;
}

}  // namespace kzr::pexo
