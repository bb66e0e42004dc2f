#include "platform/pexo/Logins.h"

#include <utility>

#include "platform/pexo/GateAddress.h"

namespace kzr::pexo {

Logins::Logins(std::shared_ptr<const PasswordFile> users, LoginLog::Write log, std::chrono::milliseconds firstDelay,
               std::chrono::milliseconds fold)
    : m_Users(std::move(users), log), m_Throttle(firstDelay), m_Log(std::move(log), fold) {}

Logins::Answer Logins::Failed(const std::string& address, const std::string& key, const std::string& user) {
  const int failures = m_Throttle.Failed(key, user);
  m_Log.Failed(address, key, user, failures);
  return {Verdict::kWrong};
}

Logins::Answer Logins::Check(const std::string& address, const std::string& authorization) {
  std::string user;
  std::string password;
  const bool given = PasswordFile::Credentials(authorization, &user, &password);
  // The users as the file is now: what was checked against older ones is
  // forgotten. A file that cannot be read lets no one in, and is no
  // client's failure.
  const CurrentUsers::Login users = m_Users.Find(user);
  if (!users.readable) return {Verdict::kNoFile, kNoFileRetry};
  // A request without credentials is a browser's first try, not a failure.
  if (authorization.empty()) return {Verdict::kNone};
  m_Recent.Follow(users.generation);
  const std::string key = AddressKey(address);
  const auto deadline = HashTurns::Clock::now() + kLongestTurnWait;
  std::string digest;
  for (;;) {
    // A user name guessed wrong several times from an address, or an
    // address that failed with many names, waits there before it may be
    // tried again; its tries meanwhile are not even checked.
    std::chrono::milliseconds left{0};
    if (m_Throttle.MustWait(key, user, &left)) {
      return {Verdict::kWait, std::chrono::ceil<std::chrono::seconds>(left)};
    }
    if (!given) break;
    if (digest.empty()) digest = m_Recent.DigestOf(user, password, users.generation);
    if (m_Recent.Has(digest)) {
      m_Throttle.Succeeded(key, user);
      return {Verdict::kIn};
    }
    // The same credentials under way, from whatever address: their outcome
    // is this request's too.
    switch (m_Hashes.Join(digest, deadline)) {
      case HashesUnderWay::Outcome::kMine: break;
      case HashesUnderWay::Outcome::kIn: m_Throttle.Succeeded(key, user); return {Verdict::kIn};
      case HashesUnderWay::Outcome::kWrong: return Failed(address, key, user);
      case HashesUnderWay::Outcome::kAgain: continue;
      case HashesUnderWay::Outcome::kLate: return {Verdict::kFull, std::chrono::seconds(1)};
      case HashesUnderWay::Outcome::kCrowded: return {Verdict::kBusy, std::chrono::seconds(1)};
    }
    // This request makes the hash. It ends however the hash ends, and only
    // once its outcome is known (a success is recent, a failure counted):
    // the same credentials that come after it need no hash of their own.
    struct Made {
      HashesUnderWay& hashes;
      const std::string& digest;
      HashesUnderWay::Outcome outcome = HashesUnderWay::Outcome::kAgain;
      ~Made() { hashes.End(digest, outcome); }
    } made{m_Hashes, digest};
    const auto queued = [&] { m_Hashes.Queued(digest); };
    switch (m_Turns.Take(key, m_Throttle.AddressFailures(key), deadline, queued)) {
      case HashTurns::Outcome::kTaken: break;
      case HashTurns::Outcome::kAddressBusy: return {Verdict::kBusy, std::chrono::seconds(1)};
      case HashTurns::Outcome::kNoTurn: return {Verdict::kFull, std::chrono::seconds(1)};
    }
    m_Hashes.Running(digest);
    bool right;
    {
      struct Held {
        HashTurns& turns;
        const std::string& key;
        ~Held() { turns.Give(key); }
      } held{m_Turns, key};
      // An unknown user costs the same hash as a known one.
      right = PasswordFile::Matches(password, users.hash) && users.known;
    }
    if (right) {
      m_Recent.Add(digest);
      m_Throttle.Succeeded(key, user);
      made.outcome = HashesUnderWay::Outcome::kIn;
      return {Verdict::kIn};
    }
    const Answer answer = Failed(address, key, user);
    made.outcome = HashesUnderWay::Outcome::kWrong;
    return answer;
  }
  // No credentials to hash: a failure all the same.
  return Failed(address, key, user);
}


}  // namespace kzr::pexo
