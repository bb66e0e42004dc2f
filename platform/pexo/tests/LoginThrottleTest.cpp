// Failed logins slow down the user name they were for, at the address they
// came from, and nothing else.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/pexo/BasicAuth.h"

namespace {

using kzr::pexo::LoginThrottle;
using kzr::pexo::PasswordFile;
using std::chrono::milliseconds;

TEST(LoginThrottleTest, FromTheThirdFailureTheWaitDoublesUpToAMinute) {
  LoginThrottle throttle(milliseconds(1000));
  // The wait after each failure; 0 for none.
  const long long expected[] = {0, 0, 1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(throttle.Failed("10.0.0.1", "admin"), i + 1);
    milliseconds left{0};
    const bool waits = throttle.MustWait("10.0.0.1", "admin", &left);
    EXPECT_EQ(waits, expected[i] != 0) << "failure " << i + 1;
    if (waits) {
      EXPECT_LE(left.count(), expected[i]) << "failure " << i + 1;
      EXPECT_GT(left.count(), expected[i] - 500) << "failure " << i + 1;
    }
  }
}

TEST(LoginThrottleTest, OnlyTheGuessedUserAtTheGuessingAddressWaits) {
  LoginThrottle throttle(milliseconds(1000));
  for (int i = 0; i < 3; ++i) throttle.Failed("10.0.0.1", "admin");
  milliseconds left{0};
  EXPECT_TRUE(throttle.MustWait("10.0.0.1", "admin", &left));
  // Another user behind the same address, the same user elsewhere.
  EXPECT_FALSE(throttle.MustWait("10.0.0.1", "operator", &left));
  EXPECT_FALSE(throttle.MustWait("10.0.0.2", "admin", &left));
  EXPECT_EQ(throttle.Failed("10.0.0.1", "operator"), 1);
  EXPECT_EQ(throttle.Failed("10.0.0.2", "admin"), 1);
  // A success forgets its own pair only.
  throttle.Succeeded("10.0.0.1", "operator");
  EXPECT_TRUE(throttle.MustWait("10.0.0.1", "admin", &left));
  throttle.Succeeded("10.0.0.1", "admin");
  EXPECT_FALSE(throttle.MustWait("10.0.0.1", "admin", &left));
  EXPECT_EQ(throttle.Failed("10.0.0.1", "admin"), 1);
  EXPECT_EQ(throttle.Failed("10.0.0.2", "admin"), 2);
}

TEST(LoginThrottleTest, TheUserNameOfAnAuthorizationValue) {
  const std::pair<const char*, const char*> cases[] = {
      {"Basic YWRtaW46czNjcmV0Ong=", "admin"},  // admin:s3cret:x
      {"basic   b3BlcmF0b3I6b3RoZXI=", "operator"},
      {"Basic OmVtcHR5", ""},  // :empty
      {"", ""},
      {"Bearer YWRtaW46czNjcmV0Ong=", ""},
      {"Basic !!!", "(not Base64)"},
      {"Basic YWRtaW4=", "(not Base64)"},  // no colon
  };
  for (const auto& [authorization, user] : cases) {
    EXPECT_EQ(PasswordFile::UserName(authorization), user) << authorization;
  }
}

}  // namespace
