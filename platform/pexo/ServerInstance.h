#pragma once
// One running server: the library's server behind its gate, where it
// listens, and what its requests read (the extensions, their tags and the
// home page), replaced as a whole when one of them changes.
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pexo/GuardedServer.h"
#include "platform/pexo/Logins.h"
#include "platform/pexo/OpenFileLimit.h"
#include "platform/pexo/PexoServer.h"

namespace kzr::pexo {

struct Extension {
  std::string prefix;  // "/KZR", no trailing "/"; "" for the root
  std::filesystem::path pageFolder;
  PexoHttpExtensionProcFn proc = nullptr;
  PexoTerminateExtensionFn terminate = nullptr;
};

struct Tag {
  std::string name;
  PexoTagHandler handler;
};

// What requests read; replaced as a whole when an extension, a tag table or
// the home page arrives, so that a request works on one consistent
// snapshot.
struct Config {
  std::vector<Extension> extensions;
  std::map<std::string, std::vector<Tag>> tags;  // by lower-case prefix
  std::string homePage;                          // "/KZR/AdminHome.htm"; "" for none
};

struct Instance {
  std::unique_ptr<httplib::Server> server;
  GuardedListener* guard = nullptr;  // the server's
  std::shared_ptr<Logins> logins;    // its requests' (null without a password file)
  OpenFilePlan files;                // the descriptors it planned at its start
  std::string keptFor;               // what the descriptors beside its own are kept for
  std::string address;
  int port = 0;
  bool https = false;
  // Which addresses a wildcard bind covers; kNone for one address.
  enum class Wildcard { kNone, kIpv4, kIpv6, kIpv6AndIpv4 } wildcard = Wildcard::kNone;
  // Origins other than the server's own that may send state-changing
  // requests ("http://host:port", lower case).
  std::vector<std::string> allowedOrigins;

  std::mutex configMutex;
  std::shared_ptr<const Config> config = std::make_shared<Config>();

  std::mutex stateMutex;
  std::condition_variable stateChanged;
  bool shutdownSignalled = false;
  std::atomic<bool> listenerEnded{false};

  Instance() = default;
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  // A server still running when the process ends is stopped here, before
  // what its requests read goes.
  ~Instance() {
    if (guard != nullptr) guard->Close();
  }

  std::shared_ptr<const Config> Snapshot() {
    std::lock_guard<std::mutex> lock(configMutex);
    return config;
  }

  void Signal() {
    {
      std::lock_guard<std::mutex> lock(stateMutex);
      shutdownSignalled = true;
    }
    stateChanged.notify_all();
  }
};

}  // namespace kzr::pexo
