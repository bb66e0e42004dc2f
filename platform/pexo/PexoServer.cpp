#include "platform/pexo/PexoServer.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/pexo/GateTls.h"
#include "platform/pexo/GuardedServer.h"
#include "platform/pexo/HttpText.h"
#include "platform/pexo/LoopbackAddress.h"
#include "platform/pexo/OpenFileLimit.h"
#include "platform/pexo/ServerAnswers.h"
#include "platform/pexo/ServerInstance.h"
#include "platform/pexo/ServerLogins.h"
#include "platform/pexo/ServerSettings.h"
#include "platform/text/LogText.h"

// The C API of the layer and the start of a server: its settings, its
// descriptors, its library server behind the gate, its answers and its
// logins installed, and its listening socket. The answers live in
// ServerAnswers, the logins in ServerLogins.

namespace fs = std::filesystem;

namespace kzr::pexo {
namespace {

// Copies a fixed-size text field, stopping at its NUL or at its end.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

std::mutex g_registryMutex;
std::map<PexoServerHandle, std::shared_ptr<Instance>> g_servers;
PexoServerHandle g_nextHandle = 1;

std::shared_ptr<Instance> Find(PexoServerHandle handle) {
  std::lock_guard<std::mutex> lock(g_registryMutex);
  auto it = g_servers.find(handle);
  return it != g_servers.end() ? it->second : nullptr;
}

bool IgnoreSigpipe() {
  // A browser that goes away mid-answer must not end the process.
  struct sigaction current {};
  if (sigaction(SIGPIPE, nullptr, &current) != 0) return false;
  if (current.sa_handler == SIG_DFL) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return sigaction(SIGPIPE, &ignore, nullptr) == 0;
  }
  return true;
}

bool ParsePort(const std::string& text, int* port) {
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return false;
  *port = value;
  return true;
}

// What the listening socket is bound to: a wildcard (every address of one
// family, or of both when an IPv6 socket also takes IPv4) or one address.
Instance::Wildcard BoundWildcard(int sock) {
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  if (sock < 0 || getsockname(sock, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    return Instance::Wildcard::kNone;
  }
  if (bound.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&bound);
    return a->sin_addr.s_addr == htonl(INADDR_ANY) ? Instance::Wildcard::kIpv4 : Instance::Wildcard::kNone;
  }
  if (bound.ss_family != AF_INET6) return Instance::Wildcard::kNone;
  const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&a)) {
    static const uint8_t kAny[4] = {0, 0, 0, 0};
    return std::memcmp(a.s6_addr + 12, kAny, 4) == 0 ? Instance::Wildcard::kIpv4 : Instance::Wildcard::kNone;
  }
  if (!IN6_IS_ADDR_UNSPECIFIED(&a)) return Instance::Wildcard::kNone;
  int v6only = 0;
  socklen_t size = sizeof v6only;
  if (getsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &size) != 0) v6only = 1;
  return v6only != 0 ? Instance::Wildcard::kIpv6 : Instance::Wildcard::kIpv6AndIpv4;
}

// The addresses of this machine's interfaces that are up, of one family, as
// numbers. IPv6 link-local addresses are left out: a URL cannot name them
// without the interface.
std::vector<std::string> MachineAddresses(int family) {
  std::vector<std::string> found;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return found;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != family || (i->ifa_flags & IFF_UP) == 0) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    } else {
      const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr;
      if (IN6_IS_ADDR_LINKLOCAL(&a)) continue;
      inet_ntop(AF_INET6, &a, text, sizeof text);
    }
    if (text[0] != '\0' && std::find(found.begin(), found.end(), text) == found.end()) found.emplace_back(text);
  }
  freeifaddrs(list);
  return found;
}


constexpr size_t kDefaultConnectionsPerAddress = 64;

// What the servers started from now on leave to the rest of the program,
// and what for.
struct DescriptorReserve {
  size_t descriptors = kPexoDescriptorReserve;
  std::string keptFor = "the rest of the program";
};
std::mutex g_reserveMutex;
DescriptorReserve g_reserve;

DescriptorReserve CurrentReserve() {
  std::lock_guard<std::mutex> lock(g_reserveMutex);
  return g_reserve;
}

// What the settings say of where and how the server listens.
struct StartupSettings {
  std::string address;
  int port = 0;             // 0: a free port (tests)
  std::string portSetting;  // the setting that chose the port ("" for a free port), and its default
  std::string portDefault;
  std::shared_ptr<PasswordFile> users;
  std::string certificate;
  std::string key;
  size_t perAddress = kDefaultConnectionsPerAddress;
  OpenFilePlan files;   // and with it the connections at most
  std::string keptFor;  // what the descriptors beside the server's are kept for
};

