#include "analyser/foundation/HostAgentVersion.h"

#include <gtest/gtest.h>

#include "analyser/foundation/SnmpSession.h"
#include "tests/support/SnmpSimulator.h"

using kzr::test::SnmpSimulator;

namespace {

constexpr const char* kName = ".1.3.6.1.4.1.232.11.2.7.2.1.4.";
constexpr const char* kVersion = ".1.3.6.1.4.1.232.11.2.7.2.1.8.";

class HostAgentVersionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every value the tests read, as the data file starts it.
    ASSERT_TRUE(Name(1, "svchost.exe"));
    ASSERT_TRUE(Name(2, "TvMgHost.exe"));
    ASSERT_TRUE(Name(3, "lsass.exe"));
    ASSERT_TRUE(Version(2, "6.30.0.0"));
    ASSERT_TRUE(Version(3, "6.31.0.0"));
    m_session.SetAgent(Sim().Address());
    m_session.SetCommunity("hostagent");
    ASSERT_TRUE(m_session.OpenSession());
  }
  static SnmpSimulator& Sim() { return SnmpSimulator::Shared(); }
  static bool Name(int row, const std::string& text) {
    return Sim().SetOctets("hostagent", kName + std::to_string(row), text);
  }
  static bool Version(int row, const std::string& text) {
    return Sim().SetOctets("hostagent", kVersion + std::to_string(row), text);
  }

  SnmpSession m_session;
};

}  // namespace

TEST_F(HostAgentVersionTest, FindsTheAgentRowAndReadsItsVersion) {
  HostAgentVersion v;
  ASSERT_TRUE(v.UpdateAgentVersion(m_session));
  EXPECT_EQ(v.m_sAgentRowOid, std::string(kName) + "2");
  EXPECT_EQ(v.m_sVersionOid, std::string(kVersion) + "2");
  EXPECT_EQ(v.GetVersionText(), "6.30.0.0");
  EXPECT_EQ(v.GetVersion(), 63000);

  // The row moves after an agent restart: walked again, new row remembered.
  ASSERT_TRUE(Name(2, "svchost.exe"));
  ASSERT_TRUE(Name(3, "TvMgHost.exe"));
  ASSERT_TRUE(Version(3, "6.30.0.0"));
  ASSERT_TRUE(v.UpdateAgentVersion(m_session));
  EXPECT_EQ(v.m_sVersionOid, std::string(kVersion) + "3");

  // An upgrade while the service runs: every later load fails, the first
  // version stays.
  ASSERT_TRUE(Version(3, "6.40.0.0"));
  EXPECT_FALSE(v.UpdateAgentVersion(m_session));
  EXPECT_EQ(v.GetVersionText(), "6.30.0.0");
  EXPECT_EQ(v.GetVersion(), 63000);
}

TEST_F(HostAgentVersionTest, NoRowOrABadVersionFails) {
  struct Case {
    const char* rowName;
    const char* version;
    int32_t number;
  } cases[] = {
      {"tvmghost.exe", "6.30.0.0", 0},   // differs in case only: no row
      {"TvMgHost.exe", "6.31.0.0a", 0},  // a letter after the digits
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Name(2, c.rowName));
    ASSERT_TRUE(Version(2, c.version));
    HostAgentVersion v;
    EXPECT_FALSE(v.UpdateAgentVersion(m_session)) << c.rowName << " " << c.version;
    EXPECT_EQ(v.GetVersion(), c.number);
  }
}

TEST_F(HostAgentVersionTest, SilentAgentFails) {
  SnmpSession::SetOpenParameters(200, 0);
  SnmpSession silent;
  silent.SetAgent(Sim().Address());
  silent.SetCommunity("nobody-here");
  ASSERT_TRUE(silent.OpenSession());
  HostAgentVersion v;
  EXPECT_FALSE(v.UpdateAgentVersion(silent));
  SnmpSession::ResetOpenParameters();
}

TEST(HostAgentVersionMinimums, ByOperatingSystemType) {
  struct Case {
    int32_t osType;
    int32_t version;
    bool ata, storage;
    const char* ataText;
    const char* storageText;
  } cases[] = {
      {15, 63000, true, true, "6.30.0.0", "6.20.0.0"},   {15, 6299, false, false, "6.30.0.0", "6.20.0.0"},
      {15, 62500, false, true, "6.30.0.0", "6.20.0.0"},  {17, 63100, true, true, "6.31.0.0", "6.31.0.0"},
      {17, 63099, false, false, "6.31.0.0", "6.31.0.0"}, {3, 61002, true, true, "6.10.0.2", "6.10.0.1"},
      {3, 61001, false, true, "6.10.0.2", "6.10.0.1"},   {0, 99999, false, false, "", ""},
  };
  for (const Case& c : cases) {
    HostAgentVersion v;
    v.SetOsType(c.osType);
    v.m_iVersion = c.version;
    EXPECT_EQ(v.MeetsStorageAgentMinimum(), c.ata) << c.osType << "/" << c.version;
    EXPECT_EQ(v.MeetsArrayAgentMinimum(), c.storage) << c.osType << "/" << c.version;
    EXPECT_EQ(v.m_sAtaRequiredVersion, c.ataText);
    EXPECT_EQ(v.m_sStorageRequiredVersion, c.storageText);
  }
}
