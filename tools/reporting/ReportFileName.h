#pragma once
// The checks of an output file's name that the report run makes before it
// writes anything, and the settling of the full path. A path is absolute:
// its leading "/" stands where a drive letter and its colon would be; the
// blank and character checks apply to every folder of it as well as to the
// file name.
#include <string>

namespace kzr::tools::reporting {

enum class ReportFileKind { kHtml, kCsv };

struct FileNameCheck {
  int MessageId = 0;  // the refusal's string entry; 0 when the name passes
  std::string Path;   // the settled full path (the trimmed text, with an extension added)
};

// Checks the file-name box's text for the kind of file. The refusals, in
// the order they are tried: 112/122 empty; 113 not an absolute path (a
// relative name, a drive-letter name, a network "//" name); 115 an empty
// folder ("a//b"); 118/125 the extension; 119/126 no base name; 120/127 a
// leading blank in the file name or a folder; 121 a character of
// IsValidFileName in the base name or a folder (shown with 128 and 129).
FileNameCheck CheckReportFileName(const std::string& typed, ReportFileKind kind);

// What is at a path: nothing, a folder (also through a link), or any other
// entry (a file, hidden or not, a link, a special file).
enum class PathEntry { kNone, kFolder, kOther };
PathEntry ExistingEntry(const std::string& path);

}  // namespace kzr::tools::reporting
