// What the playback program reads from requests and recorded files: request
// pairs, date-time texts, the group extractors, the checks that turn recorded
// groups into page script, the tree-line conversion, and the file reader with
// its XML parse on the same bytes.
#include <string>
#include <vector>

#include "playback/lib/DateTime.h"
#include "playback/lib/PageText.h"
#include "playback/lib/QueryParams.h"
#include "playback/lib/RecordedFile.h"
#include "playback/lib/TextUtilities.h"
#include "playback/lib/XmlDocument.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// A script text must not end its literal's line or the page's script element.
bool SafeInScript(const std::string& text) {
  // Looking for "</" rather than a full closing tag catches the end of any element. An escaped
  // line break, a backslash and an n, passes.
  return text.find('\n') == std::string::npos && text.find("</") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  // Passing a C string cuts the request at the first NUL, while Decode below works on the whole
  // input. Both sizes are still bounded by the full text.
  const QueryParams query(text.c_str());
  for (const char* name : {"FileURL", "SampleRate", "StartDate", "EndDate", "MoveAction", "key"}) {
    kzr::fuzz::Check(query.GetValue(name).size() <= text.size(), "a value is never longer than the request");
  }
  std::string decoded = text;
  QueryParams::Decode(decoded);
  kzr::fuzz::Check(decoded.size() <= text.size(), "decoding never grows the text");

  DateTime a, b;
  a.Parse(text);
  // A fixed date gives the fuzzed one something to be compared with.
  b.Parse("12/14/2026 09:00:00 AM");
  kzr::fuzz::Check(!(DateTime::Compare(a, b) && DateTime::IsLater(a, b)), "earlier and later at once");
  // With a at 08:00 on the same day, Compare is true and IsLaterOrEqual false, so they differ as
  // they must. Only a can excuse a match, because b comes from a fixed text.
  kzr::fuzz::Check(DateTime::IsLaterOrEqual(a, b) != DateTime::Compare(a, b) || !a.IsValid(),
                   "later-or-equal is the opposite of earlier for valid values");
  a.Format();

  for (const std::string& group : SplitGroups("#", text)) {
    kzr::fuzz::Check(!group.empty() && group.back() == ')', "a group ends with its mark");
    std::string call;
    // A group that is turned down leaves nothing to check, so call is looked at only on success.
    if (ScriptCallGroup(group, call)) kzr::fuzz::Check(SafeInScript(call), "a checked group is safe script");
  }
  for (const std::string& group : SplitGroups2("$", text)) {
    const std::string line = ScriptLineGroup(group);
    // The size comes first: front and back need a character, and a lone quote would otherwise pass
    // as both ends of a literal.
    kzr::fuzz::Check(line.size() >= 2 && line.front() == '"' && line.back() == '"' && SafeInScript(line),
                     "an inventory line is one safe literal");
  }
  // The result is dropped; the call is here for a crash or a sanitizer report.
  SplitString("#", text);
  std::string args;
  if (ScriptArguments(text, args)) kzr::fuzz::Check(SafeInScript(args), "checked arguments are safe script");
  // The conversion may add at most three bytes, so a line of 10 may become 13.
  kzr::fuzz::Check(FormatLogicalDrive(text).size() <= text.size() + 3, "the tree conversion stays near the line");

  XmlDocument doc;
  doc.Create();
  if (doc.LoadXml(text)) {
    doc.SelectNodes("Node");
    // The loop runs one index past the last on purpose: with a count of 0, GetText is still asked
    // for index 0.
    for (int32_t i = 0; i <= doc.GetCount(); ++i) doc.GetText(i, 0);
  }
  const std::string path = kzr::fuzz::ScratchFolder() + "/recorded.xml";
  kzr::fuzz::WriteWhole(path, text);
  RecordedFile file;
  file.SetFileName(path);
  if (file.Open()) {
    std::string section;
    file.ReadSection(section, "<Sample>", "</SampleTime>");
    kzr::fuzz::Check(section.size() <= text.size(), "a section is a part of the file");
    std::vector<std::string> lines;
    file.ReadCData(lines, "<Configuration>", "</Configuration>");
    std::string joined;
    file.ReadCData2(joined, "<StaticAnalysis>", "</StaticAnalysis>");
    // The offset is the reader's own after the reads above, so the seek is tried with whatever
    // these bytes led to.
    file.Seek(file.GetSampleOffset());
    file.Close();
  }
  return 0;
}
