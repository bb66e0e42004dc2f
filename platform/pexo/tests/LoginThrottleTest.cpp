// Failed logins slow down the user name they were for, at the address they
// came from, and nothing else.
#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/pexo/BasicAuth.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' own allocator keeps the count (GCC ships no header of it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// The bytes the allocator has handed out and not had back.
size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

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

// Long user names from many tries take no more than the table's budget:
// each is kept as a digest, and past the budget the pairs whose last
// failure is oldest are forgotten. What the allocator has handed out for
// the table stays within the budget too. A long name is still its own:
// it waits after its third failure, and a name that differs from it in
// its last byte does not.
TEST(LoginThrottleTest, LongUserNamesStayWithinTheTablesBudget) {
  const size_t before = HeapInUse();
  {
    LoginThrottle throttle(milliseconds(1000));
    std::string name(5400, 'u');
    for (int i = 0; i < 40000; ++i) {
      std::snprintf(name.data(), 16, "%015d", i);
      EXPECT_EQ(throttle.Failed("10.0.0." + std::to_string(i % 200), name), 1);
    }
    const size_t used = HeapInUse() - before;
    std::printf("40,000 failed logins with 5,400-byte user names: the table counts %zu KiB for %zu pairs; the "
                "allocator handed out %zu KiB\n",
                throttle.Bytes() / 1024, throttle.Pairs(), used / 1024);
    EXPECT_LE(throttle.Bytes(), LoginThrottle::kMaxBytes);
    EXPECT_LE(used, LoginThrottle::kMaxBytes + 256 * 1024);
    // The newest pairs are kept, the oldest forgotten.
    std::snprintf(name.data(), 16, "%015d", 39999);
    EXPECT_EQ(throttle.Failed("10.0.0.199", name), 2);
    std::snprintf(name.data(), 16, "%015d", 0);
    EXPECT_EQ(throttle.Failed("10.0.0.0", name), 1);

    const std::string longName(5400, 'a');
    std::string other = longName;
    other.back() = 'b';
    for (int i = 0; i < 3; ++i) throttle.Failed("10.0.1.1", longName);
    milliseconds left{0};
    EXPECT_TRUE(throttle.MustWait("10.0.1.1", longName, &left));
    EXPECT_FALSE(throttle.MustWait("10.0.1.1", other, &left));
    EXPECT_FALSE(throttle.MustWait("10.0.1.2", longName, &left));
    EXPECT_EQ(throttle.Failed("10.0.1.1", other), 1);
    throttle.Succeeded("10.0.1.1", longName);
    EXPECT_FALSE(throttle.MustWait("10.0.1.1", longName, &left));
  }
  // And all of it goes with the table.
  EXPECT_LE(HeapInUse(), before + 64 * 1024);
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
