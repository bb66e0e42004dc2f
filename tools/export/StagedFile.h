#pragma once
// The export file, written under a temporary name in the folder of the file
// it makes or replaces and renamed over it only when complete: until then
// the old file stays as it was, and an export that fails or is given up, or
// a program that ends during one (by exit() or by SIGINT, SIGTERM or
// SIGHUP), leaves neither a partial file nor the temporary one.
#include <cstdio>
#include <string>

namespace kzr::tools::exporter {

// The file that `path` stands for: a symbolic link (or a chain of them) is
// followed to the name it points to, so that writing through a link replaces
// the file it points to and keeps the link. A name that is no link is its
// own. Empty, with `error` set to ELOOP, for a chain that does not end.
std::string LinkTarget(const std::string& path, int& error);

// Whether a file can be made in the folder of the file that `path` stands
// for: 0, or the error of the try (ENOENT or ENOTDIR for a missing folder,
// EACCES or EROFS for one that cannot be written). The try makes a file
// under a temporary name and removes it at once; `path` itself is never
// opened.
int TryFolder(const std::string& path);

// A temporary file is made with mode 0600, so that no other account can
// read what the export writes before the file has its final mode. While one
// exists, SIGINT, SIGTERM and SIGHUP, where the program leaves them at their
// default action, remove it before that action ends the program; the
// program's own handling of the three is restored when the last temporary
// file is renamed or removed.
class StagedFile {
 public:
  StagedFile() = default;
  ~StagedFile();  // a file not put in place is given up
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Opens a new temporary file for `path`. A name that stands for something
  // other than a regular file or nothing (a device, a pipe) is written as it
  // stands: there is nothing to rename over. False, with errno set, when the
  // file cannot be made (EINTR once an end signal is ending the program).
  bool Open(const std::string& path);
  std::FILE* Get() const { return m_file; }
  bool IsOpen() const { return m_file != nullptr; }

  // Writes out the file, gives it its final mode, syncs it and renames it
  // over the file that the name stands for, then syncs the folder, so that
  // a file put in place survives a power loss. A replaced file's permission
  // bits, owner and group go to the new one (owner and group as far as this
  // account may give them); a new file has 0666 less the umask. False, with
  // errno set, when any step fails: up to the rename the temporary file is
  // removed and the old file is unchanged; a folder that cannot be synced
  // after the rename leaves the new file in place, not yet sure to last.
  bool Commit();
  // Closes and removes the temporary file; the old file stays as it was.
  void Discard();

 private:
  std::FILE* m_file = nullptr;
  std::string m_target;     // the file put in place
  std::string m_temporary;  // "" when written in place
  int m_held = -1;          // the temporary file's entry among those a signal removes
};

}  // namespace kzr::tools::exporter
