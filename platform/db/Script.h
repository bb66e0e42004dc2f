#pragma once
// SQL script files: statements separated by ";" at the end of a line, with
// "--" comment lines. Used to create the schemas and load data rows.
#include <string>
#include <vector>

#include "platform/db/Db.h"

namespace kzr::db {

// The statements of a script, in order, without their closing ";" and
// without comment lines and blank lines. A ";" inside a line (for example in
// a quoted text) does not end a statement.
std::vector<std::string> SplitScript(const std::string& text);

// Runs every statement of the script on the connection, in order, stopping
// at the first failure; `failedStatement` receives that statement.
Error RunScript(Connection& connection, const std::string& text, std::string* failedStatement = nullptr);
// The same for a file; an unreadable file is an error.
Error RunScriptFile(Connection& connection, const std::string& path, std::string* failedStatement = nullptr);

}  // namespace kzr::db
