#pragma once
// What the export tool's window hands to the export, and what the export
// keeps while it runs; the error reporter and the date normaliser that the
// window and the export share.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/StringTable.h"
#include "tools/export/StagedFile.h"

namespace kzr::tools::exporter {

// The export tool's string table (English and Japanese under the same
// numbers).
const std::vector<StringEntry>& ExportStrings();

struct ExportState {
  explicit ExportState(Language language = SystemLanguage());

  StringTable Strings;
  std::string AppTitle;  // string 118
  bool FatalError = false;
  bool MetricsOk = true;
  int32_t MaxGraphPoints = 25;

  // The choice of the window.
  std::string SelServerId;
  std::string SelServerName;
  int32_t SelSampleSeconds = 0;
  int32_t SelAnalysisSamples = 0;
  std::string SelCfgTime;  // display form (FormatDate)
  std::string SelServerIP;
  std::string SelSerialNo;
  std::string SelSchemaVersion;
  std::string RangeStart, RangeEnd;  // display form (FormatDate)
  std::string OutputPath;

  // The file and its pieces. OutputPath itself changes only when the
  // export has ended well.
  StagedFile OutputFile;
  bool OutputPathNotFound = false;  // set when the last open failed for a missing folder
  std::string SessionInfoText, ConfigurationText, StaticAnalysisText, InventoryText;
  std::string MetricsText;
  std::string CurrentTable;
  std::string SampleKey;
};

// Shows "Error Code: ", the code, a line break and the text (critical, the
// title AppTitle); when `fatal`, then string 164 and the program ends.
void ReportFatalError(const ExportState& state, int32_t code, const std::string& text, bool fatal);

// "mm/dd/yyyy hh:mm:ss AM": the date-time form of the recorded-session file.
std::string FormatDate(const std::string& text);

}  // namespace kzr::tools::exporter
