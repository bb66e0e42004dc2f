// The service program itself beside clients that try to keep it from its
// other clients, every kind at once (tests/support/HostileNeighbours.h):
// a page and a small POST whose body comes after its head are answered
// within a few seconds, not after the 10 s that the hostile requests may
// take. Over HTTP, and over HTTPS with logins (the page client logs in, the
// hostile ones do not); the server's resident memory before, at the peak
// and after, and the gate's own count of what it held, which the service
// says on standard error as it stops. And beside a crowd that asks for a
// large page, never reads and connects again as fast as it is let go,
// holding every connection the service takes: another address is answered
// as though the crowd were not there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/DbFixture.h"
#include "tests/support/HostileNeighbours.h"
#include "tests/support/RawClient.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TestEnv.h"

namespace {

using kzr::test::DbFixture;
using kzr::test::NeighbourTarget;
using kzr::test::ServiceInstallation;

class HostileNeighbours : public ::testing::Test {
 protected:
  // One for the process, whichever suites run (the driver manager keeps
  // what it read of the data sources): kept to its end.
  static void SetUpTestSuite() {
    if (s_db != nullptr) return;
    s_db = DbFixture::Create(kzr::test::Engine::kSqlite).release();
    ASSERT_EQ(s_db->LoadData("en"), "");
  }

  void SetUp() override { s_db->Activate(); }

  // The pages the clients ask for, and `settings` added.
  static void Prepare(ServiceInstallation& install, const std::string& settings) {
    kzr::test::WriteFile(install.Htm() + "/1.gif", kzr::test::ReadFile(kzr::test::SourceDir() + "/htm/1.gif"));
    // The largest page the service serves: the clients that never read ask for it.
    kzr::test::WriteFile(
        install.Htm() + "/chart.umd.min.js",
        kzr::test::ReadFile(kzr::test::SourceDir() + "/graph/node_modules/chart.js/dist/chart.umd.min.js"));
    // The pages' script, which a flood asks compressed.
    kzr::test::WriteFile(install.Htm() + "/common.js", kzr::test::ReadFile(kzr::test::SourceDir() + "/htm/common.js"));
    install.Registry().Rewrite(kzr::test::ReadFile(install.Registry().Path()) +
                               "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\n" + settings);
  }

  static NeighbourTarget Target(const ServiceInstallation& install, bool tls, const std::string& credentials) {
    NeighbourTarget target;
    target.port = install.HttpPort();
    target.tls = tls;
    target.page = "/KZR/1.gif";
    target.big = "/KZR/chart.umd.min.js";
    target.script = "/KZR/common.js";
    target.post = "/KZR/IsDeviceActive?device_key=1";
    target.credentials = credentials;
    return target;
  }

  // Stops the service once its clients have gone, which it still does in
  // order; what it wrote on standard error (`errors`).
  static std::string StopInOrder(const ServiceInstallation& install, pid_t pid, kzr::test::StopAtEnd& stop,
                                 const std::string& errors) {
    stop.Release();
    EXPECT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(kzr::test::WaitExit(pid, 60), 0) << install.Log();
    return kzr::test::ReadFile(errors);
  }

  // Starts the service with `settings` added, waits until it serves the
  // page, and runs the hostile clients beside the page client.
  void Run(const std::string& settings, bool tls, const std::string& credentials) {
    ServiceInstallation install;
    Prepare(install, settings);
    const std::string errors = install.Dir().File("stderr.txt");
    const pid_t pid = install.Start("", nullptr, errors);
    ASSERT_GT(pid, 0);
    kzr::test::StopAtEnd stop(pid);
    ASSERT_TRUE(kzr::test::WaitFor([&] { return install.Log().find("Listening on ") != std::string::npos; }, 60))
        << install.Log();
    kzr::test::ExpectAnsweredBesideHostileNeighbours(Target(install, tls, credentials), pid,
                                                     [&] { return StopInOrder(install, pid, stop, errors); });
  }

  // The service with `settings` added, started under a hard open-file
  // limit of `beyond` more than the least it starts with (which depends on
  // the machine's cores: LeastOpenFileLimit, a start refused) and stopped
  // at the end of `stop`'s scope, with the connections and the share of
  // one address it says it takes.
  struct UnderLimit {
    ServiceInstallation install;
    std::string errors = install.Dir().File("stderr.txt");
    std::optional<kzr::test::StopAtEnd> stop;
    pid_t pid = 0;
    size_t connections = 0;
    size_t share = 0;

