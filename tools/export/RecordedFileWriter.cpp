/*
 * Turns the stored texts of a session into the pieces of an XML document and writes them to the
 * staged output file held in ExportState. The text builders only return strings, so a caller can
 * finish the header pieces before any file exists. OpenXmlFile then writes those pieces from the
 * state, WriteXmlLine sends whatever MetricsText holds, and CloseXmlFile ends the root and
 * commits; they must run in that order. These three clear errno first, so that the value given to
 * SystemErrorAndEnd belongs to their own step.
 */
#include "tools/export/RecordedFileWriter.h"

#include <cerrno>
#include <cstring>

#include "platform/db/Db.h"
#include "tools/common/Messages.h"

namespace kzr::tools::exporter {
namespace {

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Goes past the inserted text, which may contain the pattern itself: InventoryNodeText turns
    // ") into \"), and a search from the old position would match it without end. The pattern must
    // not be empty.
    pos += to.size();
  }
  return text;
}

// Well-formed UTF-8 without the control characters that XML 1.0 refuses
// even inside CDATA (a parser would reject the whole section).
std::string XmlChars(const std::string& text) {
  std::string clean = kzr::db::SanitizeText(text);
  std::string out;
  out.reserve(clean.size());
  for (char c : clean) {
    const auto u = static_cast<unsigned char>(c);
    // The unsigned value matters: where char is signed, the bytes of a multi-byte UTF-8 character
    // are negative and would be dropped here as control characters.
    if (u < 0x20 && u != '\t' && u != '\n' && u != '\r') continue;
    out.push_back(c);
  }
  return out;
}

// The export has failed: its temporary file goes before the message, so the
// file that the user named is left as it was.
void SystemErrorAndEnd(ExportState& state, int error) {
  // The error number comes in by value because closing and removing the file can change errno.
  state.OutputFile.Discard();
  ShowMessage(std::string(std::strerror(error != 0 ? error : EIO)) +
                  "\n\nPlease take appropriate action to correct the problem and run Pullita Tool again.",
              "System Error Occurred", MessageIcon::kInformation);
  EndProgram(1);
}

// Writes one piece and the CR LF every piece gets.
bool WritePiece(std::FILE* file, const std::string& piece) {
  if (file == nullptr) {
    // Gives the caller's message a cause, as no system call has failed here.
    errno = EBADF;
    return false;
  }
  const std::string text = piece + kCrLf;
  return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

}  // namespace

