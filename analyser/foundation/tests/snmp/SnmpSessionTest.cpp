/*
 * Runs SnmpSession against the program's shared simulator: single reads, next-object reads, column
 * walks, and the opening, refusal and closing of sessions. The parameterised fixture writes the
 * SNMP version into the shared settings file before it opens its session and puts version 1 back
 * afterwards, so the plain tests do not inherit 2c. Untyped reads show failure as a kNone value,
 * while typed getters throw CKZRException, whose kind KindOf turns into a number to compare.
 * LastRequestAnswered is what tells a missing object from an agent that stayed silent.
 */
#include "analyser/foundation/SnmpSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/tests/snmp/SnmpTestEnv.h"

namespace {

using snmptest::OpenSession;
using snmptest::Simulator;

// Gives -1 when f returns normally, because 0 is a real kind (a refused open). Only CKZRException
// is caught; another exception type passes through and fails the test.
int KindOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const CKZRException& e) {
    return e.Kind();
  }
  return -1;
}

// The log is shared by the whole program, so a test that expects it empty has to clear it first.
std::string LogText() { return kzr::test::ReadFile(snmptest::InstallDir() + "/VDXLog.txt"); }

// Every test runs once with SNMPv1 and once with v2c: both must read alike.
class SnmpSessionTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // The version goes in before the session opens, so the settings file already names it at that
    // point.
    snmptest::UseSnmpVersion(GetParam());
    m_session = OpenSession("testsrv");
  }
  // Puts back the version the environment starts with, since the settings file outlives this test.
  void TearDown() override { snmptest::UseSnmpVersion("1"); }
  std::unique_ptr<SnmpSession> m_session;
};

TEST_P(SnmpSessionTest, GetReadsEachTypeOfObject) {
  SnmpSession& s = *m_session;
  EXPECT_EQ(s.SNMPGetString(".1.3.6.1.2.1.1.5.0"), "testsrv");
  EXPECT_EQ(s.SNMPGetString("1.3.6.1.2.1.1.5.0"), "testsrv");  // leading dot optional
  // The same object read two ways: as text it has 8 characters, as raw bytes 10, so the text
  // getter drops two trailing ones and the byte getter keeps them.
  EXPECT_EQ(s.SNMPGetString(".1.3.6.1.4.1.232.11.2.2.2.0"), "5.2.3790");
  EXPECT_EQ(s.SNMPGetIpAddress(".1.3.6.1.4.1.232.11.2.2.2.0").size(), 10u);  // untrimmed
  // The literal is split after \x89 because the next letter, d, is a hex digit and would otherwise
  // be taken into the escape.
  EXPECT_EQ(s.SNMPGetString(".1.3.6.1.4.1.232.11.2.2.3.0"),
            "Serveur \xC3\x89"
            "dition Entreprise \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");
  // A text that is no UTF-8 (Latin-1) is held as bytes and still reads as
  // a text, each stray byte one U+FFFD.
  EXPECT_EQ(s.SNMPGet(".1.3.6.1.2.1.1.6.0").GetType(), SnmpValue::kBytes);
  EXPECT_EQ(s.SNMPGetString(".1.3.6.1.2.1.1.6.0"), "M\xEF\xBF\xBDnchen, Rack 4");
  EXPECT_GT(s.SNMPGetTimeTicks(".1.3.6.1.2.1.1.3.0"), 100000u);
  EXPECT_EQ(s.SNMPGetInt(".1.3.6.1.2.1.2.2.1.3.1"), 6);

  // A Gauge32 above 2^31: negative as an int, right as unsigned.
  EXPECT_EQ(s.SNMPGetInt(".1.3.6.1.2.1.2.2.1.5.2"), static_cast<int32_t>(2500000000u));
  // The int form is the same 32 bits: 2500000000 - 4294967296 = -1794967296.
  EXPECT_EQ(s.SNMPGetUnsigned(".1.3.6.1.2.1.2.2.1.5.2"), 2500000000u);

  // Hardware addresses come back as six bytes, text or not.
  EXPECT_EQ(s.SNMPGetIpAddress(".1.3.6.1.2.1.2.2.1.6.1"), (UIntList{0x00, 0x50, 0x8B, 0x12, 0x34, 0x56}));
  // The bytes 2A 41 42 43 44 45 are all printable, so this address is classed as text, unlike the
  // previous one with its 00 byte. The byte getter must serve both classes.
  EXPECT_EQ(s.SNMPGet(".1.3.6.1.2.1.2.2.1.6.2").GetType(), SnmpValue::kOctetString);
  EXPECT_EQ(s.SNMPGetIpAddress(".1.3.6.1.2.1.2.2.1.6.2"), (UIntList{0x2A, 0x41, 0x42, 0x43, 0x44, 0x45}));

  // IP addresses: all-text bytes read as text too.
  EXPECT_EQ(s.SNMPGetIpAddress(".1.3.6.1.2.1.4.20.1.1.192.168.1.10"), (UIntList{192, 168, 1, 10}));
  EXPECT_EQ(s.SNMPGet(".1.3.6.1.2.1.4.20.1.1.192.168.1.10").GetType(), SnmpValue::kBytes);
  EXPECT_EQ(s.SNMPGetString(".1.3.6.1.2.1.4.20.1.1.10.32.65.66"), "\n AB");

  const SnmpValue got = s.SNMPGet(".1.3.6.1.2.1.1.5.0");
  EXPECT_EQ(got.GetOid().GetText(), ".1.3.6.1.2.1.1.5.0");
}

