// Failed logins slow down the user name they were for, at the address they
// came from (an IPv6 host by its /64), and an address that fails with many
// names as a whole; they cost a bounded number of password hashes at once,
// never hold up another address's login, and write bounded log lines.
#include <crypt.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/pexo/HashTurns.h"
#include "platform/pexo/HashesUnderWay.h"
#include "platform/pexo/LoginLog.h"
#include "platform/pexo/LoginThrottle.h"
#include "platform/pexo/Logins.h"
#include "platform/pexo/PasswordFile.h"
#include "platform/pexo/tests/LoginTestSupport.h"
#include "tests/support/TestEnv.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' own allocator keeps the count (GCC ships no header of it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using kzr::pexo::test::Basic;

// The bytes the allocator has handed out and not had back.
size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

using kzr::pexo::HashesUnderWay;
using kzr::pexo::HashTurns;
using kzr::pexo::LoginLog;
using kzr::pexo::Logins;
using kzr::pexo::LoginThrottle;
using kzr::pexo::PasswordFile;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The time since `from`, rounded up: a wait told after it is shorter than
// the whole wait by no more (however long a busy machine took meanwhile).
milliseconds Since(Clock::time_point from) { return std::chrono::ceil<milliseconds>(Clock::now() - from); }

TEST(LoginThrottleTest, FromTheThirdFailureTheWaitDoublesUpToAMinute) {
  LoginThrottle throttle(milliseconds(1000));
  // The wait after each failure; 0 for none.
  const long long expected[] = {0, 0, 1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
  for (int i = 0; i < 10; ++i) {
    const Clock::time_point failed = Clock::now();
    EXPECT_EQ(throttle.Failed("10.0.0.1", "admin"), i + 1);
    milliseconds left{0};
    const bool waits = throttle.MustWait("10.0.0.1", "admin", &left);
    EXPECT_EQ(waits, expected[i] != 0) << "failure " << i + 1;
    if (waits) {
      EXPECT_LE(left.count(), expected[i]) << "failure " << i + 1;
      EXPECT_GE(left.count(), expected[i] - Since(failed).count()) << "failure " << i + 1;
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

// The throttle keys an address as the gate does: what one host sends from
// any address of its /64, or over IPv4 and IPv4-mapped alike, counts as
// one address's.
TEST(LoginThrottleTest, AnAddressCountsByItsKey) {
  struct Case {
    const char* failing;
    const char* other;
    bool waits;
  };
  const Case cases[] = {
      {"2001:db8:1:2::1", "2001:db8:1:2:aaaa:bbbb:cccc:dddd", true},
      {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
      {"10.0.0.1", "::ffff:10.0.0.1", true},
      {"::ffff:10.0.0.1", "10.0.0.1", true},
      {"10.0.0.1", "10.0.0.2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.failing) + " then " + c.other);
    LoginThrottle throttle(milliseconds(1000));
    for (int i = 0; i < 3; ++i) throttle.Failed(c.failing, "admin");
    milliseconds left{0};
    EXPECT_EQ(throttle.MustWait(c.other, "admin", &left), c.waits);
    EXPECT_EQ(throttle.Failed(c.other, "admin"), c.waits ? 4 : 1);
  }
}

// Failures with a new name each cost nothing for the first nine; from the
// tenth on, the address waits, whatever name it sends, and each further
// failure doubles its wait. An IPv6 host does not escape it by changing
// its address within its /64; other addresses go on.
TEST(LoginThrottleTest, AnAddressThatFailsWithManyNamesWaitsAsAWhole) {
  LoginThrottle throttle(milliseconds(1000));
  const long long expected[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1000, 2000, 4000, 8000};
  for (int i = 0; i < 13; ++i) {
    const std::string address = "2001:db8::" + std::to_string(i + 1);
    const Clock::time_point failed = Clock::now();
    EXPECT_EQ(throttle.Failed(address, "name" + std::to_string(i)), 1);
    EXPECT_EQ(throttle.AddressFailures("2001:db8::ffff"), i + 1);
    milliseconds left{0};
    const bool waits = throttle.MustWait("2001:db8::ffff", "a name never tried", &left);
    EXPECT_EQ(waits, expected[i] != 0) << "failure " << i + 1;
    if (waits) {
      EXPECT_LE(left.count(), expected[i]) << "failure " << i + 1;
      EXPECT_GE(left.count(), expected[i] - Since(failed).count()) << "failure " << i + 1;
    }
    EXPECT_FALSE(throttle.MustWait("2001:db8:0:1::1", "a name never tried", &left));
  }
  // A success of one name forgets that pair only, never the address's count.
  throttle.Succeeded("2001:db8::1", "name0");
  milliseconds left{0};
  EXPECT_TRUE(throttle.MustWait("2001:db8::1", "name0", &left));
}

// A pair or an address that must wait is never forgotten while its wait
// runs, however many other names fail after it: the table makes room with
// entries whose wait has ended. When every entry it looks at waits, a new
// pair is not recorded, and the table stays within its budget.
TEST(LoginThrottleTest, AWaitIsNeverForgottenToMakeRoom) {
  LoginThrottle throttle(milliseconds(60000));
  for (int i = 0; i < 3; ++i) throttle.Failed("10.9.9.9", "admin");
  for (int i = 0; i < 10; ++i) throttle.Failed("10.9.9.8", "name" + std::to_string(i));
  // 40,000 other names: twice what the table holds.
  for (int i = 0; i < 40000; ++i) throttle.Failed("10.0." + std::to_string(i % 200) + ".1", "u" + std::to_string(i));
  milliseconds left{0};
  EXPECT_TRUE(throttle.MustWait("10.9.9.9", "admin", &left));
  EXPECT_TRUE(throttle.MustWait("10.9.9.8", "a name never tried", &left));
  EXPECT_LE(throttle.Bytes(), LoginThrottle::kMaxBytes);
  // Now a table of waits only: every pair has failed three times.
  LoginThrottle full(milliseconds(60000));
  size_t pairs = 0;
  int i = 0;
  for (; i < 40000; ++i) {
    const std::string address = "10.1." + std::to_string(i % 250) + ".1";
    for (int k = 0; k < 3; ++k) full.Failed(address, "w" + std::to_string(i));
    if (full.Pairs() == pairs) break;
    pairs = full.Pairs();
  }
  std::printf("a table of waits only: %zu pairs and addresses in %zu KiB\n", full.Pairs(), full.Bytes() / 1024);
  EXPECT_LT(i, 40000) << "the table never filled";
  EXPECT_LE(full.Bytes(), LoginThrottle::kMaxBytes);
  for (int k = 0; k < i; k += 97) {
    EXPECT_TRUE(full.MustWait("10.1." + std::to_string(k % 250) + ".1", "w" + std::to_string(k), &left)) << k;
  }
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

namespace {

// A password file of the users "admin" ("secret") and "operator"
// ("other"), and `more` users "user<n>" ("secret<n>"), hashed with `prefix`
// ("$y$": yescrypt at the system's default cost; "$6$": SHA-512, fast).
std::shared_ptr<const PasswordFile> Users(const char* prefix, int more = 0) {
  static kzr::test::TempDir dir("kzr-logins");
  auto hash = [&](const char* password) {
    auto data = std::make_unique<crypt_data>();
    const char* setting = crypt_gensalt_rn(prefix, 0, nullptr, 0, data->setting, sizeof data->setting);
    EXPECT_NE(setting, nullptr);
    const char* hashed = crypt_r(password, setting, data.get());
    return std::string(hashed != nullptr ? hashed : "*");
  };
  const std::string file = dir.File(std::string("users") + (prefix[1] == 'y' ? "-yescrypt" : "-sha512"));
  std::string lines = "admin:" + hash("secret") + "\noperator:" + hash("other") + "\n";
  for (int n = 0; n < more; ++n)
    lines += "user" + std::to_string(n) + ":" + hash(("secret" + std::to_string(n)).c_str()) + "\n";
  kzr::test::WriteFile(file, lines);
  auto users = std::make_shared<PasswordFile>();
  std::string why;
  EXPECT_TRUE(users->Load(file, &why)) << why;
  return users;
}

// A user name of 5,400 bytes, a new one for each `n`.
std::string LongName(int n) {
  std::string name(5400, 'u');
  std::snprintf(name.data(), 16, "%015d", n);
  name[15] = 'u';
  return name;
}

// A browser sends its credentials with every request: only the first costs
// a hash. A wrong password costs one each until its pair must wait; then
// its tries are not even checked, and the right password waits too.
TEST(LoginsTest, OnlyTheFirstOfALoginsRequestsCostsAHash) {
  Logins logins(Users("$y$"), [](const std::string&) {});
  const std::string admin = Basic("admin", "secret");
  for (int i = 0; i < 100; ++i) EXPECT_EQ(logins.Check("192.0.2.1", admin).verdict, Logins::Verdict::kIn) << i;
  EXPECT_EQ(logins.Hashes(), 1u);
  // From another address, the same credentials are known too.
  EXPECT_EQ(logins.Check("198.51.100.7", admin).verdict, Logins::Verdict::kIn);
  EXPECT_EQ(logins.Hashes(), 1u);
  EXPECT_EQ(logins.Check("192.0.2.1", "").verdict, Logins::Verdict::kNone);
  const std::string wrong = Basic("admin", "guess");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(logins.Check("192.0.2.1", wrong).verdict, Logins::Verdict::kWrong);
  EXPECT_EQ(logins.Hashes(), 4u);
  const Logins::Answer waiting = logins.Check("192.0.2.1", wrong);
  EXPECT_EQ(waiting.verdict, Logins::Verdict::kWait);
  EXPECT_EQ(waiting.retryAfter.count(), 1);
  EXPECT_EQ(logins.Check("192.0.2.1", admin).verdict, Logins::Verdict::kWait);
  EXPECT_EQ(logins.Hashes(), 4u);
  // Another user of the address goes on.
  EXPECT_EQ(logins.Check("192.0.2.1", Basic("operator", "other")).verdict, Logins::Verdict::kIn);
  // A value that is no Basic credentials is a failure that costs no hash.
  EXPECT_EQ(logins.Check("192.0.2.2", "Basic !!!").verdict, Logins::Verdict::kWrong);
  EXPECT_EQ(logins.Hashes(), 5u);
}

// One hash at a time per address: requests side by side with other
// credentials are refused at once (429), and those with the same
// credentials, as a browser sends them, wait for the one hash and are let
// in without one of their own.
TEST(LoginsTest, AnAddressRunsOneHashAtATime) {
  Logins logins(Users("$y$"), [](const std::string&) {});
  auto together = [&](const std::function<std::string(int)>& credentials) {
    std::vector<Logins::Verdict> verdicts(8);
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable go;
    bool started = false;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        {
          std::unique_lock<std::mutex> lock(mutex);
          go.wait(lock, [&] { return started; });
        }
        verdicts[static_cast<size_t>(i)] = logins.Check("192.0.2.9", credentials(i)).verdict;
      });
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      started = true;
    }
    go.notify_all();
    for (std::thread& t : threads) t.join();
    return verdicts;
  };
  const std::vector<Logins::Verdict> same = together([](int) { return Basic("admin", "secret"); });
  EXPECT_EQ(std::count(same.begin(), same.end(), Logins::Verdict::kIn), 8);
  EXPECT_EQ(logins.Hashes(), 1u);
  const std::vector<Logins::Verdict> guesses = together([](int i) { return Basic("guess" + std::to_string(i), "x"); });
  EXPECT_GE(std::count(guesses.begin(), guesses.end(), Logins::Verdict::kWrong), 1);
  EXPECT_GE(std::count(guesses.begin(), guesses.end(), Logins::Verdict::kBusy), 1);
  EXPECT_EQ(std::count(guesses.begin(), guesses.end(), Logins::Verdict::kWrong) +
                std::count(guesses.begin(), guesses.end(), Logins::Verdict::kBusy),
            8);
  EXPECT_EQ(logins.MostHashesAtOnce(), 1u);
}

// Identical credentials at once, from eight addresses, wait for the one
// hash under way and take its outcome: every request is let in, none is
// answered busy, and one hash is made (those that come after it find the
// login recent).
TEST(LoginsTest, IdenticalCredentialsAtOnceShareOneHash) {
  Logins logins(Users("$y$"), [](const std::string&) {});
  const std::string credentials = Basic("admin", "secret");
  std::vector<Logins::Verdict> verdicts(64);
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::condition_variable go;
  bool started = false;
  for (size_t i = 0; i < verdicts.size(); ++i) {
    threads.emplace_back([&, i] {
      {
        std::unique_lock<std::mutex> lock(mutex);
        go.wait(lock, [&] { return started; });
      }
      verdicts[i] = logins.Check("192.0.2." + std::to_string(i % 8 + 1), credentials).verdict;
    });
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    started = true;
  }
  go.notify_all();
  for (std::thread& t : threads) t.join();
  std::printf("64 requests with the same credentials at once: %zu took the outcome of another's hash\n",
              logins.SharedHashes());
  EXPECT_EQ(std::count(verdicts.begin(), verdicts.end(), Logins::Verdict::kIn), 64);
  EXPECT_EQ(logins.Hashes(), 1u);
}

// Requests that wait for a hash of their credentials hold a request thread
// each: any number for a hash that runs (it ends within its own time), at
// most kMostAlike for hashes queued for their turn (they may wait until the
// deadline); the others are refused at once. All take the outcome.
TEST(LoginsTest, WaitersForAQueuedHashAreBounded) {
  using Outcome = HashesUnderWay::Outcome;
  const auto far = Clock::now() + std::chrono::seconds(30);
  struct Case {
    const char* name;
    bool queued;
    size_t waiters;  // that wait before the one more comes
    Outcome more;    // what the one more gets at once, or kIn once it has waited
  };
  const Case cases[] = {
      {"a hash that runs", false, 40, Outcome::kIn},
      {"a hash queued for its turn", true, HashesUnderWay::kMostAlike, Outcome::kCrowded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HashesUnderWay hashes;
    ASSERT_EQ(hashes.Join("digest", far), Outcome::kMine);
    if (c.queued) hashes.Queued("digest");
    std::vector<Outcome> outcomes(c.waiters + 1, Outcome::kMine);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < c.waiters; ++i) threads.emplace_back([&, i] { outcomes[i] = hashes.Join("digest", far); });
    for (int k = 0; k < 1000 && hashes.Waiting() < c.waiters; ++k) std::this_thread::sleep_for(milliseconds(10));
    ASSERT_EQ(hashes.Waiting(), c.waiters);
    threads.emplace_back([&] { outcomes.back() = hashes.Join("digest", far); });
    if (c.more == Outcome::kCrowded) {
      threads.back().join();
      threads.pop_back();
      EXPECT_EQ(outcomes.back(), Outcome::kCrowded);
    } else {
      for (int k = 0; k < 1000 && hashes.Waiting() <= c.waiters; ++k) std::this_thread::sleep_for(milliseconds(10));
      EXPECT_EQ(hashes.Waiting(), c.waiters + 1);
    }
    hashes.End("digest", Outcome::kIn);
    for (std::thread& t : threads) t.join();
    const size_t in = static_cast<size_t>(std::count(outcomes.begin(), outcomes.end(), Outcome::kIn));
    EXPECT_EQ(in, c.more == Outcome::kIn ? c.waiters + 1 : c.waiters);
    EXPECT_EQ(hashes.Shared(), in);
    // Ended, the next one makes its own.
    EXPECT_EQ(hashes.Join("digest", far), Outcome::kMine);
    hashes.End("digest", Outcome::kAgain);
  }
}

// A login holds for the users it was checked against: taken again without
// a hash while the file's users stay (a file written anew with the same
// users included), checked again once they change, whoever's line it was.
TEST(LoginsTest, ARecentLoginHoldsWhileTheUsersStay) {
  const std::shared_ptr<const PasswordFile> users = Users("$6$");
  const std::string file = users->Path();
  const std::string before = kzr::test::ReadFile(file);  // "admin:<hash>\noperator:<hash>\n"
  const std::string adminLine = before.substr(0, before.find('\n') + 1);
  Logins logins(users, [](const std::string&) {});
  const std::string admin = Basic("admin", "secret");
  struct Step {
    const char* name;
    std::string lines;  // the file's new contents; "" to leave it
    size_t hashes;      // after the step and two logins of admin
  };
  const Step steps[] = {
      {"as it was read", "", 1},
      {"written anew, the same users", "# the same users\n" + before, 1},
      {"another user's password changed", adminLine + "operator:" + adminLine.substr(6), 2},
      {"left as it is", "", 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (!step.lines.empty()) kzr::test::WriteFile(file, step.lines);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(logins.Check("192.0.2.1", admin).verdict, Logins::Verdict::kIn);
    EXPECT_EQ(logins.Hashes(), step.hashes);
  }
}

// 64 clients log in, each login from an address of its own, while the
// file is replaced by a rename again and again: with the user, without the
// user (and a line that is not "user:hash"), or gone. A login that began
// after a replacement had ended and was answered before the next began was
// checked against that file: let in only while the file names the user,
// refused as wrong only while it does not, and refused as unreadable only
// while the file is gone.
TEST(LoginsTest, ALoginWhileTheFileChangesIsCheckedAgainstTheFileAsItIs) {
  const std::shared_ptr<const PasswordFile> users = Users("$6$");
  const std::string file = users->Path();
  const std::string named = kzr::test::ReadFile(file);
  const std::string operatorLine = named.substr(named.find("\noperator:") + 1);
  const std::string unnamed = "admin\n" + operatorLine;
  Logins logins(users, [](const std::string&) {});
  enum class Now { kNamed, kUnnamed, kGone };
  std::mutex mutex;
  uint64_t epoch = 0;  // odd while a replacement is under way
  Now now = Now::kNamed;
  std::atomic<bool> stop{false};
  std::atomic<int> next{0};
  std::map<std::string, int> wrong;  // what should not have come, and how often
  int checked = 0;
  std::vector<std::thread> clients;
  for (int c = 0; c < 64; ++c) {
    clients.emplace_back([&] {
      while (!stop) {
        uint64_t began;
        Now was;
        {
          std::lock_guard<std::mutex> lock(mutex);
          began = epoch;
          was = now;
        }
        const int n = next++;
        const std::string from =
            "10." + std::to_string(n >> 16 & 255) + "." + std::to_string(n >> 8 & 255) + "." + std::to_string(n & 255);
        const Logins::Verdict verdict = logins.Check(from, Basic("admin", "secret")).verdict;
        std::lock_guard<std::mutex> lock(mutex);
        if (began % 2 != 0 || began != epoch) continue;
        ++checked;
        if (verdict == Logins::Verdict::kIn && was != Now::kNamed) ++wrong["let in while the file did not name admin"];
        if (verdict == Logins::Verdict::kWrong && was != Now::kUnnamed)
          ++wrong["refused as wrong while the file named admin or was gone"];
        if (verdict == Logins::Verdict::kNoFile && was != Now::kGone)
          ++wrong["refused as unreadable while the file was there"];
        if (verdict != Logins::Verdict::kNoFile && was == Now::kGone)
          ++wrong["not refused as unreadable while the file was gone"];
      }
    });
  }
  const auto end = Clock::now() + std::chrono::seconds(3);
  for (int change = 0; Clock::now() < end; ++change) {
    std::this_thread::sleep_for(milliseconds(20));
    const Now to = change % 4 == 3 ? Now::kGone : change % 2 == 0 ? Now::kUnnamed : Now::kNamed;
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++epoch;
    }
    if (to == Now::kGone) {
      std::remove(file.c_str());
    } else {
      kzr::test::WriteFile(file + ".new", to == Now::kNamed ? named : unnamed);
      std::rename((file + ".new").c_str(), file.c_str());
    }
    std::lock_guard<std::mutex> lock(mutex);
    ++epoch;
    now = to;
  }
  stop = true;
  for (std::thread& t : clients) t.join();
  kzr::test::WriteFile(file, named);
  std::printf("64 clients while the file changed: %d logins each within one state of the file\n", checked);
  EXPECT_GT(checked, 0);
  EXPECT_TRUE(wrong.empty()) << wrong.begin()->first << ": " << wrong.begin()->second;
}

// The users of a password file take at most twice the bound of the file in
// memory, however short its lines; a larger file takes nothing, however
// large it is.
TEST(LoginsTest, APasswordFileTakesAtMostTwiceItsBoundInMemory) {
  const kzr::test::TempDir dir("kzr-password-memory");
  // The shortest lines of distinct users, up to the bound.
  std::string lines;
  const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (size_t n = 0; lines.size() + 7 <= PasswordFile::kMaxBytes; ++n)
    lines += std::string{digits[n / 3844 % 62], digits[n / 62 % 62], digits[n % 62]} + ":h\n";
  kzr::test::WriteFile(dir.File("short-lines"), lines);
  ASSERT_EQ(truncate(dir.File("short-lines").c_str(), PasswordFile::kMaxBytes), 0);
  kzr::test::WriteFile(dir.File("large"), "admin:x\n");
  ASSERT_EQ(truncate(dir.File("large").c_str(), off_t{200} << 20), 0);
  struct Case {
    const char* name;
    PasswordFile::Reading reading;
    size_t most;
  } cases[] = {
      {"short-lines", PasswordFile::Reading::kUsers, 2 * PasswordFile::kMaxBytes},
      {"large", PasswordFile::Reading::kUnreadable, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = HeapInUse();
    auto file = std::make_unique<PasswordFile>();
    std::string why;
    EXPECT_EQ(file->Read(dir.File(c.name), &why), c.reading) << why;
    EXPECT_LE(HeapInUse(), before + c.most + 16 * 1024);
  }
}

// 64 clients of eight addresses check new 5,400-byte names against a
// yescrypt file as fast as they are answered, while another address logs
// in now and then: no more than two hashes ever run at once, the failing
// addresses soon wait as a whole, and the login is never held behind the
// failing addresses' hashes. Once each of them has failed, the login's
// address is the one that has failed least, so it takes the first turn
// that comes free: it waits for a hash under way when it came, then makes
// its own. A hash of the file made beside the crowd, with each login, is
// the unit of its bound (on a busy machine a hash takes many times what it
// takes on a quiet one); behind the crowd's it would wait for theirs too.
TEST(LoginsTest, FailingAddressesHoldUpNoOtherLogin) {
  std::vector<std::string> lines;
  std::mutex linesMutex;
  const std::shared_ptr<const PasswordFile> users = Users("$y$", 10);
  Logins logins(users, [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(linesMutex);
    lines.push_back(line);
  });
  const Clock::time_point begun = Clock::now();
  std::atomic<bool> stop{false};
  std::atomic<int> n{0};
  std::atomic<int> wrong{0};
  std::atomic<int> refused{0};
  std::atomic<int> failed[8] = {};  // hashed failures of each failing address
  std::vector<std::thread> crowd;
  for (int i = 0; i < 64; ++i) {
    crowd.emplace_back([&, i] {
      const std::string address = "203.0.113." + std::to_string(i % 8 + 1);
      while (!stop) {
        const Logins::Verdict verdict = logins.Check(address, Basic(LongName(n++), "guess")).verdict;
        if (verdict == Logins::Verdict::kWrong) {
          ++wrong;
          ++failed[i % 8];
        } else {
          ++refused;
        }
      }
    });
  }
  const auto everyAddressFailed = [&] {
    return std::all_of(std::begin(failed), std::end(failed), [](const std::atomic<int>& f) { return f > 0; });
  };
  for (int i = 0; i < 3000 && !everyAddressFailed(); ++i) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_TRUE(everyAddressFailed()) << "a failing address had no hash within 30 s";
  std::vector<milliseconds> loginTimes;
  std::vector<milliseconds> hashTimes;
  for (int i = 0; i < 10; ++i) {
    // Another user each time: each login costs a hash of its own.
    const std::string user = "user" + std::to_string(i);
    const Clock::time_point hashed = Clock::now();
    bool known = false;
    static_cast<void>(PasswordFile::Matches("not its password", users->HashFor(user, &known)));
    hashTimes.push_back(std::chrono::duration_cast<milliseconds>(Clock::now() - hashed));
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(logins.Check("198.51.100.7", Basic(user, "secret" + std::to_string(i))).verdict, Logins::Verdict::kIn);
    loginTimes.push_back(std::chrono::duration_cast<milliseconds>(Clock::now() - start));
    std::this_thread::sleep_for(milliseconds(200));
  }
  stop = true;
  for (std::thread& t : crowd) t.join();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - begun).count() + 1;
  std::sort(loginTimes.begin(), loginTimes.end());
  std::sort(hashTimes.begin(), hashTimes.end());
  // The log's own thread may still write a tally.
  size_t written = 0;
  {
    std::lock_guard<std::mutex> lock(linesMutex);
    written = lines.size();
  }
  std::printf("64 clients of 8 addresses: %d failed logins hashed, %d refused unhashed; at most %zu hashes at once; "
              "the other address's login took %lld ms in the median, %lld ms at most, a hash beside the crowd %lld "
              "and %lld ms; %zu log lines\n",
              wrong.load(), refused.load(), logins.MostHashesAtOnce(), static_cast<long long>(loginTimes[5].count()),
              static_cast<long long>(loginTimes.back().count()), static_cast<long long>(hashTimes[5].count()),
              static_cast<long long>(hashTimes.back().count()), written);
  EXPECT_LE(logins.MostHashesAtOnce(), HashTurns::kAtOnce);
  // Ten failures an address (the tenth begins its wait), then one after
  // each wait, the waits doubling from a second: 4 in 15 s, and one more
  // for each doubling of that which a busy machine's run takes.
  int afterWaits = 4;
  while ((2 << afterWaits) - 1 <= seconds) ++afterWaits;
  EXPECT_LE(wrong.load(), 8 * (10 + afterWaits));
  // The rest of the hash under way when it came, and its own: a hash and a
  // half in the median. Behind the failing addresses' queue (up to six
  // hashes, two at a time) it would take three more.
  EXPECT_LT(loginTimes[5], 3 * hashTimes[5]) << "the login waited for more than the hash under way and its own";
  // Two lines a second at most for each failing address.
  EXPECT_LE(written, static_cast<size_t>(8 * 2 * seconds));
}

TEST(LoginsTest, HowTheLogShowsAUserName) {
  const std::string cut64(64, 'n');
  const std::pair<std::string, std::string> cases[] = {
      {"admin", "\"admin\""},
      {"", "\"\""},
      {"\xc3\xa9t\xc3\xa9 \xe6\x97\xa5", "\"\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\""},
      {"a\"b\\c\nd\r\x7f", "\"a\\x22b\\x5cc\\x0ad\\x0d\\x7f\""},
      // Bytes that start no character, a C1 control, an overlong form.
      {"x\xff\xc3(\xc2\x85\xc0\xaf", "\"x\\xff\\xc3(\\xc2\\x85\\xc0\\xaf\""},
      {cut64, "\"" + cut64 + "\""},
      {cut64 + "n", "\"" + cut64 + "\"... (65 bytes, SHA-256 1e3fb6d54587d70a)"},
      // Cut between two characters: the one across the 64th byte goes.
      {std::string(63, 'n') + "\xc3\xa9" + "n",
       "\"" + std::string(63, 'n') + "\"... (66 bytes, SHA-256 375e6bb3e7fb0db7)"},
  };
  for (const auto& [user, shown] : cases) EXPECT_EQ(LoginLog::ShownName(user), shown) << user;
  EXPECT_LT(LoginLog::ShownName(LongName(1)).size(), 130u);
}

// The lines a login log wrote, each with when it was written: they come
// from the threads of the failed logins and from the log's own.
class WrittenLines {
 public:
  LoginLog::Write Writer() {
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_Lines.push_back(line);
      m_Times.push_back(Clock::now());
      m_Written.notify_all();
    };
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Lines;
  }
  // Whether `count` lines are written within `bound`.
  bool WaitFor(size_t count, std::chrono::seconds bound) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Written.wait_for(lock, bound, [&] { return m_Lines.size() >= count; });
  }
  Clock::time_point TimeOf(size_t line) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Times.at(line);
  }

 private:
  std::mutex m_Mutex;
  std::condition_variable m_Written;
  std::vector<std::string> m_Lines;
  std::vector<Clock::time_point> m_Times;
};

// Each address's first failure in a second is written at once; the rest of
// that second are folded into one line as it ends (or when the logins end),
// counted by the address's key.
//
// The failures meant for one fold must come within it: eight SHA-512
// hashes, a few milliseconds each, and two more. The fold is the log's own
// second first; should the failures of a fold take longer (a busy machine),
// nothing is checked of that try and it runs again with a fold ten times
// what they took, so that every check holds on such a machine too.
TEST(LoginsTest, FailuresOfOneAddressAreFoldedIntoALineASecond) {
  // False when the failures meant for one fold took `fold` or more.
  const auto fold = [](milliseconds length, milliseconds* took) {
    WrittenLines written;
    {
      Logins logins(Users("$6$"), written.Writer(), milliseconds(1000), length);
      Clock::time_point start = Clock::now();
      EXPECT_EQ(logins.Check("10.0.0.1", Basic(LongName(0), "guess")).verdict, Logins::Verdict::kWrong);
      for (int i = 1; i < 6; ++i) logins.Check("10.0.0.1", Basic(LongName(i), "guess"));
      logins.Check("2001:db8::1", Basic("admin", "guess"));
      logins.Check("2001:db8::2", Basic("admin", "guess"));
      std::vector<std::string> lines = written.Lines();
      *took = std::chrono::ceil<milliseconds>(Clock::now() - start);
      if (*took >= length) return false;
      EXPECT_EQ(lines.size(), 2u);
      if (lines.size() != 2u) return true;
      EXPECT_EQ(lines[0], "Failed login for user " + LoginLog::ShownName(LongName(0)) + " from 10.0.0.1 (1 failure)");
      EXPECT_EQ(lines[1], "Failed login for user \"admin\" from 2001:db8::1 (1 failure)");
      EXPECT_TRUE(written.WaitFor(4, std::chrono::seconds(30) + std::chrono::ceil<std::chrono::seconds>(length)))
          << "the folded lines did not come in time";
      lines = written.Lines();
      EXPECT_EQ(lines.size(), 4u);
      if (lines.size() != 4u) return true;
      EXPECT_EQ(lines[2], "... and 5 more failures from 10.0.0.1");
      EXPECT_EQ(lines[3], "... and 1 more failure from 2001:db8::/64");
      start = Clock::now();
      logins.Check("10.0.0.1", Basic("admin", "guess"));
      logins.Check("10.0.0.1", Basic("admin", "guess"));
      lines = written.Lines();
      *took = std::chrono::ceil<milliseconds>(Clock::now() - start);
      if (*took >= length) return false;
      EXPECT_EQ(lines.size(), 5u);
      if (lines.size() != 5u) return true;
      EXPECT_EQ(lines[4], "Failed login for user \"admin\" from 10.0.0.1 (1 failure)");
    }
    // The end writes what was folded, if its second had not ended yet.
    const std::vector<std::string> lines = written.Lines();
    EXPECT_EQ(lines.size(), 6u);
    if (lines.size() == 6u) {
      EXPECT_EQ(lines[5], "... and 1 more failure from 10.0.0.1");
    }
    return true;
  };
  milliseconds length = LoginLog::kFold;
  milliseconds took{0};
  for (int round = 0; !fold(length, &took); ++round) {
    ASSERT_LT(round, 3) << "the failures of a fold took " << took.count() << " ms, longer than its " << length.count()
                        << " ms, again";
    length = std::max(10 * took, 2 * length);
  }
}

// Failures of one address within a second, then nothing: the folded line
// is written as that second ends, at its time, with no later failure or
// login to bring it out; and so again for a fold opened once the log had
// none.
TEST(LoginsTest, AFoldedLineIsWrittenAsItsSecondEndsWithNothingAfter) {
  WrittenLines written;
  LoginLog log(written.Writer());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const size_t first = written.Lines().size();
    const Clock::time_point before = Clock::now();
    for (int i = 0; i < 5; ++i) log.Failed("10.0.0.1", "10.0.0.1", "user" + std::to_string(i), 1);
    const Clock::time_point after = Clock::now();
    // Generous: it is due a second after the first failure.
    ASSERT_TRUE(written.WaitFor(first + 2, std::chrono::seconds(30))) << "no folded line within 30 s";
    const std::vector<std::string> lines = written.Lines();
    ASSERT_EQ(lines.size(), first + 2);
    EXPECT_EQ(lines[first], "Failed login for user \"user0\" from 10.0.0.1 (1 failure)");
    EXPECT_EQ(lines[first + 1], "... and 4 more failures from 10.0.0.1");
    // Written once its second was over, and not long after (a busy machine
    // given 10 s): the time is when the line reached the writer, which the
    // log calls as the second ends, with no later failure to bring it out.
    const Clock::time_point at = written.TimeOf(first + 1);
    EXPECT_GE(at - before, LoginLog::kFold);
    EXPECT_LT(at - after, LoginLog::kFold + std::chrono::seconds(10));
  }
}

// The queue of the hash turns: the address that has failed least goes
// first, the first come among equals; in a full queue, one that has failed
// more gives its place up to one that has failed less; a request that gets
// no turn before its deadline gives up.
TEST(LoginsTest, HashTurnsGoToTheAddressThatFailedLeast) {
  HashTurns turns;
  const auto far = Clock::now() + std::chrono::seconds(30);
  ASSERT_EQ(turns.Take("a", 0, far), HashTurns::Outcome::kTaken);
  ASSERT_EQ(turns.Take("b", 0, far), HashTurns::Outcome::kTaken);
  EXPECT_EQ(turns.Take("a", 0, far), HashTurns::Outcome::kAddressBusy);
  std::mutex mutex;
  std::vector<std::string> taken;  // in the order the turns came
  std::vector<std::string> refused;
  std::vector<std::thread> waiters;
  // Whether `done` holds within 10 s.
  auto within = [&](const std::function<bool()>& done) {
    for (int k = 0; k < 1000; ++k) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (done()) return true;
      }
      std::this_thread::sleep_for(milliseconds(10));
    }
    std::lock_guard<std::mutex> lock(mutex);
    return done();
  };
  auto wait = [&](const std::string& key, int standing) {
    auto queued = std::make_shared<std::atomic<bool>>(false);
    waiters.emplace_back([&, key, standing, queued] {
      const HashTurns::Outcome outcome = turns.Take(key, standing, far, [&] { *queued = true; });
      std::lock_guard<std::mutex> lock(mutex);
      (outcome == HashTurns::Outcome::kTaken ? taken : refused).push_back(key);
    });
    // Queued in this order: each in the queue before the next comes.
    EXPECT_TRUE(within([&] { return queued->load(); })) << key << " was not queued within 10 s";
  };
  const int equals = static_cast<int>(HashTurns::kMostWaiting) - 2;
  wait("failed 5", 5);
  for (int i = 0; i < equals; ++i) wait("failed 3, " + std::to_string(i), 3);
  wait("never failed 1", 0);
  // The queue is full: one that has failed as much as the most waits no
  // more; one that has failed less takes the place of the most failed.
  EXPECT_EQ(turns.Take("failed 5 too", 5, far), HashTurns::Outcome::kNoTurn);
  wait("never failed 2", 0);
  EXPECT_TRUE(within([&] { return !refused.empty(); })) << "none gave its place up";
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(refused, std::vector<std::string>{"failed 5"});
  }
  // Each turn given back goes to the next, and the one that takes it
  // gives it back in its turn.
  std::vector<std::string> expected = {"never failed 1", "never failed 2"};
  for (int i = 0; i < equals; ++i) expected.push_back("failed 3, " + std::to_string(i));
  std::vector<std::string> holders = {"a", "b"};
  for (size_t i = 0; i < expected.size(); ++i) {
    turns.Give(holders[i]);
    if (!within([&] { return taken.size() > i; })) {
      // The rest give up at their deadline.
      ADD_FAILURE() << "no one took the turn given back within 10 s, after " << i;
      break;
    }
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(taken.size(), i + 1);
    holders.push_back(taken[i]);
  }
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(taken, expected);
  // Both turns taken: a request past its deadline gives up.
  EXPECT_EQ(turns.Take("late", 0, Clock::now() + milliseconds(100)), HashTurns::Outcome::kNoTurn);
  turns.Give(holders[holders.size() - 1]);
  turns.Give(holders[holders.size() - 2]);
  EXPECT_EQ(turns.Take("late", 0, far), HashTurns::Outcome::kTaken);
  turns.Give("late");
  EXPECT_EQ(turns.MostRunning(), HashTurns::kAtOnce);
}

}  // namespace