std::string ElementText(const std::string& text) {
  std::string out;
  // One pass over the characters, so the "&" of a reference just added is not escaped again:
  // "a<b&c" becomes "a&lt;b&amp;c".
  for (char c : XmlChars(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// The control characters go first: dropping one from between "]]" and ">" can form a new "]]>",
// which the replacement then still catches.
std::string CDataText(const std::string& text) { return ReplaceAll(XmlChars(text), "]]>", "]] >"); }

std::string BuildSessionInfoText(const ExportState& s) {
  auto line = [](const char* tag, const std::string& value) {
    // The value stands between two spaces, which are part of the element's text for a reader that
    // does not trim.
    return std::string("     <") + tag + "> " + ElementText(value) + " </" + tag + ">" + kCrLf;
  };
  return std::string("<RecordedSessionInfo> ") + kCrLf + line("ServerName", s.SelServerName) +
         line("IPAddress", s.SelServerIP) + line("ServerSerialNo", s.SelSerialNo) + line("CfgTime", s.SelCfgTime) +
         line("AnalysisSample", std::to_string(s.SelAnalysisSamples)) +
         line("SamplingRate", std::to_string(s.SelSampleSeconds)) + line("SessionStartTime", s.RangeStart) +
         line("SessionEndTime", s.RangeEnd) + line("SchemaVersion", s.SelSchemaVersion) + "</RecordedSessionInfo> " +
         kCrLf;
}

std::string BuildConfigurationText(const std::string& treeText) {
  return std::string("<Configuration>") + kCrLf + "<![CDATA[" + kCrLf + CDataText(treeText) + "]]>" + kCrLf +
         "</Configuration>" + kCrLf;
}

std::string BuildStaticAnalysisText(const std::string& staticAnalysis) {
  // Neither replacement creates text that the other looks for: "a<br>b&c" gives "a#Break#b#c". The
  // match is case-sensitive, so "<BR>" stays.
  const std::string text = ReplaceAll(ReplaceAll(staticAnalysis, "<br>", "#Break#"), "&", "#");
  return std::string("<StaticAnalysis>") + kCrLf + "<![CDATA[" + kCrLf + CDataText(text) + kCrLf + "]]>" + kCrLf +
         "</StaticAnalysis>" + kCrLf;
}

std::string InventoryNodeText(const std::string& nodeSeq, const std::string& nodeId, const std::string& nodeName,
                              const std::string& cfgText) {
  const std::string text = ReplaceAll(ReplaceAll(ReplaceAll(cfgText, "&", "#"), "<br>", "#Break#"), "\")", "\\\")");
  return std::string("   <Node>") + kCrLf + "      <Key>" + ElementText(nodeSeq) + "</Key>" + kCrLf +
         "      <NodeId><![CDATA[" + CDataText(nodeId) + "]]></NodeId>" + kCrLf + "      <NodeName><![CDATA[" +
         CDataText(nodeName) + "]]></NodeName>" + kCrLf + "      <InventoryData><![CDATA[" + CDataText(text) + kCrLf +
         "      ]]></InventoryData>" + kCrLf + "   </Node>" + kCrLf;
}

std::string BuildInventoryText(const std::vector<std::string>& nodeTexts) {
  std::string out = std::string("<Inventory>") + kCrLf;
  for (const std::string& node : nodeTexts) out += node;
  return out + "</Inventory>" + kCrLf;
}

void BeginSample(ExportState& state, const std::string& sampleTime) {
  // Assigned, not appended: the sample before has already been written.
  state.MetricsText =
      std::string("   <Sample>") + kCrLf + "      <SampleTime>" + ElementText(sampleTime) + "</SampleTime>" + kCrLf;
}

// No line end here, as WritePiece adds it.
void EndSample(ExportState& state) { state.MetricsText += "   </Sample>"; }

bool OpenXmlFile(ExportState& state) {
  state.OutputPathNotFound = false;
  errno = 0;
  if (!state.OutputFile.Open(state.OutputPath)) {
    const int err = errno;
    // Only a missing folder lets the program go on; the caller sees false and the flag.
    if (err == ENOENT || err == ENOTDIR) {
      state.OutputPathNotFound = true;
      ShowMessage("The file " + state.OutputPath +
                      " could not be created, make sure the specified drive and folder exist or mapped to your system",
                  "", MessageIcon::kCritical);
      return false;
    }
    SystemErrorAndEnd(state, err);
  }
  std::FILE* f = state.OutputFile.Get();
  // The chain stops at the first failure, so no later write can replace its errno. The flush
  // brings out errors that buffering would hide until later.
  const bool ok = WritePiece(f, state.Strings.Get(406) + kCrLf) &&
                  WritePiece(f, std::string("<KZR_Logged_Server_Info>") + kCrLf) &&
                  WritePiece(f, state.SessionInfoText) && WritePiece(f, state.ConfigurationText) &&
                  WritePiece(f, state.StaticAnalysisText) && WritePiece(f, state.InventoryText) && std::fflush(f) == 0;
  if (!ok) SystemErrorAndEnd(state, errno);
  return true;
}

void WriteXmlLine(ExportState& state) {
  errno = 0;
  // Flushing each piece reports a full disk at the sample where it happens.
  if (!WritePiece(state.OutputFile.Get(), state.MetricsText) || std::fflush(state.OutputFile.Get()) != 0) {
    SystemErrorAndEnd(state, errno);
  }
}

void CloseXmlFile(ExportState& state) {
  errno = 0;
  // The file takes its name only now, complete.
  if (!WritePiece(state.OutputFile.Get(), std::string("</KZR_Logged_Server_Info>") + kCrLf) ||
      !state.OutputFile.Commit()) {
    // After a failed Commit there is nothing left to discard; after a failed write, which skips
    // Commit, the discard removes the temporary file.
    SystemErrorAndEnd(state, errno);
  }
}

}  // namespace kzr::tools::exporter
