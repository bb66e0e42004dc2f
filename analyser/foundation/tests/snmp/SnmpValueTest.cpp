/*
 * Checks SnmpOid and SnmpValue without an agent. The tests fill an AsnAny by hand, as a reply
 * would, pass it to FromVarBind and then try the typed getters on the result. The stored type
 * decides which getters answer and which throw kind 3, and KindOf makes that outcome a number.
 */
#include "analyser/foundation/SnmpValue.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

#include "analyser/foundation/KZRException.h"
#include "platform/snmp/SnmpMgr.h"

namespace {

using kzr::snmp::AsnAny;

// Returns -1 when nothing was thrown. The unnamed namespace lets another test file keep a helper
// of the same name.
int KindOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const CKZRException& e) {
    return e.Kind();
  }
  return -1;
}

AsnAny Octets(uint8_t type, const std::vector<uint8_t>& bytes) {
  AsnAny any;
  any.asnType = type;
  any.string = bytes;
  return any;
}

// A leading dot yields a first number 0 and an empty part in the middle also reads as 0, while a
// trailing dot adds nothing. Too large a number stops at 4294967295, and -1 gives that value too.
// Leading blanks are skipped and a part ends at its first non-digit, so " 7x" is 7. GetText keeps
// the text exactly as given.
TEST(SnmpOidTest, ParsesDottedTexts) {
  struct Case {
    const char* text;
    std::vector<uint32_t> numbers;
  } cases[] = {
      {".1.3.6.1.2.1.1.3.0", {0, 1, 3, 6, 1, 2, 1, 1, 3, 0}},
      {"1..3", {1, 0, 3}},
      {"1.3.", {1, 3}},
      {"", {}},
      {"4294967295.4294967296.-1", {4294967295u, 4294967295u, 4294967295u}},
      {" 7x.12", {7, 12}},
  };
  for (const Case& c : cases) {
    SnmpOid oid(c.text);
    EXPECT_EQ(oid.GetText(), c.text);
    EXPECT_EQ(oid.Numbers(), UIntList(c.numbers)) << c.text;
    EXPECT_EQ(oid.Count(), static_cast<int32_t>(c.numbers.size()));
  }
  SnmpOid oid(".1.3.6");
  // The numbers are 0, 1, 3, 6, so index 3 is the last and 4 throws.
  EXPECT_EQ(oid.At(3), 6u);
  EXPECT_THROW(oid.At(4), std::out_of_range);
  EXPECT_THROW(SnmpOid().At(0), std::out_of_range);
}

// The agent's numbers come without the leading 0 that a parsed dotted text has, so FromReturned
// has to supply it for both to compare equal. An empty list stays empty and gets no 0.
TEST(SnmpOidTest, AReturnedIdentifierReadsAsItsDottedText) {
  for (const UIntList& ids : {UIntList{1, 3, 6, 1, 2, 1, 1, 3, 0}, UIntList{4294967295u, 0}, UIntList{}}) {
    const SnmpOid returned = SnmpOid::FromReturned(ids);
    std::string text;
    for (uint32_t id : ids) text += "." + std::to_string(id);
    const SnmpOid parsed(text);
    EXPECT_EQ(returned.GetText(), parsed.GetText());
    EXPECT_EQ(returned.Numbers(), parsed.Numbers()) << text;
  }
}

