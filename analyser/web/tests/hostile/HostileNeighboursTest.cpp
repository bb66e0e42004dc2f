// The service program itself beside clients that try to keep it from its
// other clients, every kind at once (tests/support/HostileNeighbours.h):
// a page and a small POST whose body comes after its head are answered
// within a few seconds, not after the 10 s that the hostile requests may
// take. Over HTTP, and over HTTPS with logins (the page client logs in, the
// hostile ones do not); the server's resident memory before, at the peak
// and after.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "tests/support/DbFixture.h"
#include "tests/support/HostileNeighbours.h"
#include "tests/support/RawClient.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TestEnv.h"

namespace {

using kzr::test::DbFixture;
using kzr::test::NeighbourFigures;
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
    install.Registry().Rewrite(kzr::test::ReadFile(install.Registry().Path()) +
                               "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\n" + settings);
    const pid_t pid = install.Start();
    ASSERT_GT(pid, 0);
    // Ended however the test ends.
    struct Stop {
      pid_t pid;
      ~Stop() {
        if (pid > 0 && kill(pid, SIGTERM) == 0) kzr::test::WaitExit(pid, 60);
      }
    } stop{pid};
    ASSERT_TRUE(kzr::test::WaitFor([&] { return install.Log().find("Listening on ") != std::string::npos; }, 60))
        << install.Log();
    NeighbourTarget target;
    target.port = install.HttpPort();
    target.tls = tls;
    target.page = "/KZR/1.gif";
    target.post = "/KZR/IsDeviceActive?device_key=1";
    target.credentials = credentials;
    // Generous for a busy machine: held up by the hostile clients, they
    // would wait for their 10 s.
    const NeighbourFigures figures =
        RunBesideHostileNeighbours(target, pid, std::chrono::seconds(12), std::chrono::milliseconds(5000));
    std::printf("%s", Describe(figures).c_str());
    EXPECT_TRUE(figures.failures.empty()) << Describe(figures);
    EXPECT_GT(figures.pages, 5);
    EXPECT_GT(figures.posts, 5);
    // Loose: the gate holds at most 73 MiB of buffers (README); a
    // sanitizer build keeps freed memory a while and adds its own.
    EXPECT_LT(figures.residentPeak, figures.residentBefore + 1024 * 1024) << Describe(figures);
    ::testing::Test::RecordProperty("slowest_page_ms", static_cast<int>(figures.slowestPage.count()));
    ::testing::Test::RecordProperty("slowest_post_ms", static_cast<int>(figures.slowestPost.count()));
    ::testing::Test::RecordProperty("resident_peak_kib", static_cast<int>(figures.residentPeak));
    // It still stops in order.
    stop.pid = 0;
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(kzr::test::WaitExit(pid, 60), 0) << install.Log();
  }

  static std::unique_ptr<DbFixture> s_db;
};
std::unique_ptr<DbFixture> HostileNeighbours::s_db;

TEST_F(HostileNeighbours, TheServiceOverHttp) { Run("", false, ""); }

TEST_F(HostileNeighbours, TheServiceOverHttpsWithLogins) {
  const kzr::test::TempDir keys("kzr-hostile-keys");
  ASSERT_TRUE(kzr::test::MakeCertificate(keys));
  ASSERT_EQ(std::system(
                ("printf 'admin:%s\\n' \"$(openssl passwd -6 -salt kzrsalt secret)\" > " + keys.File("users")).c_str()),
            0);
  Run("HttpsCertificate=" + keys.File("cert.pem") + "\nHttpsKey=" + keys.File("key.pem") +
          "\nHttpPasswordFile=" + keys.File("users") + "\n",
      true, "admin:secret");
}

}  // namespace