// The certificate or the key, refused (told) when its file cannot be read.
bool Readable(const std::string& path, const char* what, const char* name) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file != nullptr) {
    std::fclose(file);
    return true;
  }
  RefuseSetting(std::string("cannot read the ") + what + " " + path + ": " + std::strerror(errno),
                std::string("the ") + what + " is", {name}, "HTTP");
  return false;
}

// The gate's limits as the settings and the open files have them.
GateLimits ServerLimits(const StartupSettings& settings) {
  GateLimits limits;
  limits.maxBodyBytes = kPexoMaxBodyBytes;
  limits.connectionsPerAddress = settings.perAddress;
  if (settings.files.connections != 0) limits.maxConnections = settings.files.connections;
  if (settings.files.perAddress != 0) limits.connectionsPerAddress = settings.files.perAddress;
  if (settings.files.threads != 0) limits.requestThreads = settings.files.threads;
  return limits;
}

// Reads the address, the port of the block's choice, the password file,
// the certificate and the share of one address; false (told, with the
// setting and where it lives) when one is unusable.
bool ReadStartupSettings(const PexoStartupBlock& block, StartupSettings* settings) {
  settings->address = Setting("HttpAddress");
  if (settings->address.empty()) settings->address = "127.0.0.1";
  // Logins: required for any address that other machines can reach, and
  // checked on loopback too once a password file is set.
  if (!LoadPasswordSetting(&settings->users)) return false;
  if (block.dwPortChoice == kPexoPortHttp || block.dwPortChoice == kPexoPortPlayback) {
    const bool playback = block.dwPortChoice == kPexoPortPlayback;
    settings->portSetting = playback ? "PlaybackHttpPort" : "HttpPort";
    settings->portDefault = playback ? "2382" : "2381";
    const std::string text = Setting(settings->portSetting.c_str());
    if (text.empty()) {
      settings->port = std::stoi(settings->portDefault);
    } else if (!ParsePort(text, &settings->port)) {
      RefuseSetting(settings->portSetting + "=" + text + " is not a port (a number from 1 to 65535)", "the port is",
                    {settings->portSetting}, settings->portDefault);
      return false;
    }
  } else if (block.dwPortChoice != kPexoPortAnyFree) {
    Complain("unknown port choice in the start-up block");
    return false;
  }
  const std::string share = Setting("HttpConnectionsPerAddress");
  if (!share.empty()) {
    int value = 0;
    if (!ParsePort(share, &value)) {
      RefuseSetting("HttpConnectionsPerAddress=" + share + " is not a number from 1 to 65535",
                    "the connections of one client address are", {"HttpConnectionsPerAddress"},
                    std::to_string(kDefaultConnectionsPerAddress));
      return false;
    }
    settings->perAddress = static_cast<size_t>(value);
  }
  // HTTPS takes both; one without the other is refused rather than served
  // as plain HTTP, which the one set did not ask for.
  settings->certificate = Setting("HttpsCertificate");
  settings->key = Setting("HttpsKey");
  if (settings->certificate.empty() != settings->key.empty()) {
    const bool certificate = !settings->certificate.empty();
    RefuseSetting(certificate ? "HttpsCertificate is set without HttpsKey: HTTPS needs both"
                              : "HttpsKey is set without HttpsCertificate: HTTPS needs both",
                  certificate ? "the key is" : "the certificate is", {certificate ? "HttpsKey" : "HttpsCertificate"},
                  "HTTP");
    return false;
  }
  if (!settings->certificate.empty() && (!Readable(settings->certificate, "certificate", "HttpsCertificate") ||
                                         !Readable(settings->key, "key", "HttpsKey"))) {
    return false;
  }
  return true;
}

// Why a server cannot start under the open-file limit of `files`: the
// limit, what it needs at least and where the hard limit is set.
std::string TooFewFilesText(const OpenFilePlan& files, const std::string& keptFor) {
  return "the open-file limit of " + std::to_string(files.limit) +
         (files.limit == files.hard ? " (the hard limit)" : "") + " leaves the web server no room beside the " +
         std::to_string(files.reserve) + " descriptors kept for " + keptFor + ": it needs an open-file limit of " +
         std::to_string(files.least) + " at least (" + std::to_string(files.held) + " open at its start, those " +
         std::to_string(files.reserve) + ", and " + std::to_string(files.leastGate) +
         " for the web server at its smallest, " + std::to_string(std::min(kFewestConnections, files.most)) +
         " connections and " + std::to_string(std::min(kFewestRequestThreads, files.mostThreads)) +
         " request threads); the hard limit is LimitNOFILE in the systemd unit that starts the program, or "
         "ulimit -Hn in the shell that starts it";
}

