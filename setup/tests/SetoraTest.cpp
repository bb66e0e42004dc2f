// The set-up library's exports that need no database: running programs,
// editing a settings file, the shared library's export table, and the list
// files against the data files.
#include "setup/setora/Setora.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/db/Script.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;
using kzr::test::ReadFile;
using kzr::test::WriteFile;

TEST(SetoraCommandLine, SplitsWithoutAShell) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  };
  // Quotes group blanks but do not end a word, so a"b c"d is one word, and "" is a word of its
  // own. A backslash is special only in front of a quote: \" is a plain quote, and in a\\"b c" the
  // pair becomes one backslash while the quote still opens a group, giving a\b c. In a\b\\c no
  // quote follows, so the backslashes stay as they are.
  const Case cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"prog a  b\tc", {"prog", "a", "b", "c"}},
      {"\"/opt/my tools/osql\" -S \"db 1\"", {"/opt/my tools/osql", "-S", "db 1"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"\"", {""}},
      {"p \"\" x", {"p", "", "x"}},
      {"p \\\"q\\\"", {"p", "\"q\""}},
      {"p a\\\\\"b c\"", {"p", "a\\b c"}},
      {"p a\\b\\\\c", {"p", "a\\b\\\\c"}},
      {"p \"unclosed quote", {"p", "unclosed quote"}},
      {"true; touch x", {"true;", "touch", "x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(setora::SplitCommandLine(c.line), c.words) << c.line;
}

TEST(SetoraRunProgram, ExitCodesAndNoShell) {
  kzr::test::TempDir dir;
  const std::string marker = dir.File("marker");
  EXPECT_EQ(RunProgram("true"), 0);
  EXPECT_EQ(RunProgram("sh -c \"exit 7\""), 7);
  // A program that cannot be started gives 127, as a shell would report it, while -1 means that
  // there was no command to run at all.
  EXPECT_EQ(RunProgram("/nonexistent/program"), 127);
  EXPECT_EQ(RunProgram(""), -1);
  EXPECT_EQ(RunProgram(nullptr), -1);
  // Shell characters are text: this runs a program named "true;".
  EXPECT_EQ(RunProgram(("true; touch " + marker).c_str()), 127);
  EXPECT_FALSE(fs::exists(marker));
  // A quoted argument with blanks reaches the program as one word.
  EXPECT_EQ(RunProgram(("touch \"" + dir.File("a b") + "\"").c_str()), 0);
  // The exit code alone would not show a wrong split: touch would also succeed with two names.
  EXPECT_TRUE(fs::exists(dir.File("a b")));
}

TEST(SetoraRunProgram, ProgressTextsAndNoSecretInThem) {
  testing::internal::CaptureStderr();
  RunProgram("true first");
  // The second argument is the text to keep out of the progress line; the command is reported with
  // nothing between the quotes where it stood.
  setora::ExecuteCommand("true -U \"sa\" -P \"s3cret\"", "s3cret");
  const std::string text = testing::internal::GetCapturedStderr();
  EXPECT_NE(text.find("RunProgram true first\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Executing true -U \"sa\" -P \"\"\n"), std::string::npos) << text;
  // Searches all that was captured, so other progress lines may not show it either.
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
}

TEST(SetoraEditGlobalSettings, AppendsTheMissingLinesOnly) {
  struct Case {
    const char* name;
    const char* before;  // nullptr: no file
    const char* line1;
    const char* line2;
    const char* after;
  };
  const std::string longLine(1500, 'x');
  // Trailing blanks and line ends are dropped from the file's lines before comparing, but not from
  // the given line. That is why "L1 " never matches the file's "L1 " and is appended again.
  // Leading blanks and case count, and a last line without a line end gets one before anything is
  // added.
  const Case cases[] = {
      {"neither line", "a=1\n", "L1", "L2", "a=1\nL1\nL2\n"},
      {"no line end at the end", "a=1", "L1", "L2", "a=1\nL1\nL2\n"},
      {"only the second missing", "L1\n", "L1", "L2", "L1\nL2\n"},
      {"second missing, no line end", "x\nL1", "L1", "L2", "x\nL1\nL2\n"},
      {"only the first missing", "L2\n", "L1", "L2", "L2\nL1\n"},
      {"missing file", nullptr, "L1", "L2", "L1\nL2\n"},
      {"empty file", "", "L1", "L2", "L1\nL2\n"},
      {"trailing blanks and CR LF in the file", "L1  \r\nL2\t\n", "L1", "L2", "L1  \r\nL2\t\n"},
      {"case and leading blanks differ", " L1\nl2\n", "L1", "L2", " L1\nl2\nL1\nL2\n"},
      {"given line with a trailing blank", "L1 \nL2\n", "L1 ", "L2", "L1 \nL2\nL1 \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kzr::test::TempDir dir;
    const std::string file = dir.File("global.ini");
    // Without this call the file does not exist, and the edit has to create it.
    if (c.before != nullptr) WriteFile(file, c.before);
    EXPECT_EQ(EditGlobalSettings(file.c_str(), c.line1, c.line2), 0);
    EXPECT_EQ(ReadFile(file), c.after);
  }
  {
    // Twice with the same lines: the file changes once.
    kzr::test::TempDir dir;
    const std::string file = dir.File("global.ini");
    WriteFile(file, "a\n");
    EXPECT_EQ(EditGlobalSettings(file.c_str(), "L1", "L2"), 0);
    EXPECT_EQ(EditGlobalSettings(file.c_str(), "L1", "L2"), 0);
    EXPECT_EQ(ReadFile(file), "a\nL1\nL2\n");
    // A line longer than any buffer is one line.
    WriteFile(file, longLine + "\n");
    // The same line is given twice and is already there, so neither turn may append it.
    EXPECT_EQ(EditGlobalSettings(file.c_str(), longLine.c_str(), longLine.c_str()), 0);
    EXPECT_EQ(ReadFile(file), longLine + "\n");
    // Reading in pieces of a 1000-byte buffer would yield a first piece of 999 characters and take
    // it for a line; a mere beginning of a line must not match.
    EXPECT_FALSE(setora::FileHasLine(file, longLine.substr(0, 999)));
  }
}

TEST(SetoraEditGlobalSettings, FailuresAndTheManagementService) {
  kzr::test::TempDir dir;
  // A folder cannot be opened for appending.
  EXPECT_EQ(EditGlobalSettings(dir.Path().c_str(), "L1", "L2"), -1);
  // A line with a line break would write two lines.
  const std::string file = dir.File("global.ini");
  EXPECT_EQ(EditGlobalSettings(file.c_str(), "L1\nL3", "L2"), -1);
  // The refusal has to come before the file is opened for appending, which would create it.
  EXPECT_FALSE(fs::exists(file));
  // A named management service that cannot be stopped here does not stop
  // the edit.
  kzr::test::ScopedRegistry reg(
      "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\nManagementServiceUnit=caldervz\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(EditGlobalSettings(file.c_str(), "L1", "L2"), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Editing Global Settings"), std::string::npos);
  EXPECT_EQ(ReadFile(file), "L1\nL2\n");
}

TEST(SetoraLibrary, ExportsTheFourFunctionsAndNothingElse) {
  const char* path = std::getenv("KZR_SETORA_LIBRARY");
  // The build or test runner must set this variable to the library's path; without it the test
  // fails rather than being skipped.
  ASSERT_NE(path, nullptr);
  // RTLD_NOW resolves the library's functions here, so an undefined one fails the load instead of
  // a later call. RTLD_LOCAL keeps its symbols from serving libraries loaded afterwards.
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  using RunFunction = int32_t (*)(const char*);
  for (const char* name : {"RunProgram", "CreateDatabase", "EditGlobalSettings", "LoadData"}) {
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  }
  // Looked up through the handle, so that the call below goes into the loaded library and not to
  // the RunProgram this test calls by name elsewhere.
  auto run = reinterpret_cast<RunFunction>(dlsym(library, "RunProgram"));
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run("sh -c \"exit 9\""), 9);
  // The library's own code stays inside it.
  EXPECT_EQ(dlsym(library, "_ZN6setora16SplitCommandLineERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"),
            nullptr);
  // These are mangled names, which hold the parameter types. When a signature changes, the name
  // here has to change with it, or the lookup finds nothing whatever the library exports.
  EXPECT_EQ(dlsym(library, "_Z17ReadDatabasePropsv"), nullptr);
  // run points into the library and must not be called after this.
  dlclose(library);
}

// The list files name every data file with each table its rows fill, so
// that an installation gets the same rows as scripts/setup-db.
TEST(SetoraListFiles, NameEveryDataFileWithItsTables) {
  const std::string data = kzr::test::SourceDir() + "/data";
  // Group 1 is the table name: \w+ ends at the blank or bracket after it. Case is ignored for the
  // keywords, but the name is kept as written and later compared exactly.
  const std::regex insert(R"(^\s*INSERT\s+INTO\s+(\w+))", std::regex::icase);
  std::set<std::string> schema;
  for (const std::string& t : setora::SchemaTables(data + "/sql/kzr_schema.sql")) schema.insert(t);
  struct Set {
    const char* list;
    std::vector<std::string> folders;
  };
  for (const Set& set :
       {Set{"DataLoad.txt", {"catalogue"}}, Set{"DataLoadEng.txt", {"lang/en"}}, Set{"DataLoadJpn.txt", {"lang/ja"}}}) {
    SCOPED_TRACE(set.list);
    // Pairs of file and table, the file relative to data/. A file that fills two tables therefore
    // needs two lines in the list.
    std::set<std::pair<std::string, std::string>> listed;
    std::istringstream lines(ReadFile(data + "/" + set.list));
    std::string line;
    while (std::getline(lines, line)) {
      const size_t tab = line.find('\t');
      ASSERT_NE(tab, std::string::npos) << "a line without a table: " << line;
      listed.insert({line.substr(0, tab), line.substr(tab + 1)});
      EXPECT_TRUE(fs::exists(data + "/" + line.substr(0, tab))) << line;
      EXPECT_EQ(schema.count(line.substr(tab + 1)), 1u) << line;
    }
    std::set<std::pair<std::string, std::string>> needed;
    for (const std::string& folder : set.folders) {
      for (const auto& entry : fs::directory_iterator(data + "/" + folder)) {
        if (entry.path().extension() != ".sql") continue;
        // Spelled with the folder in front, as in the lists, so that the pairs can be compared as
        // text.
        const std::string name = folder + "/" + entry.path().filename().string();
        bool any = false;
        for (const std::string& statement : kzr::db::SplitScript(ReadFile(entry.path().string()))) {
          std::smatch m;
          // A data file may hold nothing but INSERT statements; another kind of statement ends the
          // test here.
          ASSERT_TRUE(std::regex_search(statement, m, insert)) << name << ": " << statement;
          needed.insert({name, m[1].str()});
          any = true;
        }
        // A file without rows yet is still named, so its rows load once they come.
        if (!any) {
          bool named = false;
          // The set is ordered by file and table together, so a file alone, whatever its table, is
          // found by going through it.
          for (const auto& l : listed) named = named || l.first == name;
          EXPECT_TRUE(named) << name << " is not named in data/" << set.list;
        }
      }
    }
    // Checked in one direction: each needed pair must be listed. A listed pair without rows is
    // allowed, as long as its file exists and its table is in the schema.
    for (const auto& n : needed) {
      EXPECT_EQ(listed.count(n), 1u) << "data/" << set.list << " needs the line \"" << n.first << "<TAB>" << n.second
                                     << "\"";
    }
  }
}
