// LoadData: the rows of the data files that the list files name, loaded
// in-process through the data source (in place of a bulk-copy tool). A data
// file is an SQL script of INSERT statements; a list line names it and the
// table it fills. A file whose rows fill several tables is named once per
// table, and each line loads the file's rows of its own table.
//
// A load replaces: the first line of a call that names a table empties it,
// so that a set-up run again on an installation reloads the catalogue and
// messages instead of adding them twice. Tables the lists do not name keep
// their rows.
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>


#include "analyser/foundation/DatabaseSettings.h"
#include "analyser/foundation/InstallFolder.h"
#include "platform/db/Db.h"
#include "platform/db/Script.h"
#include "platform/text/AsciiText.h"
#include "setup/setora/DatabaseProps.h"
#include "setup/setora/Setora.h"

namespace setora {

namespace {

struct ListLine {
  std::string dataFile;
  std::string table;
};

// The lines of a list file, each trimmed; false when it cannot be opened.
bool ReadList(const std::string& path, std::vector<ListLine>& lines) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string text;
  while (std::getline(in, text)) {
    TrimTrailingBlanks(text);
    ListLine line;
    const size_t tab = text.find('\t');
    if (tab == std::string::npos) {
      line.dataFile = line.table = text;
    } else {
      line.dataFile = text.substr(0, tab);
      const size_t next = text.find('\t', tab + 1);
      line.table = text.substr(tab + 1, next == std::string::npos ? std::string::npos : next - tab - 1);
    }
    lines.push_back(line);
  }
  return true;
}

// A data file's name from a list: a path below the data folder, each part a
// plain name (no "..", no absolute path).
bool IsDataFileName(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  std::stringstream parts(name);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (!IsSafeFileName(part)) return false;
  }
  return name.back() != '/';
}

// The table a statement inserts into, lower case; empty when it is not an
// INSERT.
std::string InsertTarget(const std::string& statement) {
  static const std::regex insert(R"(^\s*INSERT\s+INTO\s+(\w+))", std::regex::icase);
  std::smatch m;
  return std::regex_search(statement, m, insert) ? kzr::text::LowerCase(m[1].str()) : std::string();
}

class Loader {
 public:
  Loader(const DatabaseProps& props, std::string dataDir) : m_props(props), m_dataDir(std::move(dataDir)) {}

  // Loads each line of the list, in order; 0, or the failure of the first
  // line that could not be loaded.
  int32_t LoadList(const std::vector<ListLine>& lines) {
    std::map<std::string, std::set<std::string>> tablesOfFile;
    for (const ListLine& line : lines) tablesOfFile[line.dataFile].insert(kzr::text::LowerCase(line.table));
    for (const ListLine& line : lines) {
      if (!LoadLine(line, tablesOfFile[line.dataFile])) return kLoadFailed;
    }
    return 0;
  }

  ~Loader() {
    if (m_connection) static_cast<void>(m_connection->Close());  // nobody is left to tell
  }

 private:
  bool Fail(const ListLine& line, const std::string& why) {
    DebugOutput("Cannot load " + line.dataFile + " into " + line.table + ": " + why);
    return false;
  }

  // The schema's tables and the connection, on first use.
  bool Ready() {
    if (m_connection) return true;
    const std::string schema = JoinPath(m_dataDir, "sql/kzr_schema.sql");
    for (const std::string& t : SchemaTables(schema)) m_schemaTables.insert(kzr::text::LowerCase(t));
    if (m_schemaTables.empty()) {
      DebugOutput("No tables found in the table script " + schema);
      return false;
    }
    const std::string auth = m_props.GetAuthentication() == "SQL" ? "SQL" : "Windows";
    auto connection = kzr::db::Connection::Create();
    if (kzr::db::Error e = connection->Open(
            BuildConnectionString(auth, kDataSourceName, m_props.GetUser(), m_props.GetPassword()), 30)) {
      DebugOutput(std::string("Cannot connect to ") + kDataSourceName + ": " + e.description);
      return false;
    }
    m_connection = std::move(connection);
    return true;
  }

  bool LoadLine(const ListLine& line, const std::set<std::string>& tablesOfThisFile) {
    DebugOutput("Loading " + line.dataFile + " into " + line.table);
    if (!Ready()) return false;
    const std::string table = kzr::text::LowerCase(line.table);
    if (m_schemaTables.count(table) == 0) return Fail(line, "no such table in the table script");
    if (!IsDataFileName(line.dataFile)) return Fail(line, "not a file name below the data folder");
    std::ifstream in(JoinPath(m_dataDir, line.dataFile), std::ios::binary);
    if (!in) return Fail(line, "the data file cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<std::string> rows;
    for (const std::string& statement : kzr::db::SplitScript(text.str())) {
      const std::string target = InsertTarget(statement);
      if (target.empty()) return Fail(line, "a statement that is not an INSERT: " + statement);
      if (tablesOfThisFile.count(target) == 0) {
        return Fail(line, "a statement into " + target + ", which the list does not name for this file");
      }
      if (target == table) rows.push_back(statement);
    }
    // One transaction per line: a failed line leaves its table as it was.
    if (kzr::db::Error e = m_connection->BeginTrans()) return Fail(line, e.description);
    if (m_replaced.count(table) == 0) {
      // The name is one of the table script's own (checked above).
      if (kzr::db::Error e = m_connection->Execute("DELETE FROM " + line.table)) {
        static_cast<void>(m_connection->RollbackTrans());  // the line fails either way
        return Fail(line, e.description);
      }
    }
    for (const std::string& statement : rows) {
      if (kzr::db::Error e = m_connection->Execute(statement)) {
        // The line fails either way; a refused rollback ends with the connection.
        static_cast<void>(m_connection->RollbackTrans());
        return Fail(line, e.description + " in: " + statement);
      }
    }
    if (kzr::db::Error e = m_connection->CommitTrans()) return Fail(line, e.description);
    m_replaced.insert(table);
    return true;
  }

  const DatabaseProps& m_props;
  std::string m_dataDir;
  std::set<std::string> m_schemaTables;
  std::set<std::string> m_replaced;  // tables this call has emptied and loaded
  std::unique_ptr<kzr::db::Connection> m_connection;
};

}  // namespace

std::vector<std::string> SchemaTables(const std::string& scriptPath) {
  std::vector<std::string> tables;
  std::ifstream in(scriptPath, std::ios::binary);
  if (!in) return tables;
  std::ostringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  static const std::regex create(R"(CREATE\s+TABLE\s+(\w+))", std::regex::icase);
  for (auto it = std::sregex_iterator(s.begin(), s.end(), create); it != std::sregex_iterator(); ++it) {
    tables.push_back((*it)[1].str());
  }
  return tables;
}

}  // namespace setora

extern "C" int32_t LoadData(const char* dataDir, const char* language) {
  using namespace setora;
  const std::string folder = dataDir != nullptr ? dataDir : "";
  const std::string languageList =
      language != nullptr && std::string(language) == "ja" ? "DataLoadJpn.txt" : "DataLoadEng.txt";
  setora::DatabaseProps props;
  props.Load();
  Loader loader(props, folder);
  for (const std::string& list : {std::string("DataLoad.txt"), languageList}) {
    std::vector<ListLine> lines;
    if (!ReadList(JoinPath(folder, list), lines)) {
      DebugOutput("Cannot open the list file " + JoinPath(folder, list));
      return -1;
    }
    if (const int32_t result = loader.LoadList(lines)) return result;
  }
  DebugOutput("Loading Data into the Database");
  return 0;
}