// A wrong type, a missing object and an identifier that cannot be parsed all end in kind 3, so a
// caller cannot tell them apart by the kind alone.
TEST_P(SnmpSessionTest, WrongTypeOrMissingObjectThrowsKind3FromTypedGetters) {
  SnmpSession& s = *m_session;
  struct Case {
    const char* what;
    std::function<void()> read;
  } cases[] = {
      {"string as int", [&] { s.SNMPGetInt(".1.3.6.1.2.1.1.5.0"); }},
      {"int as string", [&] { s.SNMPGetString(".1.3.6.1.2.1.2.2.1.3.1"); }},
      {"gauge as ticks", [&] { s.SNMPGetTimeTicks(".1.3.6.1.2.1.2.2.1.5.1"); }},
      {"int as bytes", [&] { s.SNMPGetIpAddress(".1.3.6.1.2.1.2.2.1.3.1"); }},
      {"missing as int", [&] { s.SNMPGetInt(".1.3.6.1.2.1.1.99.0"); }},
      {"missing as unsigned", [&] { s.SNMPGetUnsigned(".1.3.6.1.2.1.1.99.0"); }},
      {"text not an identifier", [&] { s.SNMPGetInt("system.sysName.0"); }},
      {"identifier too long",
       [&] { s.SNMPGetInt("." + std::string(60, '1') + ".1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1"); }},
  };
  for (const Case& c : cases) EXPECT_EQ(KindOf(c.read), 3) << c.what;
}

// SNMPv1 reports a missing object as an error in the reply, v2c as a special value in place of the
// object. Both have to come out as kNone, with the request counted as answered and no log line.
TEST_P(SnmpSessionTest, MissingObjectAndEndOfAgentGiveNothingAndLogNothing) {
  kzr::test::WriteFile(snmptest::InstallDir() + "/VDXLog.txt", "");
  SnmpSession& s = *m_session;
  EXPECT_EQ(s.SNMPGet(".1.3.6.1.2.1.1.99.0").GetType(), SnmpValue::kNone);
  EXPECT_TRUE(s.LastRequestAnswered()) << "a missing object is an answer";
  // Confirms that the fixture's rewrite of the settings took effect; otherwise both runs could
  // pass on the same version.
  EXPECT_EQ(kzr::snmp::SnmpMgrSettingsVersion(),
            GetParam() == "2c" ? kzr::snmp::SnmpVersion::kV2c : kzr::snmp::SnmpVersion::kV1);
  // .2.0 sorts after every object under .1, so a next-object request from there runs off the end
  // of the agent.
  EXPECT_EQ(s.SNMPGetValue(".2.0").GetType(), SnmpValue::kNone);
  EXPECT_TRUE(s.LastRequestAnswered());
  EXPECT_EQ(s.SNMPGetValue(".2.0").GetOid().GetText(), "");
  EXPECT_EQ(LogText(), "");
}