TEST(SnmpValueTest, ConvertsEachAsnType) {
  SnmpValue v;
  AsnAny any;
  any.asnType = kzr::snmp::kAsnInteger;
  any.number = -5;
  ASSERT_TRUE(SnmpValue::FromVarBind(any, v));
  EXPECT_EQ(v.GetType(), SnmpValue::kInteger);
  EXPECT_EQ(v.AsInteger(), -5);
  // The same bits read as unsigned: 4294967296 - 5 = 4294967291.
  EXPECT_EQ(v.AsUnsigned(), 0xFFFFFFFBu);
  EXPECT_EQ(KindOf([&] { v.AsTimeTicks(); }), 3);
  EXPECT_EQ(KindOf([&] { v.AsIpAddress(); }), 3);
  EXPECT_EQ(KindOf([&] { v.AsString(); }), 3);

  struct NumberCase {
    uint8_t asn;
    int32_t type;
  } numbers[] = {{kzr::snmp::kAsnCounter32, SnmpValue::kCounter},
                 {kzr::snmp::kAsnGauge32, SnmpValue::kGauge},
                 {kzr::snmp::kAsnTimeTicks, SnmpValue::kTimeTicks}};
  for (const NumberCase& c : numbers) {
    // Starts from a fresh AsnAny so that no field of the previous case carries over.
    any = AsnAny{};
    any.asnType = c.asn;
    any.unsignedNumber = 3000000000u;
    ASSERT_TRUE(SnmpValue::FromVarBind(any, v));
    EXPECT_EQ(v.GetType(), c.type);
    // 3000000000 - 4294967296 = -1294967296.
    EXPECT_EQ(v.AsInteger(), static_cast<int32_t>(3000000000u));  // negative, same bits
    EXPECT_EQ(v.AsUnsigned(), 3000000000u);
    // An empty list, not an exception: the counting types differ here from kInteger, which throws.
    EXPECT_TRUE(v.AsIpAddress().empty());
    EXPECT_EQ(KindOf([&] { v.AsString(); }), 3);
    // Ticks are the strictest getter: counters and gauges hold the same kind of number and are
    // still refused.
    EXPECT_EQ(KindOf([&] { v.AsTimeTicks(); }), c.type == SnmpValue::kTimeTicks ? -1 : 3);
  }

  // Types the analyser does not handle, and NULL, give nothing.
  for (uint8_t asn :
       {kzr::snmp::kAsnNull, kzr::snmp::kAsnObjectIdentifier, kzr::snmp::kAsnCounter64, kzr::snmp::kAsnOpaque}) {
    any = AsnAny{};
    any.asnType = asn;
    ::testing::internal::CaptureStdout();
    // v still holds the previous case's value when the loop begins, so this also shows that a
    // refused type clears it to kNone.
    EXPECT_FALSE(SnmpValue::FromVarBind(any, v));
    // NULL is dropped silently, the others are named by tag number. std::to_string widens the
    // uint8_t to an int, so digits come out and not a character.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              asn == kzr::snmp::kAsnNull ? "" : "Unhandled SNMP Type: " + std::to_string(asn) + "\n");
    EXPECT_EQ(v.GetType(), SnmpValue::kNone);
    // The unary plus turns each lambda into a plain function pointer, giving the list the single
    // element type it needs.
    for (auto getter : {+[](const SnmpValue& x) { x.AsInteger(); }, +[](const SnmpValue& x) { x.AsUnsigned(); },
                        +[](const SnmpValue& x) { x.AsString(); }, +[](const SnmpValue& x) { x.AsIpAddress(); },
                        +[](const SnmpValue& x) { x.AsTimeTicks(); }}) {
      EXPECT_EQ(KindOf([&] { getter(v); }), 3);
    }
  }
}