// Why no server can listen on `address`, whatever the port: "" when one can
// (a port in use is then why it could not).
std::string AddressTrouble(const std::string& address) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(address.c_str(), "0", &hints, &found);
  if (rc != 0) return std::string("it is no address of this machine (") + gai_strerror(rc) + ")";
  std::string why = "no address";
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int sock = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (sock < 0) {
      why = std::strerror(errno);
      continue;
    }
    const bool bound = bind(sock, a->ai_addr, a->ai_addrlen) == 0;
    if (!bound) why = std::strerror(errno);
    close(sock);
    if (bound) {
      freeaddrinfo(found);
      return std::string();
    }
  }
  freeaddrinfo(found);
  return "it is no address of this machine (" + why + ")";
}

// The server, HTTPS when both the certificate and the key are set; null
// (told) when it cannot serve as the settings ask.
std::shared_ptr<Instance> MakeInstance(const StartupSettings& settings) {
  auto instance = std::make_shared<Instance>();
  if (!settings.certificate.empty() && !settings.key.empty()) {
    auto tls = std::make_unique<GuardedServer<httplib::SSLServer>>(ServerLimits(settings), settings.certificate.c_str(),
                                                                   settings.key.c_str());
    instance->guard = tls.get();
    instance->server = std::move(tls);
    instance->https = true;
  } else {
    auto plain = std::make_unique<GuardedServer<httplib::Server>>(ServerLimits(settings));
    instance->guard = plain.get();
    instance->server = std::move(plain);
  }
  instance->files = settings.files;
  instance->keptFor = settings.keptFor;
  if (!instance->server->is_valid()) {
    RefuseSetting("the certificate " + settings.certificate + " and the key " + settings.key +
                      " cannot be loaded (a PEM certificate and its own PEM key)",
                  "the certificate and its key are", {"HttpsCertificate", "HttpsKey"}, "HTTP");
    return nullptr;
  }
  std::string why;
  if (instance->https &&
      !SetServerTlsProfile(static_cast<httplib::SSLServer&>(*instance->server).ssl_context(), &why)) {
    Complain("cannot set up TLS: " + why);
    return nullptr;
  }
  if (!IsLoopbackAddress(settings.address) && (!instance->https || !settings.users)) {
    RefuseSetting("refusing to listen on " + settings.address +
                      ": an address other than loopback needs HTTPS (HttpsCertificate and HttpsKey) and logins "
                      "(HttpPasswordFile)",
                  "the address is", {"HttpAddress"}, "127.0.0.1");
    return nullptr;
  }
  return instance;
}
// Binds the address and port and lets the gate accept there; false (told)
// when it cannot.
bool StartListening(Instance& instance, const StartupSettings& settings) {
  httplib::Server& server = *instance.server;
  // Only SO_REUSEADDR: the library's default SO_REUSEPORT would let a second
  // server start on a port in use and share its requests.
  server.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  int port = settings.port;
  if (port == 0) {
    port = server.bind_to_any_port(settings.address);
    if (port < 0) {
      Complain("cannot listen on " + settings.address);
      return false;
    }
  } else if (!server.bind_to_port(settings.address, port)) {
    const std::string trouble = AddressTrouble(settings.address);
    if (!trouble.empty()) {
      RefuseSetting("cannot listen on " + settings.address + ": " + trouble, "the address is", {"HttpAddress"},
                    "127.0.0.1");
    } else {
      RefuseSetting("cannot listen on " + settings.address + ":" + std::to_string(port) + " (is the port in use?)",
                    "the port is", {settings.portSetting}, settings.portDefault);
    }
    return false;
  }
  instance.address = settings.address;
  instance.port = port;
  instance.wildcard = BoundWildcard(instance.guard->Socket());
  Instance* raw = &instance;
  const bool listening = instance.guard->Listen([raw] {
    raw->listenerEnded = true;
    raw->Signal();
  });
  if (!listening) {
    Complain("the listener on " + settings.address + ":" + std::to_string(port) + " did not start");
    return false;
  }
  return true;
}

}  // namespace
}  // namespace kzr::pexo

using namespace kzr::pexo;

