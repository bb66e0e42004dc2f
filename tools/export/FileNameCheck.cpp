#include "tools/export/FileNameCheck.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "platform/text/AsciiText.h"
#include "tools/common/Messages.h"
#include "tools/export/StagedFile.h"

namespace kzr::tools::exporter {

namespace {

FileNameResult Refuse(const ExportState& state, int id, MessageIcon icon = MessageIcon::kCritical) {
  ShowMessage(state.Strings.Get(id), state.AppTitle, icon);
  return FileNameResult::kRefused;
}

}  // namespace

FileNameResult ValidateFileName(ExportState& state, const std::string& typed) {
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
  const std::string extension = kzr::text::LowerCase(TrimBlanks(filePart.substr(dot + 1)));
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

  // The name is checked the way the export will write it, touching nothing
  // that is there: a folder that takes no new file is said now, before a
  // question about replacing.
  int error = 0;
  const std::string target = LinkTarget(state.OutputPath, error);
  struct stat info {};
  const bool existed = error == 0 && ::stat(target.c_str(), &info) == 0;
  if (existed && S_ISDIR(info.st_mode)) error = EISDIR;
  if (error == 0) error = TryFolder(state.OutputPath);
  if (error != 0) {
    std::string text = state.Strings.Get(140) + typed + state.Strings.Get(142);
    // A missing folder is what the text says; any other cause is named.
    if (error != ENOENT && error != ENOTDIR) text += std::string("\n\n") + std::strerror(error);
    ShowMessage(text, state.AppTitle, MessageIcon::kCritical);
    return FileNameResult::kRefused;
  }
  if (existed) {
    const MessageAnswer answer = ShowMessage(state.Strings.Get(140) + filePart + state.Strings.Get(141), state.AppTitle,
                                             MessageIcon::kQuestion, MessageButtons::kYesNo);
    if (answer != MessageAnswer::kYes) return FileNameResult::kNotReplaced;
  }
  return FileNameResult::kAccepted;
}

}  // namespace kzr::tools::exporter
