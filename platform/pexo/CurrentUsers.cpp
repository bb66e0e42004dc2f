#include "platform/pexo/CurrentUsers.h"

#include <time.h>

#include <algorithm>
#include <utility>

#include "platform/text/AsciiText.h"
#include "platform/text/LogText.h"

namespace kzr::pexo {

CurrentUsers::CurrentUsers(std::shared_ptr<const PasswordFile> loaded, Write log)
    : m_Path(loaded->Path()),
      m_Log(std::move(log)),
      m_Users(std::move(loaded)),
      m_Seen(m_Users->Stamp()),
      m_Settled(Settled(m_Seen)),
      m_SkippedTold(m_Users->SkippedText()) {
  if (!m_SkippedTold.empty()) m_Log(LogSafeText(m_SkippedTold));
}

bool CurrentUsers::Settled(const FileStamp& stamp) {
  if (stamp.error != 0) return true;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const auto at = [](const timespec& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  const auto last = std::max(at(stamp.modified), at(stamp.changed));
  // A time ahead of the clock has not settled either.
  return at(now) - last >= kSettle || last - at(now) >= kSettle;
}

CurrentUsers::Login CurrentUsers::LoginOf(const std::string& user) const {
  Login login;
  login.generation = m_Generation;
  if (!m_Users) return login;
  login.readable = true;
  login.hash = m_Users->HashFor(user, &login.known);
  return login;
}

CurrentUsers::Login CurrentUsers::Find(const std::string& user) {
  if (m_Path.empty()) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return LoginOf(user);
  }
  // Looked at before the lock: a login whose file has not changed waits
  // for no other's stat.
  const FileStamp seen = FileStamp::Of(m_Path);
  std::unique_lock<std::mutex> lock(m_Mutex);
  // A read begun from now on reads the file as it is now or later.
  const uint64_t looked = m_ReadsBegun;
  for (;;) {
    if ((seen == m_Seen && m_Settled) || m_ReadsEnded > looked) return LoginOf(user);
    if (m_Reading) {
      m_ReadEnded.wait(lock);
    } else {
      ReadAgain(lock);
    }
  }
}

void CurrentUsers::ReadAgain(std::unique_lock<std::mutex>& lock) {
  m_Reading = true;
  ++m_ReadsBegun;
  // The read ends however it ends, so that no login waits for it in vain.
  struct Ending {
    CurrentUsers& users;
    std::unique_lock<std::mutex>& lock;
    ~Ending() {
      if (!lock.owns_lock()) lock.lock();
      users.m_Reading = false;
      ++users.m_ReadsEnded;
      users.m_ReadEnded.notify_all();
    }
  } ending{*this, lock};
  lock.unlock();
  auto fresh = std::make_shared<PasswordFile>();
  std::string why;
  const PasswordFile::Reading reading = fresh->Read(m_Path, &why);
  std::vector<std::string> lines;
  std::shared_ptr<const PasswordFile> old;
  lock.lock();
  Apply(std::move(fresh), reading, why, &lines, &old);
  lock.unlock();
  // Still the only reader: the lines of one read come before the next's.
  for (const std::string& line : lines) m_Log(line);
  old.reset();
}

void CurrentUsers::Apply(std::shared_ptr<const PasswordFile> fresh, PasswordFile::Reading reading,
                         const std::string& why, std::vector<std::string>* lines,
                         std::shared_ptr<const PasswordFile>* old) {
  const bool fileChanged = fresh->Stamp() != m_Seen;
  m_Seen = fresh->Stamp();
  m_Settled = Settled(m_Seen);
  // A log line of what is wrong, once for each trouble.
  const auto tell = [&](const std::string& tail) {
    if (why == m_Trouble) return;
    m_Trouble = why;
    std::string line = LogSafeText(why);
    line[0] = kzr::text::UpperLetter(line[0]);
    lines->push_back(line + tail);
  };
  const auto users = [](size_t n) { return std::to_string(n) + (n == 1 ? " user" : " users"); };
  if (reading == PasswordFile::Reading::kUnreadable) {
    // No login passes on users that the file may no longer hold.
    if (m_Users) {
      *old = std::move(m_Users);
      ++m_Generation;
    }
    m_SkippedTold.clear();
    tell("; every login is refused (503) until it can be read");
    return;
  }
  const bool changed = !m_Users || !fresh->SameUsers(*m_Users);
  const std::string skipped = fresh->SkippedText();
  if (changed) {
    *old = std::move(m_Users);
    m_Users = std::move(fresh);
    ++m_Generation;
  }
  if (reading == PasswordFile::Reading::kNoUser) {
    // Its skipped lines are in `why`.
    m_SkippedTold.clear();
    tell(": no login passes until it names one");
    return;
  }
  // Skipped lines once each time the file changes, not at each read while
  // it settles.
  if (!skipped.empty() && (fileChanged || skipped != m_SkippedTold)) lines->push_back(LogSafeText(skipped));
  m_SkippedTold = skipped;
  if (changed || !m_Trouble.empty())
    lines->push_back("Read the password file " + LogSafeText(m_Path) + " again: " + users(m_Users->Users()));
  m_Trouble.clear();
}

}  // namespace kzr::pexo