bool PexoStartupHTTPServer(const PexoStartupBlock* block, PexoServerHandle* handle) {
  ClearStartupError();
  if (handle != nullptr) *handle = 0;
  if (block == nullptr || handle == nullptr) return false;
  IgnoreSigpipe();
  StartupSettings settings;
  if (!ReadStartupSettings(*block, &settings)) return false;
  // Enough descriptors for the gate beside the reserve, or fewer
  // connections where the hard limit leaves no more; none, where it leaves
  // less than the fewest: its clients would take the reserve.
  const DescriptorReserve reserve = CurrentReserve();
  settings.keptFor = reserve.keptFor;
  settings.files = TakeOpenFiles(ServerLimits(settings), reserve.descriptors);
  if (!settings.files.Enough()) {
    Complain(TooFewFilesText(settings.files, settings.keptFor));
    return false;
  }
  std::shared_ptr<Instance> instance = MakeInstance(settings);
  if (!instance) return false;
  if (settings.users) instance->logins = RequireLogins(*instance->server, settings.users);
  InstallAnswers(*instance);
  if (!StartListening(*instance, settings)) return false;
  std::lock_guard<std::mutex> lock(g_registryMutex);
  while (g_nextHandle == 0 || g_servers.count(g_nextHandle) != 0) ++g_nextHandle;
  *handle = g_nextHandle++;
  g_servers.emplace(*handle, std::move(instance));
  return true;
}

bool PexoRegisterIsapiExtension(PexoServerHandle handle, const PexoExtensionRecord* record) {
  std::shared_ptr<Instance> instance = Find(handle);
  if (!instance || record == nullptr) return false;
  std::string prefix = FieldText(record->szUrlPrefix);
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  const std::string folder = FieldText(record->szPageFolder);
  if (folder.empty() || (!prefix.empty() && prefix.front() != '/') ||
      (prefix.empty() && FieldText(record->szUrlPrefix).empty())) {
    return false;
  }
  Extension ext;
  ext.prefix = prefix;
  std::error_code ec;
  ext.pageFolder = fs::absolute(folder, ec);
  if (ec) return false;
  ext.proc = record->pfnHttpExtensionProc;
  ext.terminate = record->pfnTerminateExtension;

  auto taken = [&] {
    for (const Extension& existing : instance->config->extensions) {
      if (SameNoCase(existing.prefix, prefix)) return true;
    }
    return false;
  };
  {
    std::lock_guard<std::mutex> lock(instance->configMutex);
    if (taken()) return false;
  }
  // Called without the lock: the extension may call back into the server.
  if (record->pfnGetExtensionVersion != nullptr) {
    PexoVersionInfo version{};
    if (record->pfnGetExtensionVersion(&version) == 0) return false;
  }
  std::lock_guard<std::mutex> lock(instance->configMutex);
  if (taken()) return false;
  auto next = std::make_shared<Config>(*instance->config);
  next->extensions.push_back(std::move(ext));
  instance->config = std::move(next);
  return true;
}

bool PexoExportHtmlTags(PexoServerHandle handle, const char* prefix, const PexoHtmlTag* tags) {
  std::shared_ptr<Instance> instance = Find(handle);
  if (!instance || prefix == nullptr || tags == nullptr) return false;
  std::string key = prefix;
  while (!key.empty() && key.back() == '/') key.pop_back();
  std::vector<Tag> table;
  for (const PexoHtmlTag* t = tags; t->tag != nullptr || t->handler != nullptr; ++t) {
    if (t->tag != nullptr && t->handler != nullptr && *t->tag != '\0') {
      table.push_back(Tag{t->tag, t->handler});
    }
  }
  std::lock_guard<std::mutex> lock(instance->configMutex);
  auto next = std::make_shared<Config>(*instance->config);
  next->tags[LowerCase(key)] = std::move(table);
  instance->config = std::move(next);
  return true;
}

bool PexoSetHomePage(PexoServerHandle handle, const char* path) {
  std::shared_ptr<Instance> instance = Find(handle);
  if (!instance || path == nullptr || path[0] != '/') return false;
  // A Location header's value: visible characters only.
  for (const char* c = path; *c != '\0'; ++c) {
    if (static_cast<unsigned char>(*c) <= ' ' || *c == 127) return false;
  }
  std::lock_guard<std::mutex> lock(instance->configMutex);
  auto next = std::make_shared<Config>(*instance->config);
  next->homePage = path;
  instance->config = std::move(next);
  return true;
}

bool PexoWaitForShutdown(PexoServerHandle handle) {
  std::shared_ptr<Instance> instance = Find(handle);
  if (!instance) return false;
  std::unique_lock<std::mutex> lock(instance->stateMutex);
  instance->stateChanged.wait(lock, [&] { return instance->shutdownSignalled; });
  return true;
}

bool PexoSignalShutdown(PexoServerHandle handle) {
  std::shared_ptr<Instance> instance = Find(handle);
  if (!instance) return false;
  instance->Signal();
  return true;
}

