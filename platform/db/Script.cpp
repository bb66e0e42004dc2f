/*
 * Cuts SQL text into statements and runs them one after another on a Connection. RunScriptFile
 * reads the whole file into memory and hands it to RunScript, which splits all of the text before
 * it executes the first statement. No transaction is opened here, so undoing the statements that
 * ran before a failure is up to the caller.
 */
#include "platform/db/Script.h"

#include <fstream>
#include <sstream>

namespace kzr::db {

namespace {

bool IsBlankOrComment(const std::string& line) {
  size_t i = line.find_first_not_of(" \t\r");
  return i == std::string::npos || line.compare(i, 2, "--") == 0;
}

}  // namespace

std::vector<std::string> SplitScript(const std::string& text) {
  std::vector<std::string> statements;
  std::istringstream in(text);
  std::string line;
  std::string current;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Skipping applies only between statements: a blank or comment line inside an unfinished
    // statement stays in its text.
    if (current.empty() && IsBlankOrComment(line)) continue;
    size_t end = line.find_last_not_of(" \t");
    bool closes = end != std::string::npos && line[end] == ';';
    if (closes) line.resize(end);
    if (!current.empty()) current += '\n';
    current += line;
    if (closes) {
      if (current.find_first_not_of(" \t\n") != std::string::npos) statements.push_back(current);
      current.clear();
    }
  }
  // The last statement may lack its closing semicolon.
  if (current.find_first_not_of(" \t\n") != std::string::npos) statements.push_back(current);
  return statements;
}

Error RunScript(Connection& connection, const std::string& text, std::string* failedStatement) {
  for (const std::string& statement : SplitScript(text)) {
    if (Error e = connection.Execute(statement)) {
      if (failedStatement != nullptr) *failedStatement = statement;
      return e;
    }
  }
  return {};
}

Error RunScriptFile(Connection& connection, const std::string& path, std::string* failedStatement) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error::Make(kErrFail, "Cannot read the script file " + path + ".");
  std::ostringstream s;
  s << in.rdbuf();
  return RunScript(connection, s.str(), failedStatement);
}

}  // namespace kzr::db
