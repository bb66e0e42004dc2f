// Settings that the server cannot use stop its start, and the refusal names
// what is wrong, the setting, its default, its section and the settings file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pexo/PexoServer.h"
#include "tests/support/HostileNeighbours.h"
#include "tests/support/TestEnv.h"

namespace {

using kzr::test::ScopedRegistry;
using kzr::test::TempDir;

// Tries to start the server with settings it must refuse and compares the whole text of the
// refusal, not just parts of it. Each row holds the settings to write and the pieces of the
// message they should give; one loop writes them under this section, starts the server and joins
// the pieces. The section heads the written settings and appears again in the expected text, so
// both change together.
const std::string kSection = "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]";

// The pieces join into one sentence. For HttpPort=abc: "HttpPort=abc is not a port (a number from
// 1 to 65535); the port is the setting HttpPort (2381 when not set) under", then the section, "in"
// and the path of the settings file.
struct Refusal {
  std::string settings;
  PexoPortChoice choice;
  std::string what;   // what is wrong
  std::string thing;  // what the setting is: "the port is the setting ..."
  // Starts with "setting" or "settings", as the join adds only "the" before it.
  std::string names;
  std::string unset;  // the default; "" for none
};

TEST(StartupSettingsTest, ARefusedSettingSaysWhereItLives) {
  const TempDir dir("kzr-pexo-settings");
  const std::string guarded = kzr::test::HttpsWithLogins(dir);
  kzr::test::WriteFile(dir.File("nobody"), "");
  kzr::test::WriteFile(dir.File("garbage.pem"), "no certificate\n");
  std::vector<Refusal> cases;
  // The last value starts with a valid port: a parser that stopped at the first letter would
  // accept 24381.
  for (const char* bad : {"abc", "70000", "0", "-1", "24381x"}) {
    cases.push_back({std::string("HttpPort=") + bad, kPexoPortHttp,
                     std::string("HttpPort=") + bad + " is not a port (a number from 1 to 65535)", "the port is",
                     "setting HttpPort", "2381"});
    cases.push_back({std::string("PlaybackHttpPort=") + bad, kPexoPortPlayback,
                     std::string("PlaybackHttpPort=") + bad + " is not a port (a number from 1 to 65535)",
                     "the port is", "setting PlaybackHttpPort", "2382"});
  }
  for (const char* bad : {"0", "abc", "70000"}) {
    cases.push_back({std::string("HttpConnectionsPerAddress=") + bad, kPexoPortAnyFree,
                     std::string("HttpConnectionsPerAddress=") + bad + " is not a number from 1 to 65535",
                     "the connections of one client address are", "setting HttpConnectionsPerAddress", "64"});
  }
  // Texts for system errors come from strerror, as their wording depends on the platform.
  const std::vector<Refusal> more = {
      {"HttpPasswordFile=" + dir.File("missing"), kPexoPortAnyFree,
       "cannot read the password file " + dir.File("missing") + ": " + std::strerror(ENOENT), "the password file is",
       "setting HttpPasswordFile", "no logins"},
      {"HttpPasswordFile=" + dir.File("nobody"), kPexoPortAnyFree,
       "the password file " + dir.File("nobody") + " names no user", "the password file is", "setting HttpPasswordFile",
       "no logins"},
      {"HttpsCertificate=" + dir.File("cert.pem"), kPexoPortAnyFree,
       "HttpsCertificate is set without HttpsKey: HTTPS needs both", "the key is", "setting HttpsKey", "HTTP"},
      {"HttpsKey=" + dir.File("key.pem"), kPexoPortAnyFree,
       "HttpsKey is set without HttpsCertificate: HTTPS needs both", "the certificate is", "setting HttpsCertificate",
       "HTTP"},
      {"HttpsCertificate=" + dir.File("none.pem") + "\nHttpsKey=" + dir.File("key.pem"), kPexoPortAnyFree,
       "cannot read the certificate " + dir.File("none.pem") + ": " + std::strerror(ENOENT), "the certificate is",
       "setting HttpsCertificate", "HTTP"},
      {"HttpsCertificate=" + dir.File("cert.pem") + "\nHttpsKey=" + dir.File("none.pem"), kPexoPortAnyFree,
       "cannot read the key " + dir.File("none.pem") + ": " + std::strerror(ENOENT), "the key is", "setting HttpsKey",
       "HTTP"},
      {"HttpsCertificate=" + dir.File("garbage.pem") + "\nHttpsKey=" + dir.File("key.pem"), kPexoPortAnyFree,
       "the certificate " + dir.File("garbage.pem") + " and the key " + dir.File("key.pem") +
           " cannot be loaded (a PEM certificate and its own PEM key)",
       "the certificate and its key are", "settings HttpsCertificate and HttpsKey", "HTTP"},
      {"HttpAddress=0.0.0.0", kPexoPortHttp,
       "refusing to listen on 0.0.0.0: an address other than loopback needs HTTPS (HttpsCertificate and HttpsKey) "
       "and logins (HttpPasswordFile)",
       "the address is", "setting HttpAddress", "127.0.0.1"},
      // An address of no interface of this machine (a documentation address).
      {"HttpAddress=192.0.2.77\n" + guarded, kPexoPortHttp,
       std::string("cannot listen on 192.0.2.77: it is no address of this machine (") + std::strerror(EADDRNOTAVAIL) +
           ")",
       "the address is", "setting HttpAddress", "127.0.0.1"},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.settings);
    // Made anew for each row and before the start, so that a row's settings do not mix with those
    // of the row before.
    ScopedRegistry registry(kSection + "\n" + c.settings + "\n");
    PexoStartupBlock block{};
    block.cbSize = 1579;
    block.dwPortChoice = c.choice;
    // Not 0 beforehand, so the check below proves that a failed start clears the handle.
    PexoServerHandle handle = 1;
    EXPECT_FALSE(PexoStartupHTTPServer(&block, &handle));
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(PexoGetStartupError(), c.what + "; " + c.thing + " the " + c.names +
                                         (c.unset.empty() ? "" : " (" + c.unset + " when not set)") + " under " +
                                         kSection + " in " + registry.Path());
    // A failed EXPECT does not end the loop, so a server that started after all is stopped here
    // before the next row.
    if (handle != 0) PexoShutdownHTTPServer(handle);
  }
}

}  // namespace
