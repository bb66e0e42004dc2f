#pragma once
// The check of the export file's name that the main window runs before an
// export: an absolute path whose every component is a plain name, the last
// one with the extension "xml", in a folder that takes a new file; asks
// before an existing file is replaced. It writes nothing: the export
// replaces the file only when it has ended well.
#include <string>

#include "tools/common/ToolSettings.h"
#include "tools/export/ExportState.h"

namespace kzr::tools::exporter {

enum class FileNameResult {
  kAccepted,     // state.OutputPath may be written
  kRefused,      // a message was shown; the focus goes to the file-name box
  kNotReplaced,  // the user kept the existing file; the focus stays
};

// True when the text holds none of | > < " ? : \ / *.
inline bool HasNoInvalidChars(const std::string& text) { return kzr::tools::IsValidFileName(text); }

// Checks `typed` (the file-name box's text) and sets state.OutputPath to it,
// trimmed, with ".xml" appended when its file-name part has no ".".
FileNameResult ValidateFileName(ExportState& state, const std::string& typed);

}  // namespace kzr::tools::exporter
