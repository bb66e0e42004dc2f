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
// while the process lives.
bool ClaimInstallation() {
  const std::string folder = GetInstallFolder();
  std::error_code error;
  // No folder to hold the lock: the start is refused further on, saying why.
  if (folder == " " || !std::filesystem::is_directory(folder, error)) return true;
  static kzr::instance::SingleInstance instance(kServiceName, folder);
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

}  // namespace

int main(int argc, char** argv) {
  return ServiceProgramMain(argc, argv, ServiceBody{&RunHttpServer, &SignalHttpShutdown, &ClaimInstallation});
}
