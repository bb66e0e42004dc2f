/*
 * Turns the typed text into a settled absolute path, or into the number of the message that
 * refuses it. The tests run in a fixed order and the first failure decides the message, so moving
 * one changes what the user reads. ExistingEntry is a separate step that looks at the disk.
 */
#include "tools/reporting/ReportFileName.h"

#include <algorithm>
#include <sys/stat.h>
#include <vector>

#include "platform/text/AsciiText.h"
#include "tools/common/ToolSettings.h"

namespace kzr::tools::reporting {

namespace {

FileNameCheck Refuse(int html, int csv, ReportFileKind kind) {
  return FileNameCheck{kind == ReportFileKind::kHtml ? html : csv, {}};
}

}  // namespace

FileNameCheck CheckReportFileName(const std::string& typed, ReportFileKind kind) {
  const bool html = kind == ReportFileKind::kHtml;
  const std::string path = TrimBlanks(typed);
  if (path.empty()) return Refuse(112, 122, kind);
  if (path[0] != '/' || (path.size() > 1 && path[1] == '/')) return Refuse(113, 113, kind);

  // The folders between the leading "/" and the last "/".
  const size_t lastSlash = path.rfind('/');
  std::vector<std::string> folders;
  // While begin is not past the last slash, find succeeds and end is a valid position.
  // "/a/b/c.html" gives "a" and "b"; "/a//b" gives "a" and an empty text.
  for (size_t begin = 1; begin <= lastSlash;) {
    const size_t end = path.find('/', begin);
    folders.push_back(path.substr(begin, end - begin));
    begin = end + 1;
  }
  if (std::any_of(folders.begin(), folders.end(), [](const std::string& f) { return f.empty(); })) {
    return Refuse(115, 115, kind);
  }

  FileNameCheck result;
  std::string fileName = path.substr(lastSlash + 1);
  result.Path = path;
  // Dots in folders do not count: "/v1.2/day" becomes "/v1.2/day.html".
  if (fileName.find('.') == std::string::npos) {
    fileName += html ? ".html" : ".csv";
    result.Path = path.substr(0, lastSlash + 1) + fileName;
  }
  // The first dot splits the name, so "day.old.html" has the extension "old.html" and is refused.
  const size_t dot = fileName.find('.');
  const std::string baseName = fileName.substr(0, dot);
  // The HTML extension is compared without its blanks, the CSV one as it is.
  const std::string extension = kzr::text::LowerCase(fileName.substr(dot + 1));
  if (html ? (TrimBlanks(extension) != "htm" && TrimBlanks(extension) != "html") : extension != "csv") {
    return Refuse(118, 125, kind);
  }
  // A path ending in "/" arrives here as a bare ".html" or ".csv" and gets this refusal.
  if (TrimBlanks(baseName).empty()) return Refuse(119, 126, kind);
  const auto leadingBlank = [](const std::string& name) { return !name.empty() && name[0] == ' '; };
  if (leadingBlank(fileName) || std::any_of(folders.begin(), folders.end(), leadingBlank)) {
    return Refuse(120, 127, kind);
  }
  const auto invalid = [](const std::string& name) { return !IsValidFileName(name); };
  if (invalid(baseName) || std::any_of(folders.begin(), folders.end(), invalid)) return Refuse(121, 121, kind);
  return result;
}

PathEntry ExistingEntry(const std::string& path) {
  struct stat info {};
  // lstat sees a link itself, so a link whose target is gone still counts as an entry.
  if (::lstat(path.c_str(), &info) != 0) return PathEntry::kNone;
  struct stat target {};
  if (::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) return PathEntry::kFolder;
  return PathEntry::kOther;
}

}  // namespace kzr::tools::reporting
