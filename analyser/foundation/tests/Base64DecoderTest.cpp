#include "analyser/foundation/Base64Decoder.h"

#include <gtest/gtest.h>

#include "analyser/foundation/KZRException.h"

namespace {
std::string Decode(const char* text) {
  Base64Decoder d;
  const char* out = d.Decode(text);
  return out == nullptr ? std::string("<null>") : std::string(out);
}
}  // namespace

TEST(Base64Decoder, DecodesGroupsAndPads) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"YWJj", "abc"},                      // three bytes, no pad
      {"YWJjZA==", "abcd"},                 // "==" ends one byte into the last group
      {"YWJjZGU=", "abcde"},                // "=" ends two bytes into it
      {"cGFz\r\nc3 dv\tcmQ=", "password"},  // blanks and line breaks are skipped
      {"YQ==YWJj", "a"},                    // nothing after the pad group is read
      {"", ""},                             // empty text, empty output
      {"YWJjZA", "abcd"},                   // unfinished last group: its whole bytes
      {"YWJjZGU", "abcde"},
      {"YWJjZ", "abc"},  // a lone character carries no byte
      {"=abc", ""},      // a pad this early carries nothing
      {"UEBzc3cwcmQ7fQ==", "P@ssw0rd;}"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.in), c.out) << c.in;
}

TEST(Base64Decoder, SizesAndBytes) {
  EXPECT_EQ(Base64Decoder::OutputSize("YWJj"), 4);
  EXPECT_EQ(Base64Decoder::OutputSize(""), 1);
  const int v[4] = {24, 22, 9, 35};  // "YWJj"
  EXPECT_EQ(Base64Decoder::FirstByte(v), 'a');
  EXPECT_EQ(Base64Decoder::SecondByte(v), 'b');
  EXPECT_EQ(Base64Decoder::ThirdByte(v), 'c');
}

TEST(CKZRException, CarriesKindAndErrorByValue) {
  try {
    throw CKZRException(CKZRException::kSettingsNotOpened, 2);
  } catch (const CKZRException& e) {
    CKZRException copy = e;
    EXPECT_EQ(copy.Kind(), 5);
    EXPECT_EQ(copy.OsError(), 2u);
  }
}
