/*
 * Runs programs without a shell and adds missing lines to a settings file. A command line passes
 * through Run, which prints the progress text first and then hands the words from SplitCommandLine
 * to the service layer. EditGlobalSettings stops the management service, looks for each line with
 * FileHasLine and appends what is absent in one AppendLines call.
 */
#include "setup/setora/Setora.h"

#include <cstdio>
#include <fstream>
#include <string>

#include "analyser/foundation/InstallFolder.h"
#include "analyser/foundation/Utilities.h"
#include "platform/service/Service.h"
#include "setup/setora/DatabaseProps.h"

namespace setora {

namespace {

std::string Text(const char* p) { return p != nullptr ? std::string(p) : std::string(); }

int32_t Run(const std::string& progress, const std::string& commandLine) {
  DebugOutput(progress);
  return kzr::service::RunProgram(SplitCommandLine(commandLine));
}

// Appends to an existing or new file; a line end goes first when the file
// does not end with one, so the new line cannot merge into its last line.
bool AppendLines(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "a+b");
  if (f == nullptr) return false;
  bool ok = true;
  if (std::fseek(f, 0, SEEK_END) == 0 && std::ftell(f) > 0) {
    // C requires a repositioning between reading and writing on one stream, hence the second seek
    // after the last byte has been read. An empty or new file skips this block, as it has no last
    // byte.
    std::fseek(f, -1, SEEK_END);
    const int last = std::fgetc(f);
    std::fseek(f, 0, SEEK_END);
    if (last != '\n') ok = std::fputc('\n', f) != EOF;
  }
  ok = ok && std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Buffered bytes may be written only at the close, so its result counts as well. fclose stands
  // first in the expression so that the file is closed even after an earlier failure.
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  bool quoted = false;
  for (size_t i = 0; i < commandLine.size();) {
    const char c = commandLine[i];
    if (c == '\\') {
      size_t n = 0;
      while (i < commandLine.size() && commandLine[i] == '\\') {
        ++n;
        ++i;
      }
      if (i < commandLine.size() && commandLine[i] == '"') {
        // Three backslashes and a quote give one backslash and a literal quote, which is consumed
        // here. With two, the quote stays unread and the next pass takes it as the start or end of
        // a quoted part.
        word.append(n / 2, '\\');
        if (n % 2 == 1) {
          word.push_back('"');
          ++i;
        }
      } else {
        word.append(n, '\\');
      }
      inWord = true;
    } else if (c == '"') {
      quoted = !quoted;
      // Marks a word even when nothing is between the quotes, so "" yields an empty argument
      // instead of vanishing.
      inWord = true;
      ++i;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      ++i;
    } else {
      word.push_back(c);
      inWord = true;
      ++i;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

int32_t ExecuteCommand(const std::string& commandLine, const std::string& secret) {
  std::string shown = commandLine;
  // An empty secret would be found at every position and erase nothing, so the loop would never
  // end.
  if (!secret.empty()) {
    for (size_t at = shown.find(secret); at != std::string::npos; at = shown.find(secret, at)) {
      shown.erase(at, secret.size());
    }
  }
  return Run("Executing " + shown, commandLine);
}

bool FileHasLine(const std::string& path, const std::string& line) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string text;
  // Whole lines: a long line is one line, not pieces of a buffer's size.
  while (std::getline(in, text)) {
    // Also removes the CR of a CRLF file, which getline leaves at the end of the text.
    TrimTrailingBlanks(text);
    if (text == line) return true;
  }
  return false;
}

int32_t StopManagementService() {
  const std::string unit = ReadRegistryValue(HKEY_LOCAL_MACHINE, kAnalyzerKey, "ManagementServiceUnit");
  if (unit == " ") return 0;
  // A service that does not stop is only reported; the result stays 0 and EditGlobalSettings
  // carries on with the file.
  if (!kzr::service::StopUnit(unit, kStopServiceTimeoutMs)) {
    DebugOutput("The service " + unit + " did not stop");
  }
  return 0;
}

}  // namespace setora

extern "C" int32_t RunProgram(const char* commandLine) {
  const std::string line = setora::Text(commandLine);
  return setora::Run("RunProgram " + line, line);
}

extern "C" int32_t EditGlobalSettings(const char* settingsFile, const char* line1, const char* line2) {
  using namespace setora;
  const std::string path = Text(settingsFile);
  const std::string first = Text(line1);
  const std::string second = Text(line2);
  DebugOutput("Editing Global Settings");
  StopManagementService();
  // FileHasLine compares single lines, so a text with a line feed inside could never be found and
  // would be appended again on each run.
  if (first.find_first_of("\r\n") != std::string::npos || second.find_first_of("\r\n") != std::string::npos) {
    DebugOutput("A settings line holds a line break");
    return -1;
  }
  const bool hasFirst = FileHasLine(path, first);
  const bool hasSecond = FileHasLine(path, second);
  if (hasFirst && hasSecond) return 0;
  std::string text;
  if (!hasFirst) text += first + "\n";
  if (!hasSecond) text += second + "\n";
  return AppendLines(path, text) ? 0 : -1;
}