TEST_P(SnmpSessionTest, GetNextReturnsTheNextObjectWithItsIdentifier) {
  const SnmpValue v = m_session->SNMPGetValue(".1.3.6.1.2.1.2.2.1.2");
  ASSERT_EQ(v.GetType(), SnmpValue::kOctetString);
  EXPECT_EQ(v.AsString(), "Telvar Lanmere 82 Gigabit Server Adapter #1");
  const SnmpOid oid = v.GetOid();
  EXPECT_EQ(oid.GetText(), ".1.3.6.1.2.1.2.2.1.2.1");
  EXPECT_EQ(oid.Count(), 12);  // one longer than the column, with the leading 0
  // At counts from zero and the leading 0 takes the first place, so the row number is At(11), the
  // last of 12.
  EXPECT_EQ(oid.At(static_cast<uint32_t>(oid.Count() - 1)), 1u);
}

// An identifier parsed once serves every later request as its text would.
TEST_P(SnmpSessionTest, AnIdentifierParsedOnceReadsAsItsText) {
  SnmpSession& s = *m_session;
  const SnmpRequestOid name(".1.3.6.1.2.1.1.5.0");
  const SnmpRequestOid column("1.3.6.1.2.1.2.2.1.2");
  ASSERT_TRUE(name.IsValid());
  // Repeating the requests shows that sending one leaves the parsed identifier unchanged.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s.SNMPGetString(name), "testsrv");
    EXPECT_EQ(s.SNMPGet(name).GetOid().GetText(), ".1.3.6.1.2.1.1.5.0");
    EXPECT_EQ(s.SNMPGetValue(column).GetOid().GetText(), s.SNMPGetValue("1.3.6.1.2.1.2.2.1.2").GetOid().GetText());
  }
  // Stricter than SnmpOid, which reads "1..3" as 1, 0, 3: here an empty part, a lone number, a
  // name or no text at all makes the identifier invalid. A request with it gives kNone and does
  // not throw.
  for (const char* bad : {"", "system.sysName.0", ".1", "1..3"}) {
    const SnmpRequestOid oid(bad);
    EXPECT_FALSE(oid.IsValid()) << bad;
    EXPECT_EQ(oid.GetText(), bad);
    EXPECT_EQ(s.SNMPGet(oid).GetType(), SnmpValue::kNone) << bad;
  }
  // The dot makes the text one character longer than kMaxTextLength.
  EXPECT_FALSE(SnmpRequestOid("." + std::string(SnmpSession::kMaxTextLength, '1')).IsValid());
}

TEST_P(SnmpSessionTest, WalkColumnVisitsEveryRowOfTheColumn) {
  // Keyed by row number, so a row visited twice would overwrite its own entry and leave the map
  // smaller than the returned count.
  std::map<uint32_t, std::string> rows;
  const int32_t count = m_session->WalkColumn(".1.3.6.1.2.1.2.2.1.2", [&](const SnmpOid& oid, const SnmpValue& value) {
    rows[oid.At(static_cast<uint32_t>(oid.Count() - 1))] = value.AsString();
    return true;
  });
  // The shared server grows as device families add interfaces: its first
  // three rows are the ones this program relies on.
  EXPECT_EQ(count, static_cast<int32_t>(rows.size()));
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[1], "Telvar Lanmere 82 Gigabit Server Adapter #1");
  EXPECT_EQ(rows[2], "Telvar Lanmere 82 Gigabit Server Adapter #2");
  EXPECT_EQ(rows[3], "Software Loopback Interface 1");

  // IP-address indexes: the last four numbers.
  std::vector<std::string> addresses;
  m_session->WalkColumn(".1.3.6.1.2.1.4.20.1.2", [&](const SnmpOid& oid, const SnmpValue&) {
    const uint32_t n = static_cast<uint32_t>(oid.Count());
    addresses.push_back(std::to_string(oid.At(n - 4)) + "." + std::to_string(oid.At(n - 1)));
    return true;
  });
  for (const char* a : {"10.66", "127.1", "192.10"}) {
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), a), addresses.end()) << a;
  }

  // The visitor can stop early.
  int visited = 0;
  // The first call returns 1 < 2, true, and the second 2 < 2, false, which ends the walk. The row
  // that stopped it is still counted, hence 2.
  EXPECT_EQ(
      m_session->WalkColumn(".1.3.6.1.2.1.2.2.1.1", [&](const SnmpOid&, const SnmpValue&) { return ++visited < 2; }),
      2);
}

