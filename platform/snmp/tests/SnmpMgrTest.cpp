/*
 * Exercises the manager functions through their public interface. The tests of identifier texts,
 * refused addresses and list handling need no agent, while the others talk to a shared SNMP
 * simulator. The parameterised tests run once for each protocol version with the same
 * expectations, which checks that callers cannot tell the versions apart by the results. Their
 * fixture opens a session before each test and closes it afterwards, and its Send helper turns
 * texts into bindings and makes the request.
 */
#include "platform/snmp/SnmpMgr.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/SnmpSimulator.h"

namespace {

using namespace kzr::snmp;

// The two large numbers lie on either side of the 32-bit limit: 4294967295 is accepted and
// 4294967296 is not. The identifier is compared only for accepted texts.
TEST(SnmpMgrStrToOidTest, AcceptsOnlyDottedNumbers) {
  struct Case {
    std::string text;
    bool ok;
    std::vector<uint32_t> ids;
  } cases[] = {
      {".1.3.6.1.2.1.1.3.0", true, {1, 3, 6, 1, 2, 1, 1, 3, 0}},
      {"1.3.6.1", true, {1, 3, 6, 1}},
      {".1.4294967295", true, {1, 4294967295u}},
      {".1.4294967296", false, {}},
      {"", false, {}},
      {".", false, {}},
      {"1", false, {}},
      {"1..3", false, {}},
      {"1.3.", false, {}},
      {"1.3a", false, {}},
      {"system.sysName.0", false, {}},
      {" 1.3", false, {}},
      {"1.-3", false, {}},
  };
  for (const Case& c : cases) {
    AsnObjectIdentifier oid;
    EXPECT_EQ(SnmpMgrStrToOid(c.text, &oid), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(oid.ids, c.ids) << c.text;
    }
  }
  // One number and 127 times ".1" make 128 sub-identifiers, the most allowed; one more must fail.
  std::string longest = "1";
  for (int i = 1; i < 128; ++i) longest += ".1";
  AsnObjectIdentifier oid;
  EXPECT_TRUE(SnmpMgrStrToOid(longest, &oid));
  EXPECT_FALSE(SnmpMgrStrToOid(longest + ".1", &oid));
}

// The ports 0 and 65536 lie just outside the valid range, and the "unix:" and "tcp:" entries check
// that a transport prefix is not honoured. These addresses are refused while being parsed, before
// a session is made.
TEST(SnmpMgrOpenTest, RefusesAddressesThatAreNotHostAndPort) {
  for (const std::string agent : {"", "host name", "127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:", "unix:/tmp/s",
                                  "tcp:127.0.0.1:161", "[::1", "[]:161", "[::1]x", "127.0.0.1:16a"}) {
    // Cleared for each address, so that a non-zero value afterwards must come from this call.
    errno = 0;
    EXPECT_EQ(SnmpMgrOpenVersion(agent, "public", 100, 0, SnmpVersion::kV1), nullptr) << agent;
    EXPECT_NE(errno, 0) << agent;
  }
  EXPECT_FALSE(SnmpMgrClose(nullptr));
}

TEST(SnmpMgrUtilTest, ReAllocAndFree) {
  SnmpVarBindList list;
  ASSERT_TRUE(SnmpUtilMemReAlloc(&list, 3));
  EXPECT_EQ(list.list.size(), 3u);
  // The last of the new bindings shows that growing the list leaves NULL-typed values.
  EXPECT_EQ(list.list[2].value.asnType, kAsnNull);
  SnmpUtilVarBindListFree(&list);
  EXPECT_TRUE(list.list.empty());
}

// Holds one open session per test, using the version given as the test parameter.
class SnmpMgrRequestTest : public ::testing::TestWithParam<SnmpVersion> {
 protected:
  void SetUp() override {
    m_session = SnmpMgrOpenVersion(kzr::test::SnmpSimulator::Shared().Address(), "settable", 3000, 1, GetParam());
    ASSERT_NE(m_session, nullptr);
  }
  void TearDown() override {
    // TearDown runs even when the assertion in SetUp has failed, and the session is then null.
    if (m_session != nullptr) {
      EXPECT_TRUE(SnmpMgrClose(m_session));
    }
  }
  // Fills in names only, which is enough for GET and GET-NEXT; a SET needs values, so that test
  // builds its own list. False can mean a text that does not parse as well as a failed request.
  bool Send(uint8_t type, const std::vector<std::string>& oids, SnmpVarBindList* list, int32_t* status,
            int32_t* index) {
    // The list may still hold an earlier answer. Resizing keeps those bindings, and the loop then
    // overwrites their names.
    SnmpUtilMemReAlloc(list, static_cast<uint32_t>(oids.size()));
    for (size_t i = 0; i < oids.size(); ++i) {
      if (!SnmpMgrStrToOid(oids[i], &list->list[i].name)) return false;
    }
    return SnmpMgrRequest(m_session, type, list, status, index);
  }
  LPSNMP_MGR_SESSION m_session = nullptr;
};

TEST_P(SnmpMgrRequestTest, GetAndGetNextReturnTheBindings) {
  SnmpVarBindList list;
  int32_t status = -1;
  int32_t index = -1;
  // Asks for a string and an integer in one request, to check that order and types survive the
  // decoding.
  ASSERT_TRUE(Send(kPduGet, {".1.3.6.1.4.1.99999.2.1.1.10.1", ".1.3.6.1.4.1.99999.2.1.1.1.2"}, &list, &status, &index));
  EXPECT_EQ(status, kErrNoError);
  ASSERT_EQ(list.list.size(), 2u);
  EXPECT_EQ(list.list[0].value.asnType, kAsnOctetString);
  EXPECT_EQ(std::string(list.list[0].value.string.begin(), list.list[0].value.string.end()), "ten-1");
  EXPECT_EQ(list.list[1].value.asnType, kAsnInteger);
  EXPECT_EQ(list.list[1].value.number, 2);

  // The name stops at the column, without a row, so the next object in order is the one ending in
  // 10.1.
  ASSERT_TRUE(Send(kPduGetNext, {".1.3.6.1.4.1.99999.2.1.1.10"}, &list, &status, &index));
  EXPECT_EQ(status, kErrNoError);
  EXPECT_EQ(list.list[0].name.ids, (std::vector<uint32_t>{1, 3, 6, 1, 4, 1, 99999, 2, 1, 1, 10, 1}));
}

TEST_P(SnmpMgrRequestTest, MissingObjectAndEndOfAgentReadAsNoSuchName) {
  SnmpVarBindList list;
  int32_t status = -1;
  int32_t index = -1;
  // The first object exists and the second does not, so an index of 2 shows that positions count
  // from 1. A version-1 agent reports this itself; under version 2c it comes from the exception
  // value.
  ASSERT_TRUE(Send(kPduGet, {".1.3.6.1.4.1.99999.2.1.1.1.1", ".1.3.6.1.4.1.99999.9.0"}, &list, &status, &index));
  EXPECT_EQ(status, kErrNoSuchName);
  EXPECT_EQ(index, 2);
  // This name sorts after everything that starts with 1, so GET-NEXT runs off the end of the
  // agent's objects.
  ASSERT_TRUE(Send(kPduGetNext, {".2.0"}, &list, &status, &index));
  EXPECT_EQ(status, kErrNoSuchName);
  EXPECT_EQ(index, 1);
}

// One binding by reference answers as a list of one.
TEST_P(SnmpMgrRequestTest, OneBindingAnswersAsAListOfOne) {
  // The names are an existing object, a column without a row, a missing object and one past the
  // end. Comparing with the list request instead of fixed values makes the error answers count as
  // well.
  for (uint8_t type : {kPduGet, kPduGetNext}) {
    for (const char* text :
         {".1.3.6.1.4.1.99999.2.1.1.10.1", ".1.3.6.1.4.1.99999.2.1.1.10", ".1.3.6.1.4.1.99999.9.0", ".2.0"}) {
      SCOPED_TRACE(std::string(text) + (type == kPduGet ? " GET" : " GET-NEXT"));
      SnmpVarBindList list;
      int32_t status = -1, index = -1;
      ASSERT_TRUE(Send(type, {text}, &list, &status, &index));
      AsnObjectIdentifier name;
      ASSERT_TRUE(SnmpMgrStrToOid(text, &name));
      SnmpVarBind one;
      int32_t oneStatus = -1, oneIndex = -1;
      ASSERT_TRUE(SnmpMgrRequestOne(m_session, type, name, &one, &oneStatus, &oneIndex));
      EXPECT_EQ(oneStatus, status);
      EXPECT_EQ(oneIndex, index);
      ASSERT_EQ(list.list.size(), 1u);
      EXPECT_EQ(one.name.ids, list.list[0].name.ids);
      EXPECT_EQ(one.value.asnType, list.list[0].value.asnType);
      EXPECT_EQ(one.value.string, list.list[0].value.string);
      EXPECT_EQ(one.value.number, list.list[0].value.number);
    }
  }
  SnmpVarBind one;
  int32_t status = -1, index = -1;
  AsnObjectIdentifier name;
  ASSERT_TRUE(SnmpMgrStrToOid(".1.3.6.1.4.1.99999.1.2.0", &name));
  EXPECT_FALSE(SnmpMgrRequestOne(m_session, kPduSet, name, &one, &status, &index)) << "SET takes a list";
  // An empty identifier cannot be encoded, so the request fails before it is sent.
  EXPECT_FALSE(SnmpMgrRequestOne(m_session, kPduGet, AsnObjectIdentifier{}, &one, &status, &index));
}

TEST_P(SnmpMgrRequestTest, SetChangesAWritableObject) {
  SnmpVarBindList list;
  SnmpUtilMemReAlloc(&list, 1);
  ASSERT_TRUE(SnmpMgrStrToOid(".1.3.6.1.4.1.99999.1.2.0", &list.list[0].name));
  list.list[0].value.asnType = kAsnGauge32;
  // Above 2147483647, so a detour through a signed 32-bit number would show up.
  list.list[0].value.unsignedNumber = 4000000000u;
  int32_t status = -1;
  int32_t index = -1;
  ASSERT_TRUE(SnmpMgrRequest(m_session, kPduSet, &list, &status, &index));
  EXPECT_EQ(status, kErrNoError);
  // A fresh GET is needed, because the answer to the SET has already replaced the list and does
  // not prove what the agent stored.
  ASSERT_TRUE(Send(kPduGet, {".1.3.6.1.4.1.99999.1.2.0"}, &list, &status, &index));
  EXPECT_EQ(list.list[0].value.asnType, kAsnGauge32);
  EXPECT_EQ(list.list[0].value.unsignedNumber, 4000000000u);
}

TEST(SnmpMgrTimeoutTest, UnknownCommunityGetsNoAnswer) {
  LPSNMP_MGR_SESSION s =
      SnmpMgrOpenVersion(kzr::test::SnmpSimulator::Shared().Address(), "nosuchcommunity", 100, 1, SnmpVersion::kV1);
  // Opening succeeds even with a wrong community, since the agent is not asked until the first
  // request.
  ASSERT_NE(s, nullptr);
  SnmpVarBindList list;
  SnmpUtilMemReAlloc(&list, 1);
  ASSERT_TRUE(SnmpMgrStrToOid(".1.3.6.1.2.1.1.3.0", &list.list[0].name));
  int32_t status = -1;
  int32_t index = -1;
  errno = 0;
  EXPECT_FALSE(SnmpMgrRequest(s, kPduGet, &list, &status, &index));
  EXPECT_EQ(errno, ETIMEDOUT);
  // The binding asked for is still there, as a failed request must leave the list alone.
  EXPECT_EQ(list.list.size(), 1u);
  EXPECT_TRUE(SnmpMgrClose(s));
}

INSTANTIATE_TEST_SUITE_P(Versions, SnmpMgrRequestTest, ::testing::Values(SnmpVersion::kV1, SnmpVersion::kV2c),
                         [](const ::testing::TestParamInfo<SnmpVersion>& p) {
                           // Googletest needs a unique suffix of letters, digits or underscores
                           // for each parameter.
                           return p.param == SnmpVersion::kV1 ? std::string("v1") : std::string("v2c");
                         });

}  // namespace
