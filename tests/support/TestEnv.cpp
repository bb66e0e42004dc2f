/*
 * Supports tests with temporary folders and files, environment variables, a child under another
 * account, and a process short of descriptors. The scoped objects change state in their
 * constructors and put it back in their destructors. ScopedRegistry builds on the others: it
 * writes its file with WriteFile into a TempDir of its own and points KZR_REGISTRY_FILE at it.
 * Environment and descriptor limit belong to the whole process, so objects that change the same
 * one must end in reverse order of their making.
 */
#include "tests/support/TestEnv.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace kzr::test {

TempDir::TempDir(const std::string& prefix) {
  // mkdtemp replaces the six X in place, so the template has to be a writable string, and m_path
  // is taken only afterwards.
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_path = tmpl;
}

TempDir::~TempDir() {
  // With an error code remove_all reports a failure instead of throwing it out of a destructor.
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::path p(path);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

int OpenFiles(pid_t pid) {
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (dir == nullptr) return 0;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    // Skips "." and ".."; for the calling process itself the count includes the descriptor that
    // opendir holds.
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

NoFreeDescriptors::NoFreeDescriptors() {
  if (getrlimit(RLIMIT_NOFILE, &m_saved) != 0) return;
  int highest = 2;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') highest = std::max(highest, std::atoi(entry->d_name));
    }
    closedir(dir);
  }
  rlimit lowered = m_saved;
  // The limit is one more than the highest number allowed: with 7 as the highest, it becomes 8.
  // Only the soft limit drops, so the destructor can raise it again without privileges.
  lowered.rlim_cur = static_cast<rlim_t>(highest) + 1;
  if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) return;
  for (;;) {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      // Another error ends the loop too, but leaves Held() false.
      m_held = errno == EMFILE;
      break;
    }
    m_taken.push_back(fd);
  }
}

NoFreeDescriptors::~NoFreeDescriptors() {
  for (int fd : m_taken) close(fd);
  setrlimit(RLIMIT_NOFILE, &m_saved);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(part) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

std::time_t LocalSeconds(const std::string& text) {
  std::tm tm{};
  std::istringstream in(text);
  in >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
  if (in.fail()) return -1;
  // Lets mktime work out whether daylight saving applies; 0 would shift summer times.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

ScopedRegistry::ScopedRegistry(const std::string& text) : m_dir("kzr-reg") {
  m_file = m_dir.File("registry.ini");
  WriteFile(m_file, text);
  if (const char* prev = std::getenv("KZR_REGISTRY_FILE")) {
    m_previous = prev;
    m_hadPrevious = true;
  }
  setenv("KZR_REGISTRY_FILE", m_file.c_str(), 1);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : m_name(name) {
  // The old value is copied before setenv, which may invalidate the pointer from getenv.
  const char* old = std::getenv(name);
  m_had = old != nullptr;
  if (m_had) m_old = old;
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (m_had) {
    setenv(m_name.c_str(), m_old.c_str(), 1);
  } else {
    unsetenv(m_name.c_str());
  }
}

ScopedRegistry::~ScopedRegistry() {
  if (m_hadPrevious) {
    setenv("KZR_REGISTRY_FILE", m_previous.c_str(), 1);
  } else {
    unsetenv("KZR_REGISTRY_FILE");
  }
}

void ScopedRegistry::Rewrite(const std::string& text) { WriteFile(m_file, text); }

std::string SourceDir() {
  const char* dir = std::getenv("KZR_SOURCE_DIR");
  return dir != nullptr ? dir : ".";
}

bool UpdateGolden() {
  const char* update = std::getenv("KZR_UPDATE_GOLDEN");
  return update != nullptr && std::string(update) == "1";
}

std::string AsAccount(uid_t uid, const std::function<std::string()>& body) {
  int answer[2];
  if (pipe(answer) != 0) return "child failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(answer[0]);
    // The user id goes last: once it is given up, the child may no longer change its groups.
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(1);
    const std::string text = body();
    _exit(write(answer[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  // While the parent kept this write end open, its read loop would never see the end of the
  // answer.
  close(answer[1]);
  std::string text;
  char buffer[4096];
  // Reads to the end before waitpid: a child whose answer overfills the pipe would otherwise block
  // in write while the parent waits for it.
  for (ssize_t n; (n = read(answer[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(answer[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "child failed";
}

}  // namespace kzr::test