// As plain text, the column ending in .1.1 is also the beginning of .1.10 and .1.11, so a walk
// that compared only prefixes would run on into those columns.
TEST_P(SnmpSessionTest, WalkOfColumnOneDoesNotTakeColumnTen) {
  auto s = OpenSession("settable");
  std::vector<std::string> seen;
  const auto collect = [&](const SnmpOid& oid, const SnmpValue&) {
    seen.push_back(oid.GetText());
    return true;
  };
  EXPECT_EQ(s->WalkColumn(".1.3.6.1.4.1.99999.2.1.1.1", collect), 2);
  EXPECT_EQ(seen, (std::vector<std::string>{".1.3.6.1.4.1.99999.2.1.1.1.1", ".1.3.6.1.4.1.99999.2.1.1.1.2"}));
  seen.clear();
  // No object follows these rows, so the walk has to end on the agent's end and not on a row of
  // another column.
  EXPECT_EQ(s->WalkColumn("1.3.6.1.4.1.99999.2.1.1.11", collect), 1);  // last rows of the agent
  EXPECT_EQ(s->WalkColumn(".1.3.6.1.4.1.99999.2.1.1.5", collect), 0);  // an empty column
}

// The generator names the runs v1 and v2c, since gtest accepts only letters, digits and
// underscores in a test name.
INSTANTIATE_TEST_SUITE_P(Versions, SnmpSessionTest, ::testing::Values("1", "2c"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return "v" + p.param; });

// Text alone decides here, with no agent involved. The leading dot is optional and a trailing dot
// on the column is accepted, but the column is not under itself and an empty column holds nothing.
TEST(SnmpWalkRulesTest, UnderColumnNeedsTheColumnFollowedByADot) {
  struct Case {
    const char* column;
    const char* returned;
    bool under;
  } cases[] = {
      {".1.3.6.1.2.1.2.2.1.1", ".1.3.6.1.2.1.2.2.1.1.4", true},
      {".1.3.6.1.2.1.2.2.1.1", ".1.3.6.1.2.1.2.2.1.10.4", false},
      {".1.3.6.1.2.1.2.2.1.1", ".1.3.6.1.2.1.2.2.1.1", false},
      {"1.3.6.1.2.1.2.2.1.1", ".1.3.6.1.2.1.2.2.1.1.7.8", true},
      {".1.3.6.1.2.1.2.2.1.1.", ".1.3.6.1.2.1.2.2.1.1.7", true},
      {".1.3.6.1.2.1.2.2.1.1", ".1.3.6.1.2.1.2.2.1.2.1", false},
      {"", ".1.3", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SnmpSession::IsUnderColumn(c.column, c.returned), c.under) << c.column << " " << c.returned;
  }
  // Numbers are compared by value, part by part: 10 is above 9 although "10" sorts before "9" as
  // text. If one identifier begins with the whole of the other, the longer is greater; otherwise
  // the first differing number decides, so 2.5 is below 9.
  EXPECT_TRUE(SnmpSession::IsGreater(".1.3.6.1.10", ".1.3.6.1.9"));
  EXPECT_TRUE(SnmpSession::IsGreater(".1.3.6.1.9.1", "1.3.6.1.9"));
  EXPECT_FALSE(SnmpSession::IsGreater(".1.3.6.1.9", ".1.3.6.1.9"));
  EXPECT_FALSE(SnmpSession::IsGreater(".1.3.6.1.2.5", ".1.3.6.1.9"));
}

