#pragma once
// The password file of the HTTP server's logins: HTTP Basic authentication
// against a file of crypt(3) hashes, one "user:hash" line per user ("#"
// lines and blank lines are skipped), as it was read once (CurrentUsers
// follows it as it changes).
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kzr::pexo {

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

}  // namespace kzr::pexo
