// The service program itself beside clients that try to keep it from its
// other clients, every kind at once (tests/support/HostileNeighbours.h):
// a page and a small POST whose body comes after its head are answered
// within a few seconds, not after the 10 s that the hostile requests may
// take. Over HTTP, and over HTTPS with logins (the page client logs in, the
// hostile ones do not); the server's resident memory before, at the peak
// and after, and the gate's own count of what it held, which the service
// says on standard error as it stops.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>

#include "tests/support/DbFixture.h"
#include "tests/support/HostileNeighbours.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TestEnv.h"

namespace {

using kzr::test::DbFixture;
using kzr::test::NeighbourTarget;
using kzr::test::ServiceInstallation;

class HostileNeighbours : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_db = DbFixture::Create(kzr::test::Engine::kSqlite);
    ASSERT_EQ(s_db->LoadData("en"), "");
  }
  static void TearDownTestSuite() { s_db.reset(); }

  void SetUp() override { s_db->Activate(); }

  // Starts the service with `settings` added, waits until it serves the
  // page, and runs the hostile clients beside the page client.
  void Run(const std::string& settings, bool tls, const std::string& credentials) {
    ServiceInstallation install;
    kzr::test::WriteFile(install.Htm() + "/1.gif", kzr::test::ReadFile(kzr::test::SourceDir() + "/htm/1.gif"));
    // The largest page the service serves: the clients that never read ask for it.
    kzr::test::WriteFile(
        install.Htm() + "/chart.umd.min.js",
        kzr::test::ReadFile(kzr::test::SourceDir() + "/graph/node_modules/chart.js/dist/chart.umd.min.js"));
    // The pages' script, which a flood asks compressed.
    kzr::test::WriteFile(install.Htm() + "/common.js", kzr::test::ReadFile(kzr::test::SourceDir() + "/htm/common.js"));
    install.Registry().Rewrite(kzr::test::ReadFile(install.Registry().Path()) +
                               "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\n" + settings);
    const std::string errors = install.Dir().File("stderr.txt");
    const pid_t pid = install.Start("", nullptr, errors);
    ASSERT_GT(pid, 0);
    kzr::test::StopAtEnd stop(pid);
    ASSERT_TRUE(kzr::test::WaitFor([&] { return install.Log().find("Listening on ") != std::string::npos; }, 60))
        << install.Log();
    NeighbourTarget target;
    target.port = install.HttpPort();
    target.tls = tls;
    target.page = "/KZR/1.gif";
    target.big = "/KZR/chart.umd.min.js";
    target.script = "/KZR/common.js";
    target.post = "/KZR/IsDeviceActive?device_key=1";
    target.credentials = credentials;
    kzr::test::ExpectAnsweredBesideHostileNeighbours(target, pid, [&] {
      // It still stops in order.
      stop.Release();
      EXPECT_EQ(kill(pid, SIGTERM), 0);
      EXPECT_EQ(kzr::test::WaitExit(pid, 60), 0) << install.Log();
      return kzr::test::ReadFile(errors);
    });
  }

  static std::unique_ptr<DbFixture> s_db;
};
std::unique_ptr<DbFixture> HostileNeighbours::s_db;

TEST_F(HostileNeighbours, TheServiceOverHttp) { Run("", false, ""); }

TEST_F(HostileNeighbours, TheServiceOverHttpsWithLogins) {
  const kzr::test::TempDir keys("kzr-hostile-keys");
  Run(kzr::test::HttpsWithLogins(keys), true, "admin:secret");
}

}  // namespace