// Covers an empty address, illegal characters, a port above 65535, a missing port, transports
// other than UDP and an overlong text. The refusal carries a nonzero OsError and leaves the
// session closed, where closing again still succeeds.
TEST(SnmpSessionOpenTest, RefusedAgentAddressThrowsKind0) {
  for (const std::string& agent :
       {std::string(), std::string("bad host!"), std::string("127.0.0.1:70000"), std::string("127.0.0.1:"),
        std::string("unix:/tmp/agent"), std::string("tcp:127.0.0.1:161"), std::string(100, 'a')}) {
    SnmpSession s;
    s.SetAgent(agent);
    s.SetCommunity("testsrv");
    try {
      s.OpenSession();
      ADD_FAILURE() << "opened " << agent;
    } catch (const CKZRException& e) {
      EXPECT_EQ(e.Kind(), 0) << agent;
      EXPECT_NE(e.OsError(), 0u) << agent;
    }
    EXPECT_FALSE(s.IsOpen());
    EXPECT_TRUE(s.CloseSession());
  }
  SnmpSession s;
  // The address is good this time, so the 100-character community must be what causes the refusal.
  s.SetAgent(Simulator().Address());
  s.SetCommunity(std::string(100, 'c'));
  EXPECT_EQ(KindOf([&] { s.OpenSession(); }), 0);
}

TEST(SnmpSessionOpenTest, UnansweredRequestGivesNothingAndTypedGetterThrowsKind3) {
  // These parameters belong to the class, not to one session: they have to be set before
  // OpenSession and reset at the end, or later tests would open with them.
  SnmpSession::SetOpenParameters(200, 0);
  SnmpSession s;
  s.SetAgent(Simulator().Address());
  s.SetCommunity("nosuchcommunity");
  ASSERT_TRUE(s.OpenSession());
  EXPECT_EQ(s.SNMPGet(snmptest::kSysUpTime).GetType(), SnmpValue::kNone);
  EXPECT_FALSE(s.LastRequestAnswered());
  try {
    s.SNMPGetTimeTicks(snmptest::kSysUpTime);
    ADD_FAILURE() << "no exception";
  } catch (const CKZRException& e) {
    EXPECT_EQ(e.Kind(), 3);
    // Nothing failed in the operating system, so OsError is 0, unlike after a refused open.
    EXPECT_EQ(e.OsError(), 0u);
  }
  SnmpSession::ResetOpenParameters();
  EXPECT_TRUE(s.CloseSession());
}

TEST(SnmpSessionOpenTest, OpenCloseAndReopen) {
  SnmpSession s;
  EXPECT_TRUE(s.CloseSession());  // closed: nothing to do
  s.SetAgent(Simulator().Address());
  s.SetCommunity("testsrv");
  EXPECT_EQ(s.GetAgent(), Simulator().Address());
  EXPECT_TRUE(s.OpenSession());
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(s.OpenSession());  // still open: says so and opens anew
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "OpenSession() on open session\n");
  EXPECT_EQ(s.SNMPGetString(".1.3.6.1.2.1.1.5.0"), "testsrv");
  EXPECT_TRUE(s.CloseSession());
  EXPECT_FALSE(s.IsOpen());
  // A request on a closed session gives kNone and does not throw.
  EXPECT_EQ(s.SNMPGet(".1.3.6.1.2.1.1.5.0").GetType(), SnmpValue::kNone);  // closed
  EXPECT_TRUE(s.CloseSession());
}

TEST(SnmpSessionOpenTest, UnhandledTypeIsReportedOnStandardOutput) {
  auto s = OpenSession("testsrv");
  ::testing::internal::CaptureStdout();
  // This object holds an object identifier, ASN.1 tag 6, which SnmpValue does not take over; the
  // caller sees the same kNone as for a missing object.
  EXPECT_EQ(s->SNMPGet(".1.3.6.1.2.1.1.2.0").GetType(), SnmpValue::kNone);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Unhandled SNMP Type: 6\n");
}

}  // namespace

namespace {

// Each thread has a session of its own; none is shared. The threads only count matches in the
// atomic, and the check waits until all are joined: 4 threads times 25 reads makes 100.
TEST(SnmpSessionOpenTest, SessionsOfDifferentThreadsRunAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      SnmpSession s;
      s.SetAgent(Simulator().Address());
      s.SetCommunity("testsrv");
      s.OpenSession();
      for (int i = 0; i < 25; ++i) {
        if (s.SNMPGetString(".1.3.6.1.2.1.1.5.0") == "testsrv") ++good;
      }
      s.CloseSession();
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good.load(), 100);
}

}  // namespace