    std::string StopInOrder() { return HostileNeighbours::StopInOrder(install, pid, *stop, errors); }
  };
  static void StartUnderLimit(UnderLimit& service, const std::string& settings, rlim_t beyond) {
    ServiceInstallation& install = service.install;
    Prepare(install, settings);
    const rlim_t least = kzr::test::LeastOpenFileLimit(install);
    ASSERT_GT(least, 0u);
    const rlim_t files = least + beyond;
    std::printf("under a hard open-file limit of %lu, %lu more than the least\n", static_cast<unsigned long>(files),
                static_cast<unsigned long>(beyond));
    install.SetOpenFileLimits(files, files);
    service.pid = install.Start("", nullptr, service.errors);
    ASSERT_GT(service.pid, 0);
    service.stop.emplace(service.pid);
    ASSERT_TRUE(kzr::test::WaitFor([&] { return install.Log().find("Open files: ") != std::string::npos; }, 60))
        << install.Log();
    ASSERT_TRUE(kzr::test::SaidSmallerGate(install.Log(), &service.connections, &service.share)) << install.Log();
  }

  static DbFixture* s_db;
};
DbFixture* HostileNeighbours::s_db = nullptr;

TEST_F(HostileNeighbours, TheServiceOverHttp) { Run("", false, ""); }

TEST_F(HostileNeighbours, TheServiceOverHttpsWithLogins) {
  const kzr::test::TempDir keys("kzr-hostile-keys");
  Run(kzr::test::HttpsWithLogins(keys), true, "admin:secret");
}

// The service under a hard open-file limit of `beyond` more than the least
// it starts with, which leaves its web server fewer connections (and one
// address a share of them alike), beside clients that ask for its largest
// page and never read, as many as `crowd` makes of the connections and the
// share it says it takes (addresses, and clients of each, from
// 127.0.<group>.x); over HTTPS without logins, so that the crowd is
// answered the page and holds its connections.
class BesideACrowd : public HostileNeighbours {
 protected:
  void Crowded(bool tls, rlim_t beyond, int group, const kzr::test::CrowdShape& crowd) {
    const kzr::test::TempDir keys("kzr-crowd-keys");
    std::string settings;
    if (tls) {
      ASSERT_TRUE(kzr::test::MakeCertificate(keys));
      settings = kzr::test::HttpsSettings(keys);
    }
    UnderLimit service;
    StartUnderLimit(service, settings, beyond);
    if (HasFatalFailure()) return;
    const auto [addresses, perAddress] = crowd(service.connections, service.share);
    kzr::test::ExpectAnsweredBesideUnreadingCrowd(Target(service.install, tls, ""), group, addresses, perAddress,
                                                  service.share, [&] { return service.StopInOrder(); });
  }
};

// Twice as many clients as the connections the service takes, each
// address within its share: together they hold every one of them. Under a
// hard limit of 280 more than the least (a gate of 109 connections, 13 of
// an address).
TEST_F(BesideACrowd, ANewcomerIsAnsweredOverHttp) { Crowded(false, 280, 21, kzr::test::TwiceTheGate); }

TEST_F(BesideACrowd, ANewcomerIsAnsweredOverHttps) { Crowded(true, 280, 21, kzr::test::TwiceTheGate); }

// Under a hard limit of 24 more than the least (a gate of 19 connections),
// clients of one address, 60 and more than the connections taken, hold its
// share, a small part of them, and no more.
TEST_F(BesideACrowd, OneAddressHoldsASmallPartOfASmallGate) {
  Crowded(false, 24, 22, kzr::test::OneAddressPastTheGate);
}

// Under the least hard limit the service starts with, and 128 and 384 more
// (a gate of 8, 58 and 145 connections), with no other client, a browser's
// six connections at once are all answered: however small the gate, an
// address's share holds them.
TEST_F(HostileNeighbours, ABrowsersSixConnectionsAreAnsweredInASmallGate) {
  for (const rlim_t beyond : {0, 128, 384}) {
    SCOPED_TRACE(std::to_string(beyond) + " more than the least hard limit");
    UnderLimit service;
    StartUnderLimit(service, "", beyond);
    if (HasFatalFailure()) return;
    std::printf("%zu connections, %zu of one address\n", service.connections, service.share);
    kzr::test::ExpectABrowsersSixConnectionsAnswered(Target(service.install, false, ""));
    service.StopInOrder();
  }
}

}  // namespace
