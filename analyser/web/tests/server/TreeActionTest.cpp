// The tree page's two actions: the whole tree from the tree file, and the
// polled update with the tree-changed flag and the status of every node.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "analyser/foundation/GenericObject.h"
#include "analyser/web/tests/server/ActionTestSupport.h"

namespace kzr::test {
namespace {

namespace fs = std::filesystem;

// The keys of the present nodes below `node`, parents before children; a
// node that is not present is left out with its subtree.
void PresentKeys(const GenericObject& node, std::vector<std::string>& keys) {
  for (const GenericObject* child : node.GetChildren()) {
    if (child == nullptr || !child->IsPresent()) continue;
    keys.push_back(child->GetNodeKey());
    PresentKeys(*child, keys);
  }
}

TEST_F(ActionTest, TreeOfALoadedServerAndItsUpdate) {
  ServerPtr server = AddServer("KZRTEST0001", "testsrv", "websrv", 1);
  Load(*server);
  const std::string file = ReadFile(TreeFile("websrv"));
  ASSERT_FALSE(file.empty());

  // A new tree: every update asks for a reload until the tree was sent.
  for (int i = 0; i < 2; ++i) {
    const std::vector<std::string> lines = AnswerLines(Get("TreeUpdate", "device_key=KZRTEST0001"));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "timer=60;\n");
    EXPECT_EQ(lines[1], "reload_tree=true;\n");
  }

  // TreeInput: one entry per line of the file, its line break removed.
  const std::vector<std::string> fileLines = AnswerLines(file);
  std::string expected;
  for (size_t i = 0; i < fileLines.size(); ++i) {
    std::string line = fileLines[i];
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    expected += "Tree[" + std::to_string(i) + "] = new TreeDetails(" + line + ") ; \n";
  }
  EXPECT_EQ(Get("TreeInput", "device_key=KZRTEST0001"), expected);
  EXPECT_FALSE(server->IsTreeChanged());
  EXPECT_TRUE(Logged("websrv - Leave TreeInputAction - success"));

  const std::vector<std::string> lines = AnswerLines(Get("TreeUpdate", "device_key=KZRTEST0001"));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "reload_tree=false;\n");
  std::vector<std::string> keys{"Server"};
  PresentKeys(*server, keys);
  ASSERT_EQ(lines.size(), keys.size() + 2);
  const std::regex status(R"(TreeArray\[(\d+)\] = new TreeStatus\('([^']*)',(-?\d+)\);\n)");
  for (size_t i = 0; i < keys.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i + 2], m, status)) << lines[i + 2];
    EXPECT_EQ(m[1], std::to_string(i));
    EXPECT_EQ(m[2], keys[i]);
  }
  EXPECT_EQ(lines[2],
            "TreeArray[0] = new TreeStatus('Server'," + std::to_string(server->GetStoredSubtreeStatus()) + ");\n");
  EXPECT_EQ(lines[3].rfind("TreeArray[1] = new TreeStatus('CPU',", 0), 0u) << lines[3];
  EXPECT_TRUE(Logged("websrv - Leave TreeUpdateAction success"));
}

TEST_F(ActionTest, TreeFileLinesWhole) {
  ServerPtr server = AddServer("KZRTEST0001", "testsrv", "websrv", 1);
  // Long labels stay one entry; a blank line gives an empty entry; a last
  // line without a line break counts.
  const std::string longRecord = "\"Server\",  4, \"CPU\",  \"" + std::string(700, 'x') + "\",  1, Processors";
  WriteFile(TreeFile("websrv"), "\"\",  0, \"Server\",  \"A \\\"quoted\\\" label\",  1, Server \n" + longRecord +
                                    " \n\n\"Server\",  4, \"MEM\",  \"Memory\",  -1, Memory\r\n\"x\"");
  EXPECT_EQ(Get("TreeInput", "device_key=KZRTEST0001"),
            "Tree[0] = new TreeDetails(\"\",  0, \"Server\",  \"A \\\"quoted\\\" label\",  1, Server) ; \n"
            "Tree[1] = new TreeDetails(" +
                longRecord +
                ") ; \n"
                "Tree[2] = new TreeDetails() ; \n"
                "Tree[3] = new TreeDetails(\"Server\",  4, \"MEM\",  \"Memory\",  -1, Memory) ; \n"
                "Tree[4] = new TreeDetails(\"x\") ; \n");
}

TEST_F(ActionTest, TreeOfAServerWithoutTreeFile) {
  // Not loaded yet: no file, and no node below the server.
  ServerPtr server = AddServer("FRESH", "testsrv", "fresh", 2);
  EXPECT_EQ(Get("TreeInput", "device_key=FRESH"), "");
  EXPECT_TRUE(Logged("fresh - Leave TreeInputAction - NULL file"));
  EXPECT_TRUE(server->IsTreeChanged());
  EXPECT_EQ(Get("TreeUpdate", "device_key=FRESH"),
            "timer=0;\nreload_tree=true;\nTreeArray[0] = new TreeStatus('Server',0);\n");

  // A name that holds a path reads a file of its own inside the htm folder
  // (none yet), never the file it points at.
  ServerPtr odd = AddServer("ODD", "testsrv", "../websrv", 3);
  WriteFile(ActionEnvironment::InstallFolder() + "/websrv.txt", "\"\",  0, \"Server\",  \"x\",  1, Server \n");
  EXPECT_EQ(Get("TreeInput", "device_key=ODD"), "");
  EXPECT_TRUE(Logged("../websrv - Leave TreeInputAction - NULL file"));
  fs::remove(ActionEnvironment::InstallFolder() + "/websrv.txt");
}

}  // namespace
}  // namespace kzr::test
