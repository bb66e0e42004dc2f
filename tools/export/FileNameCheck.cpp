#include "tools/export/FileNameCheck.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <vector>

#include "tools/common/Messages.h"

namespace kzr::tools::exporter {

namespace {

FileNameResult Refuse(const ExportState& state, int id, MessageIcon icon = MessageIcon::kCritical) {
  ShowMessage(state.Strings.Get(id), state.AppTitle, icon);
  return FileNameResult::kRefused;
}

}  // namespace

FileNameResult ValidateFileName(ExportState& state, const std::string& typed) {
  state.OutputCreated = false;
  state.OutputPath = TrimBlanks(typed);
  const std::string& path = state.OutputPath;
  if (path.empty()) return Refuse(state, 130, MessageIcon::kInformation);
  // The leading "/" stands where a drive letter and its colon would be; a
  // relative name or a network-style "//" name has no proper start.
  if (path[0] != '/' || (path.size() > 1 && path[1] == '/')) return Refuse(state, 131);

  // The folders between the leading "/" and the last "/", and the file-name part.
  const size_t lastSlash = path.rfind('/');
  std::vector<std::string> folders;
  for (size_t begin = 1; begin <= lastSlash;) {
    const size_t end = path.find('/', begin);
    folders.push_back(path.substr(begin, end - begin));
    begin = end + 1;
  }
  if (std::any_of(folders.begin(), folders.end(), [](const std::string& f) { return f.empty(); })) {
    return Refuse(state, 133);
  }
  std::string filePart = path.substr(lastSlash + 1);
  if (filePart.find('.') == std::string::npos) {
    filePart += ".xml";
    state.OutputPath += ".xml";
  }
  const size_t dot = filePart.find('.');
  std::string extension = TrimBlanks(filePart.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension != "xml") return Refuse(state, 135);
  const std::string baseName = filePart.substr(0, dot);
  if (TrimBlanks(baseName).empty()) return Refuse(state, 136);
  const bool leadingBlank = filePart[0] == ' ' || std::any_of(folders.begin(), folders.end(),
                                                              [](const std::string& f) { return f[0] == ' '; });
  if (leadingBlank) return Refuse(state, 137);
  const bool badChars =
      !HasNoInvalidChars(baseName) ||
      std::any_of(folders.begin(), folders.end(), [](const std::string& f) { return !HasNoInvalidChars(f); });
  if (badChars) {
    ShowMessage("Please enter a valid file name without containing any\nof these characters / \\ : * ? \" < > | ",
                state.AppTitle, MessageIcon::kCritical);
    return FileNameResult::kRefused;
  }

  struct stat info {};
  const bool existed = ::stat(state.OutputPath.c_str(), &info) == 0;
  if (existed) {
    const MessageAnswer answer = ShowMessage(state.Strings.Get(140) + filePart + state.Strings.Get(141), state.AppTitle,
                                             MessageIcon::kQuestion, MessageButtons::kYesNo);
    if (answer != MessageAnswer::kYes) return FileNameResult::kNotReplaced;
  }
  // Created (or emptied) now, so that a missing folder is reported here.
  std::FILE* file = std::fopen(state.OutputPath.c_str(), "w");
  if (file == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR) {
      ShowMessage(state.Strings.Get(140) + typed + state.Strings.Get(142), state.AppTitle, MessageIcon::kCritical);
      return FileNameResult::kRefused;
    }
    // Any other failure is met again, and reported, when the export opens the file.
    return FileNameResult::kAccepted;
  }
  std::fclose(file);
  state.OutputCreated = !existed;
  return FileNameResult::kAccepted;
}

void RemoveUnusedOutput(ExportState& state) {
  if (!state.OutputCreated) return;
  state.OutputCreated = false;
  struct stat info {};
  if (::lstat(state.OutputPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 0) return;
  static_cast<void>(std::remove(state.OutputPath.c_str()));  // a file that stays is only an empty file
}

}  // namespace kzr::tools::exporter
