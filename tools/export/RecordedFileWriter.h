#pragma once
// The recorded-session file: its header pieces, and the three procedures
// that open, write and close it. Every line ends with CR LF; each write of a
// piece adds one more CR LF.
#include <string>
#include <vector>

#include "tools/export/ExportState.h"

namespace kzr::tools::exporter {

inline constexpr const char* kCrLf = "\r\n";

// Element text as it may stand between tags: "&", "<" and ">" as
// references, invalid UTF-8 replaced, characters XML cannot hold dropped.
std::string ElementText(const std::string& text);
// Text for a CDATA section: "]]>" written as "]] >" (a reader ends the
// section at the first "]]>"), invalid UTF-8 replaced, characters XML cannot
// hold dropped.
std::string CDataText(const std::string& text);

// The session information block, from the state's Sel* and Range* values.
std::string BuildSessionInfoText(const ExportState& state);
// The configuration block: the stored tree text, unchanged but for the
// guards of CDataText.
std::string BuildConfigurationText(const std::string& treeText);
// The static analysis block: "<br>" becomes "#Break#", "&" becomes "#".
std::string BuildStaticAnalysisText(const std::string& staticAnalysis);
// One inventory node; in the inventory text "&" becomes "#", "<br>"
// becomes "#Break#", and a '"' before ')' gets a backslash.
std::string InventoryNodeText(const std::string& nodeSeq, const std::string& nodeId, const std::string& nodeName,
                              const std::string& cfgText);
// "<Inventory>", the nodes, "</Inventory>".
std::string BuildInventoryText(const std::vector<std::string>& nodeTexts);

// The first lines of a sample block (MetricsText is replaced), and its end.
void BeginSample(ExportState& state, const std::string& sampleTime);
void EndSample(ExportState& state);

// Starts the file for OutputPath (under a temporary name beside it: an
// existing file stays as it is until CloseXmlFile) and writes the
// declaration, the root's start tag and the four header pieces. False, after
// the path-not-found message, when a folder of the path is missing; any
// other failure shows the system error message and ends the program.
bool OpenXmlFile(ExportState& state);
// Writes MetricsText as one piece; a failure ends the program.
void WriteXmlLine(ExportState& state);
// Writes the root's end tag, closes the file and puts it in place of
// OutputPath; a failure ends the program. Whenever the program ends here
// or in WriteXmlLine, the file of OutputPath is left as it was.
void CloseXmlFile(ExportState& state);

}  // namespace kzr::tools::exporter
