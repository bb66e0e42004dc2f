#include "platform/decrypt/Decrypt.h"

#include <gtest/gtest.h>

using kzr::decrypt::GetQX7DecryptedPassword;

TEST(GetQX7DecryptedPassword, DecodesTheSettingUpToTheFirstNul) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"cGFzc3dvcmQ=", "password"},       {"", ""},
      {"UEBzc3cwcmQ7fQ==", "P@ssw0rd;}"}, {"YWIAY2Q=", "ab"},  // "ab\0cd": the password ends at the NUL
      {"cGFz\r\nc3dvcmQ=", "password"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetQX7DecryptedPassword(c.in), c.out) << c.in;
}

TEST(GetQX7DecryptedPassword, KeepsPasswordsLongerThanFiftyCharacters) {
  // 80 characters; a fixed 50-character buffer would have cut or overrun it.
  const std::string clear(80, 'k');
  const std::string encoded =
      "a2tra2tra2tra2tra2tra2tra2tra2tra2tra2tra2tra2tra2tra2tra2tra2tra2tra2tra2tra2tra2tra2tra2tra2tra2tra2tra2s=";
  EXPECT_EQ(GetQX7DecryptedPassword(encoded), clear);
}
