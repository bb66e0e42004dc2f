#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "analyser/engine/ServiceEntry.h"
#include "analyser/foundation/InstallFolder.h"
#include "analyser/foundation/Log.h"
#include "analyser/web/HttpFrontEnd.h"
#include "platform/instance/SingleInstance.h"

namespace {

// One service runs per installation: its lock belongs to the installation
// folder, where its log is, and is taken before anything is written there,
// so that a second start leaves the running service's log as it was. Held
// while the process lives. Null when there is no folder to hold it.
kzr::instance::SingleInstance* InstallationLock() {
  const std::string folder = GetInstallFolder();
  std::error_code error;
  if (folder == " " || !std::filesystem::is_directory(folder, error)) return nullptr;
  static kzr::instance::SingleInstance instance(kServiceName, folder);
  return &instance;
}

bool ClaimInstallation() {
  kzr::instance::SingleInstance* lock = InstallationLock();
  // No folder to hold the lock: the start is refused further on, saying why.
  if (lock == nullptr) return true;
  kzr::instance::SingleInstance& instance = *lock;
  const std::string folder = GetInstallFolder();
  switch (instance.Acquire()) {
    case kzr::instance::SingleInstance::kAcquired:
      static_cast<void>(instance.Describe("process " + std::to_string(getpid())));  // a description only
      return true;
    case kzr::instance::SingleInstance::kHeldElsewhere: {
      const std::string holder = instance.Holder();
      std::fprintf(stderr,
                   "KZR: the service of the installation folder %s is running already%s; stop it first (this start "
                   "ends and has written nothing into its log)\n",
                   LogSafeText(folder).c_str(), holder.empty() ? "" : (" as " + holder).c_str());
      return false;
    }
    case kzr::instance::SingleInstance::kFailed: break;
  }
  std::fprintf(stderr, "KZR: %s\n", instance.FailureText(kzr::Language::kEnglish).c_str());
  return false;
}

// Whether the service of the installation runs in another process, which
// then holds the lock; the uninstall command asks, to leave its log alone.
bool InstallationServiceRuns(std::string* holder) {
  kzr::instance::SingleInstance* lock = InstallationLock();
  if (lock == nullptr || lock->Acquire() != kzr::instance::SingleInstance::kHeldElsewhere) return false;
  *holder = lock->Holder();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  return ServiceProgramMain(
      argc, argv, ServiceBody{&RunHttpServer, &SignalHttpShutdown, &ClaimInstallation, &InstallationServiceRuns});
}