bool PexoShutdownHTTPServer(PexoServerHandle handle) {
  std::shared_ptr<Instance> instance = Find(handle);
  if (!instance) return false;
  instance->Signal();
  // Joining the request threads from one of them would never end.
  if (AnsweringFor(instance.get())) return false;
  {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    if (g_servers.erase(handle) == 0) return false;  // another thread got here first
  }
  // No more connections; requests in progress end before the extension is
  // told to unload.
  instance->guard->Close();
  // A tally of failed logins still due is told before the stop.
  if (instance->logins) instance->logins->StopLog();
  // What the connections held at the most, as the gate counts it: the
  // figure that the bound of the whole process rests on (README).
  const RequestGate& gate = instance->guard->Gate();
  char stopped[320];
  std::snprintf(stopped, sizeof stopped,
                "stopped; its connections held at most %llu KiB at once (%zu connections, %zu of one client "
                "address); %zu given up to make room, %zu turned away as they came or after their wait for a slot",
                static_cast<unsigned long long>((gate.PeakBufferedBytes() + 1023) / 1024), gate.PeakConnections(),
                gate.PeakOfOneAddress(), gate.GivenUp(), gate.TurnedAway());
  ServerLine(stopped);
  for (const Extension& ext : instance->Snapshot()->extensions) {
    if (ext.terminate != nullptr) ext.terminate(kPexoTermMustUnload);
  }
  return true;
}

int PexoGetServerPort(PexoServerHandle handle) {
  std::shared_ptr<Instance> instance = Find(handle);
  return instance ? instance->port : 0;
}

std::string PexoGetStartupError() { return StartupError(); }

void PexoSetLogSink(PexoLogSink sink) { SetLogSink(sink); }

void PexoSetDescriptorReserve(size_t descriptors, const std::string& keptFor) {
  std::lock_guard<std::mutex> lock(g_reserveMutex);
  g_reserve.descriptors = descriptors;
  g_reserve.keptFor = keptFor;
}

void PexoWriteServerLine(const std::string& line) { WriteServerLine(line); }

std::string PexoGetOpenFilesText(PexoServerHandle handle) {
  std::shared_ptr<Instance> instance = Find(handle);
  return instance ? OpenFilesText(instance->files, instance->keptFor) : "";
}

std::string PexoGetServerUrl(PexoServerHandle handle) {
  std::shared_ptr<Instance> instance = Find(handle);
  if (!instance) return "";
  std::string host = instance->address;
  if (instance->wildcard == Instance::Wildcard::kIpv6) {
    host = "::1";
  } else if (instance->wildcard != Instance::Wildcard::kNone || host.empty()) {
    host = "127.0.0.1";
  }
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return std::string(instance->https ? "https" : "http") + "://" + host + ":" + std::to_string(instance->port);
}

std::string PexoGetListenUrl(PexoServerHandle handle) {
  std::shared_ptr<Instance> instance = Find(handle);
  if (!instance) return "";
  std::string host = instance->address;
  if (instance->wildcard == Instance::Wildcard::kIpv4) {
    host = "0.0.0.0";
  } else if (instance->wildcard != Instance::Wildcard::kNone) {
    host = "::";
  }
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return std::string(instance->https ? "https" : "http") + "://" + host + ":" + std::to_string(instance->port);
}

std::string PexoGetListenScope(PexoServerHandle handle) {
  std::shared_ptr<Instance> instance = Find(handle);
  if (!instance || instance->wildcard == Instance::Wildcard::kNone) return "";
  std::vector<std::string> addresses;
  std::string scope;
  switch (instance->wildcard) {
    case Instance::Wildcard::kIpv4:
      scope = "every IPv4 address of this machine";
      addresses = MachineAddresses(AF_INET);
      break;
    case Instance::Wildcard::kIpv6:
      scope = "every IPv6 address of this machine";
      addresses = MachineAddresses(AF_INET6);
      break;
    default: {
      scope = "every IPv6 and IPv4 address of this machine";
      addresses = MachineAddresses(AF_INET6);
      const std::vector<std::string> v4 = MachineAddresses(AF_INET);
      addresses.insert(addresses.end(), v4.begin(), v4.end());
      break;
    }
  }
  for (size_t i = 0; i < addresses.size(); ++i) scope += (i == 0 ? ", now " : ", ") + addresses[i];
  return scope;
}

std::string PexoGetServingText(PexoServerHandle handle, const std::string& path) {
  const std::string url = PexoGetListenUrl(handle);
  if (url.empty()) return "";
  const std::string scope = PexoGetListenScope(handle);
  return url + path + (scope.empty() ? "" : " (" + scope + ")");
}