// The rule's type, and the agent's text AsText makes of either type: a
// value held as bytes still reads as a text, control bytes kept, each byte
// that belongs to no UTF-8 character one U+FFFD, trailing white space gone.
TEST(SnmpValueTest, OctetRuleDecidesTextOrBytes) {
  const std::string bad = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    uint8_t asn;
    std::vector<uint8_t> bytes;
    int32_t type;
    // Texts containing a NUL are built with an explicit length, since a C string would end there.
    // Literals are split where a hex digit follows an escape, as in "\x12" and "4V".
    std::string text;  // AsText; AsString too for type 4
  } cases[] = {
      // An IP address whose bytes all read as text.
      {kzr::snmp::kAsnIpAddress, {10, 32, 65, 66}, SnmpValue::kOctetString, "\n AB"},
      {kzr::snmp::kAsnIpAddress, {192, 168, 1, 10}, SnmpValue::kBytes, bad + bad + "\x01"},
      {kzr::snmp::kAsnOctetString,
       {0x00, 0x50, 0x8B, 0x12, 0x34, 0x56},
       SnmpValue::kBytes,
       std::string("\0P", 2) + bad + "\x12" + "4V"},
      {kzr::snmp::kAsnOctetString, {}, SnmpValue::kOctetString, ""},
      {kzr::snmp::kAsnOctetString, {'a', 'b', 'c', ' ', ' '}, SnmpValue::kOctetString, "abc"},
      // UTF-8: two-, three- and four-byte sequences are text.
      {kzr::snmp::kAsnOctetString,
       {'C', 0xC3, 0xA9, ' ', 0xE2, 0x80, 0x94, 0xF0, 0x9F, 0x98, 0x80},
       SnmpValue::kOctetString,
       "C\xC3\xA9 \xE2\x80\x94\xF0\x9F\x98\x80"},
      // Latin-1, a lone continuation byte, a cut sequence, an overlong form,
      // a surrogate and a code point above U+10FFFF are bytes.
      {kzr::snmp::kAsnOctetString, {'M', 0xFC, 'n'}, SnmpValue::kBytes, "M" + bad + "n"},
      {kzr::snmp::kAsnOctetString, {0x80}, SnmpValue::kBytes, bad},
      {kzr::snmp::kAsnOctetString, {'a', 0xE2, 0x80}, SnmpValue::kBytes, "a" + bad + bad},
      {kzr::snmp::kAsnOctetString, {0xC0, 0xAF}, SnmpValue::kBytes, bad + bad},
      {kzr::snmp::kAsnOctetString, {0xED, 0xA0, 0x80}, SnmpValue::kBytes, bad + bad + bad},
      {kzr::snmp::kAsnOctetString, {0xF4, 0x90, 0x80, 0x80}, SnmpValue::kBytes, bad + bad + bad + bad},
      // Control bytes (DEL, ESC, BEL, NUL) are bytes, and stay in the text.
      {kzr::snmp::kAsnOctetString, {'a', 0x7F}, SnmpValue::kBytes, "a\x7F"},
      {kzr::snmp::kAsnOctetString, {'N', 'I', 'C', 0x1B, '[', '2', 'J'}, SnmpValue::kBytes, "NIC\x1B[2J"},
      {kzr::snmp::kAsnOctetString, {0x07, 'x', 0x00, 'y', ' ', '\t'}, SnmpValue::kBytes, std::string("\ax\0y", 4)},
      {kzr::snmp::kAsnOctetString, {'C', 0xC3, 0xA9, 0x1B}, SnmpValue::kBytes, "C\xC3\xA9\x1B"},
  };
  for (const Case& c : cases) {
    SnmpValue v;
    EXPECT_TRUE(SnmpValue::FromVarBind(Octets(c.asn, c.bytes), v));
    ASSERT_EQ(v.GetType(), c.type) << ::testing::PrintToString(c.bytes);
    // The bytes come back whole whatever the type, including trailing blanks: "abc" with two
    // spaces is 3 characters as text but 5 bytes here.
    EXPECT_EQ(v.AsIpAddress(), UIntList(c.bytes.begin(), c.bytes.end()));
    EXPECT_EQ(v.AsText(), c.text) << ::testing::PrintToString(c.bytes);
    if (c.type == SnmpValue::kOctetString) {
      EXPECT_EQ(v.AsString(), c.text);
    } else {
      // AsString insists on kOctetString; only AsText accepts both kinds.
      EXPECT_EQ(KindOf([&] { v.AsString(); }), 3);
    }
  }
  // Numbers are no text.
  SnmpValue number;
  number.SetGauge(7);
  EXPECT_EQ(KindOf([&] { number.AsText(); }), 3);
}

TEST(SnmpValueTest, NewValueHoldsNothingAndCopiesKeepEverything) {
  SnmpValue v;
  EXPECT_EQ(v.GetType(), SnmpValue::kNone);
  EXPECT_EQ(v.GetOid().Count(), 0);
  // Text and bytes are handed over separately and have to agree: 120 is the code of x.
  v.SetOctetString("x", {120});
  v.SetOid(SnmpOid(".1.2"));
  SnmpValue copy = v;
  EXPECT_EQ(copy.AsString(), "x");
  EXPECT_EQ(copy.GetOid().GetText(), ".1.2");
}

}  // namespace
