#pragma once
// Login check of the HTTP server: HTTP Basic authentication against a file
// of crypt(3) hashes, one "user:hash" line per user ("#" lines and blank
// lines are skipped). The file is followed as it is now: each login looks
// at it (CurrentUsers) and reads it again when it has changed. It is applied
// as it is: a line that is not "user:hash" is skipped and the other lines
// hold; a file that cannot be read lets no login pass until it can.
//
// A password hash is made to be slow: the system's default, yescrypt, takes
// about 100 ms of a core and 16 MiB each. So a login that must be hashed
// goes through Logins, which bounds what clients can make the server hash:
// a few hashes at a time (HashTurns), one at a time per client address,
// identical credentials side by side checked by one hash (HashesUnderWay),
// failures slowed per user and address and per address as a whole
// (LoginThrottle), logins just checked taken again without a hash
// (RecentLogins), and failures written to the log in bounded lines
// (LoginLog).
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kzr::pexo {

// True for an address that only this machine can reach: 127.0.0.0/8, ::1,
// "localhost".
bool IsLoopbackAddress(const std::string& address);

// What stat tells of a file that changes when the file is written or
// replaced (a rename over it included): its device and inode, its size,
// its modification and change times to the nanosecond; or stat's error.
struct FileStamp {
  int error = 0;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  static FileStamp Of(const std::string& path);
  static FileStamp Of(const struct stat& st);
  bool operator==(const FileStamp& other) const;
  bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

// A password file as it was read: at most kMaxBytes, so that whatever is
// put in the file's place, reading it costs a bounded time and memory. The
// users live in the file's own text (each accepted line's colon and end made
// NULs) with an index of 4 bytes a user sorted by name: at most twice the
// file's size.
class PasswordFile {
 public:
  enum class Reading {
    kUsers,       // read, and names users (lines that are not "user:hash" skipped)
    kNoUser,      // read, and names no user (it may be empty)
    kUnreadable,  // gone, no regular file, larger than kMaxBytes, or a read that failed
  };
  // A file larger than this is taken for one that cannot be read: a file of
  // users of the pages is a few KiB (a user is a line of about 100 bytes).
  static constexpr size_t kMaxBytes = 1024 * 1024;
  // A line longer than this is skipped: a user name and a crypt(3) hash,
  // which is 384 bytes at most, take far less.
  static constexpr size_t kMaxLineBytes = 4096;
  // The skipped lines whose numbers the log gives, at most.
  static constexpr size_t kNamedLines = 10;

  // Reads the file; `why` says what is wrong unless it is kUsers: the file,
  // and the numbers of skipped lines, never what a line holds.
  Reading Read(const std::string& path, std::string* why);
  // Read, and true only for kUsers.
  bool Load(const std::string& path, std::string* why);
  // The lines skipped at the read ("" for none), as the log says them:
  // "Skipped line 3 of the password file /etc/kzr/users: not "user:hash"".
  std::string SkippedText() const;
  // The hash that a password of `user` is checked against: theirs, with
  // `known` true; for an unknown user another user's, so that checking it
  // costs the same and the answer time does not tell which users exist; ""
  // when the file names no user.
  std::string HashFor(const std::string& user, bool* known) const;
  // One password hash: true when `password` gives `hash`.
  static bool Matches(const std::string& password, const std::string& hash);
  // The user and password of an Authorization header value ("Basic <base64
  // user:password>", strict Base64); false when it gives none, with `user`
  // then "" for a value that is not Basic and "(not Base64)" for one that
  // does not decode.
  static bool Credentials(const std::string& authorization, std::string* user, std::string* password);
  // The user name that an Authorization header value gives, unchecked, as
  // Credentials says it.
  static std::string UserName(const std::string& authorization);

  // The file last read ("" for none), and its stamp as it was read (as stat
  // sees the path when it could not be opened).
  const std::string& Path() const { return m_Path; }
  const FileStamp& Stamp() const { return m_Stamp; }
  size_t Users() const { return m_Users.size(); }
  // Whether `other` has the same users with the same hashes.
  bool SameUsers(const PasswordFile& other) const;

 private:
  // The user name and the hash of the accepted line at `at` in m_Text.
  std::string_view NameAt(uint32_t at) const;
  std::string_view HashAt(uint32_t at) const;
  // The lines of m_Text as users (`keep`: also their names made NUL-ended
  // and indexed), their count; the skipped lines counted.
  size_t Parse(bool keep);
  // "line 3", "lines 3, 5 and 9", "lines 3, ..., 17 and 40 more".
  std::string SkippedLines() const;

  std::string m_Text;             // the file's text, each user's line made "user\0hash\0"
  std::vector<uint32_t> m_Users;  // where each user's line begins, sorted by name, one per name
  std::vector<size_t> m_Skipped;  // the numbers of the first kNamedLines skipped lines
  size_t m_SkippedCount = 0;
  std::string m_Path;
  FileStamp m_Stamp;
};

// The users of the password file as it is now. Each login asks (Find): the
// file is looked at with stat, outside any lock, and read again when its
// stamp has changed, so that the login is checked against what the file
// holds when it comes, with no restart. The file is read by one login at a
// time and outside the lock, which is taken only to look at the stamp and
// the users and to put the new users in place: a login whose file has not
// changed never waits for a read, and one that finds it changed waits for
// the read begun after it looked (its own, or another login's), which is
// bounded by PasswordFile::kMaxBytes. A line that is not "user:hash" is
// skipped and said in the log with the file and its number, once each time
// the file changes; a file that cannot be read lets no login pass until it
// can, and says so once in the log with the reason; a file that names no
// user lets none pass either. The log never gets a hash. Each change of the
// users is a new generation: what was checked against the users of an
// older one (RecentLogins) no longer counts.
//
// In memory: the users in force and, while the file is read, those being
// read, each at most twice kMaxBytes; a login takes a copy of one hash.
//
// A stamp can miss a second write within one tick of the file system's
// clock when the size stays the same; so a file read within kSettle of its
// last change is read again at the next login, until it has settled.
class CurrentUsers {
 public:
  // What a login is checked against.
  struct Login {
    bool readable = false;    // false: the file cannot be read, no login passes
    uint64_t generation = 0;  // of the users
    bool known = false;       // the user is one of the file's
    std::string hash;         // see PasswordFile::HashFor
  };
  using Write = std::function<void(const std::string&)>;
  // `loaded` as the file was read at the start; followed when it has a path.
  CurrentUsers(std::shared_ptr<const PasswordFile> loaded, Write log);
  // A login of `user`, against the file as it is now.
  Login Find(const std::string& user);

  static constexpr std::chrono::seconds kSettle{2};

 private:
  // Reads the file outside the lock, puts what it holds in place under it,
  // and writes what the log must be told; `lock` is held on entry and exit.
  void ReadAgain(std::unique_lock<std::mutex>& lock);
  // The users read in `fresh` put in place; the lines for the log added to
  // `lines`, the users replaced to `old` (let go outside the lock).
  void Apply(std::shared_ptr<const PasswordFile> fresh, PasswordFile::Reading reading, const std::string& why,
             std::vector<std::string>* lines, std::shared_ptr<const PasswordFile>* old);
  // The login of `user` against the users in force; the lock is held.
  Login LoginOf(const std::string& user) const;
  // True when the file's last change was kSettle ago or more.
  static bool Settled(const FileStamp& stamp);

  const std::string m_Path;
  const Write m_Log;
  std::mutex m_Mutex;  // guards everything below
  std::condition_variable m_ReadEnded;
  std::shared_ptr<const PasswordFile> m_Users;  // null while the file cannot be read
  uint64_t m_Generation = 0;
  FileStamp m_Seen;           // the stamp of the last read, good or not
  bool m_Settled;             // false: read again at the next login
  bool m_Reading = false;     // a login reads the file now
  uint64_t m_ReadsBegun = 0;  // the reads of the file so far
  uint64_t m_ReadsEnded = 0;
  std::string m_Trouble;      // what the log was told is wrong with the file ("" for nothing)
  std::string m_SkippedTold;  // the skipped lines it was told of last ("" for none)
};

// Failed logins per client address and user name together: from the third
// failure on, that user name must wait before its next try from that
// address (the first delay, doubled with each further failure, at most a
// minute). Other user names from the same address, and the same user name
// from other addresses, are not held up, so users behind one shared address
// are not locked out by someone else's guesses. An address whose failures
// come with many names waits as a whole, from its tenth failure, whatever
// name it sends, the same way. A success forgets its pair; a quiet quarter
// of an hour forgets a pair or an address. The address is taken by its key
// (AddressKey: an IPv6 client by its /64).
//
// Its table holds at most kMaxBytes, whatever the clients send: a user name
// longer than kLongName is kept as its SHA-256 digest (a request's head may
// carry a name of 16 KiB), so that each entry takes a bounded size. Past
// the budget, the entries whose last failure is oldest and whose wait has
// ended are forgotten; an entry that must wait is never forgotten before
// its wait has ended. Should every entry near the oldest wait, a new pair
// or address is not recorded (its hashes are still bounded by HashTurns).
class LoginThrottle {
 public:
  explicit LoginThrottle(std::chrono::milliseconds firstDelay = std::chrono::milliseconds(1000));
  // True, with the time left, while the user name, or the whole address,
  // must wait.
  bool MustWait(const std::string& address, const std::string& user, std::chrono::milliseconds* left);
  // Counts a failure for the pair and for its address; returns the pair's
  // failures so far.
  int Failed(const std::string& address, const std::string& user);
  void Succeeded(const std::string& address, const std::string& user);
  // The address's failures counted now.
  int AddressFailures(const std::string& address) const;
  // The memory its table takes now (as counted against kMaxBytes), and the
  // entries (pairs and addresses) in it.
  size_t Bytes() const;
  size_t Pairs() const;

  static constexpr size_t kLongName = 64;
  static constexpr size_t kMaxBytes = 4 * 1024 * 1024;
  // Failures that cost nothing yet: a pair waits from its third, an
  // address from its tenth.
  static constexpr int kPairFreeFailures = 2;
  static constexpr int kAddressFreeFailures = 9;

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes kForgetAfter{15};
  static constexpr std::chrono::milliseconds kLongestDelay{60000};
  // Entries looked at, oldest first, for one whose wait has ended, when
  // the table must make room.
  static constexpr int kLooksForRoom = 64;
  struct Entry {
    std::string key;
    int failures = 0;
    Clock::time_point last;
    Clock::time_point until;
  };
  // Oldest last failure first.
  using Order = std::list<Entry>;

  // The table's key of a pair: the address's key, then the user name as it
  // is or its digest, each marked so that no name can pass for another's
  // digest or for the address's own entry.
  static std::string KeyOf(const std::string& address, const std::string& user);
  static std::string AddressEntryKey(const std::string& address);
  // What one entry of `key` takes in the table: its key, the list's and the
  // index's nodes and its bucket, with the allocator's overhead.
  static size_t EntryBytes(const std::string& key);
  void Forget(Order::iterator it);
  // Counts a failure of the entry `key`, which waits from the failure after
  // `free` ones on; its failures, or 0 when there is no room for it.
  int Count(const std::string& key, int free, Clock::time_point now);
  // Forgets entries whose wait has ended until `bytes` more fit; false
  // when they do not.
  bool MakeRoom(size_t bytes, Clock::time_point now);
  // The time that entry `key` must still wait; 0 for none.
  std::chrono::milliseconds Left(const std::string& key, Clock::time_point now) const;

  std::chrono::milliseconds m_FirstDelay;
  mutable std::mutex m_Mutex;
  Order m_Order;
  std::unordered_map<std::string_view, Order::iterator> m_Index;  // views of the entries' keys
  size_t m_Bytes = 0;
};

// The password hashes that run at once: at most kAtOnce, and one at a time
// per client address (its key), so that no address takes every turn. A
// request of an address whose hash runs is refused at once (identical
// credentials never come here: they wait for the hash under way, see
// HashesUnderWay). A request of another address waits for a free turn, at
// most until its deadline, among at most kMostWaiting: the address that has
// failed least goes first (the first come among equals), and one that has
// failed more gives its place in a full queue up to one that has failed
// less. So a legitimate login waits for at most the hashes under way when
// it comes, whatever the failing addresses send. Each hash takes what the
// password file's hash asks (yescrypt's default 16 MiB): kAtOnce of them at
// most. So logins hold kAtOnce + kMostWaiting request threads at most, and
// HashesUnderWay::kMostAlike more for hashes not yet running.
class HashTurns {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kAtOnce = 2;
  static constexpr size_t kMostWaiting = 16;

  enum class Outcome {
    kTaken,        // the hash may run; Give when it is done
    kAddressBusy,  // the address has a hash under way
    kNoTurn,       // no turn came before the deadline, or the queue is full
  };
  // A turn for the address `key`, its `standing` being the failures the
  // address has so far; `queued`, when given, is called (under the turns'
  // lock) when the request must wait in the queue.
  Outcome Take(const std::string& key, int standing, Clock::time_point deadline,
               const std::function<void()>& queued = nullptr);
  void Give(const std::string& key);
  // The most hashes that ran at once so far, and the turns taken.
  size_t MostRunning() const;
  size_t Taken() const;

 private:
  struct Waiter {
    int standing;
    uint64_t order;
    bool granted = false;
    bool dropped = false;
  };

  mutable std::mutex m_Mutex;  // guards everything below
  std::condition_variable m_Changed;
  std::unordered_set<std::string> m_Addresses;  // each address with a hash running or waiting
  std::list<Waiter*> m_Waiting;
  size_t m_Running = 0;
  size_t m_MostRunning = 0;
  size_t m_Taken = 0;
  uint64_t m_Next = 0;
};

// The hashes of credentials under way, by the credentials' digest (of user,
// password and the users' generation): identical credentials that come
// while their hash is made, from any address, wait for that one hash and
// take its outcome, rather than making their own or being refused. A
// browser opens several connections at once with the same credentials, and
// a page's first requests all carry them. Waiting for a hash that runs, or
// is about to, costs at most that hash; for one queued for its turn (see
// HashTurns), at most kMostAlike requests wait (of all credentials), and
// the others are refused.
class HashesUnderWay {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kMostAlike = 16;

  enum class Outcome {
    kMine,     // none under way: the caller makes the hash, and Ends it
    kIn,       // the hash under way found the credentials right
    kWrong,    // ... or wrong
    kAgain,    // it ended without an outcome (no turn): look again
    kLate,     // the deadline came first
    kCrowded,  // too many wait for hashes queued for their turn
  };
  Outcome Join(const std::string& digest, Clock::time_point deadline);
  // The hash of `digest`, made by the caller of Join, waits in the queue of
  // the turns; and runs now.
  void Queued(const std::string& digest);
  void Running(const std::string& digest);
  // It has ended with `outcome` (kIn, kWrong or kAgain).
  void End(const std::string& digest, Outcome outcome);
  // The requests that wait for another's hash now, and that took the
  // outcome of another's hash so far.
  size_t Waiting() const;
  size_t Shared() const;

 private:
  struct Hash {
    bool queued = false;
    bool ended = false;
    Outcome outcome = Outcome::kAgain;
  };

  mutable std::mutex m_Mutex;  // guards everything below
  std::condition_variable m_Ended;
  std::unordered_map<std::string, std::shared_ptr<Hash>> m_Hashes;
  size_t m_Waiting = 0;
  size_t m_WaitingForTurn = 0;  // of them, those that came while their hash was queued
  size_t m_Shared = 0;
};

// Logins checked lately, kept as a keyed digest of user and password (the
// key made at random for the process, so that the table tells nothing of
// a password): a browser sends its credentials with every request, and
// only the first of them costs a hash. At most kMost, the least recently
// used going first. Looked up only after the throttle, so that it never
// lets a guess be tried faster than a hash would. A login holds for the
// users it was checked against: the digest takes in their generation, and
// a newer generation forgets every digest (Follow).
class RecentLogins {
 public:
  RecentLogins();
  std::string DigestOf(const std::string& user, const std::string& password, uint64_t generation) const;
  bool Has(const std::string& digest);
  void Add(const std::string& digest);
  // Forgets every login when `generation` is newer than the last one seen.
  void Follow(uint64_t generation);

  static constexpr size_t kMost = 256;

 private:
  unsigned char m_Key[32];
  std::mutex m_Mutex;
  uint64_t m_Generation = 0;
  std::list<std::string> m_Order;  // most recently used first
  std::unordered_map<std::string_view, std::list<std::string>::iterator> m_Index;
};

// The log lines of failed logins: a user name as its first kShownBytes,
// escaped, and a digest of the whole name when it is longer; and the
// failures of one address (its key) within a second of its line folded into
// one line after it ("... and 37 more failures from 192.0.2.7"), written
// as that second ends, whatever comes next, by a thread of its own that
// sleeps while no fold is open (and, for those still open, at the end). So
// an address writes two lines a second at most, of a bounded length, each
// at the time of what it tells.
class LoginLog {
 public:
  using Write = std::function<void(const std::string&)>;
  // `write` is called from the thread of a failed login and from the
  // log's own thread, one line at a time.
  explicit LoginLog(Write write);
  ~LoginLog();
  LoginLog(const LoginLog&) = delete;
  LoginLog& operator=(const LoginLog&) = delete;

  // A failed login of `user` from `address`, whose key is `key`: the pair's
  // `failures`-th.
  void Failed(const std::string& address, const std::string& key, const std::string& user, int failures);
  // `user` as the log shows it, quoted.
  static std::string ShownName(const std::string& user);

  static constexpr size_t kShownBytes = 64;
  static constexpr std::chrono::milliseconds kFold{1000};
  // Addresses whose failures are being folded at once, at most; past them
  // the oldest fold is written early.
  static constexpr size_t kMostFolds = 4096;

 private:
  using Clock = std::chrono::steady_clock;
  struct Fold {
    std::string key;
    Clock::time_point since;
    int more = 0;
  };
  using Folds = std::list<Fold>;
  // Writes and forgets the oldest fold; the lock is held.
  void End(Folds::iterator it);
  // Writes and forgets the folds whose second is over at `now`; the lock
  // is held.
  void EndOver(Clock::time_point now);
  // The log's own thread: waits until the oldest fold's second is over,
  // and writes it, until the log ends.
  void WriteOnTime();

  Write m_Write;
  std::mutex m_Mutex;                    // guards the folds and m_Ending, and orders the lines
  std::condition_variable m_FoldOpened;  // a fold opened where none was, or the end
  Folds m_Folds;                         // oldest first
  std::unordered_map<std::string_view, Folds::iterator> m_Index;
  bool m_Ending = false;
  std::thread m_Timer;  // last: started once all above is made
};

// The login check of every request, with the bounds above.
class Logins {
 public:
  enum class Verdict {
    kIn,      // a user of the file with the right password
    kNone,    // no credentials: a browser's first try
    kWrong,   // a failed login, counted and logged
    kWait,    // the user name or the address must wait (throttle)
    kBusy,    // the address has a hash of other credentials under way
    kFull,    // no hash turn came in time
    kNoFile,  // the password file cannot be read: no login passes
  };
  struct Answer {
    Verdict verdict;
    std::chrono::seconds retryAfter{0};  // for kWait, kBusy, kFull and kNoFile
  };
  // A request waits this long at most for a hash turn, or for the hash of
  // its credentials under way.
  static constexpr std::chrono::milliseconds kLongestTurnWait{3000};
  // The wait that a request is told while the password file cannot be read:
  // until someone puts it right, which takes a while.
  static constexpr std::chrono::seconds kNoFileRetry{10};

  // `users` as the file was read at the start: followed as it changes
  // (CurrentUsers); lines about it and failed logins go to `log`.
  Logins(std::shared_ptr<const PasswordFile> users, LoginLog::Write log,
         std::chrono::milliseconds firstDelay = std::chrono::milliseconds(1000));
  // Checks the Authorization header value of a request from `address`.
  Answer Check(const std::string& address, const std::string& authorization);
  // The most hashes that ran at once so far, the hashes run, and the
  // requests that took the outcome of another's hash.
  size_t MostHashesAtOnce() const { return m_Turns.MostRunning(); }
  size_t Hashes() const { return m_Turns.Taken(); }
  size_t SharedHashes() const { return m_Hashes.Shared(); }

 private:
  // A failed login of `user` from `address` (its key `key`): counted and
  // logged.
  Answer Failed(const std::string& address, const std::string& key, const std::string& user);

  CurrentUsers m_Users;
  LoginThrottle m_Throttle;
  HashTurns m_Turns;
  HashesUnderWay m_Hashes;
  RecentLogins m_Recent;
  LoginLog m_Log;
};

}  // namespace kzr::pexo
