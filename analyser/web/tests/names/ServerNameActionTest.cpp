// Server names that are no file name as they stand: each server is put under
// monitoring by Connect in "Monitor & Log", loaded and sampled by the
// service's own run on the simulated agent, its samples are stored and its
// tree is served; Disconnect removes its tree file.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "analyser/web/tests/server/ActionTestSupport.h"

namespace kzr::test {
namespace {

namespace fs = std::filesystem;

// Every byte but letters and digits as %HH, so that the query carries the
// name unchanged.
std::string QueryValue(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) != 0) {
      out.push_back(static_cast<char>(c));
    } else {
      out += {'%', kHex[c >> 4], kHex[c & 0xF]};
    }
  }
  return out;
}

// The tree files in the htm folder and below it, relative to it.
std::set<std::string> TreeFiles() {
  const fs::path htm = ActionEnvironment::InstallFolder() + "/htm";
  std::set<std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(htm)) {
    if (entry.is_regular_file() && entry.path().extension() == ".txt") {
      files.insert(fs::relative(entry.path(), htm).string());
    }
  }
  return files;
}

ServerPtr FindServer(const std::string& key) {
  ServerManager& manager = *GetServerManager();
  LockHolder hold(manager.GetListLock());
  return manager.FindByKey(key);
}

// What a worker does with a server that was disconnected.
void Retire(const ServerPtr& server) {
  ServerManager& manager = *GetServerManager();
  LockHolder hold(manager.GetListLock());
  manager.RemoveServer(*server);
}

TEST_F(ActionTest, EveryServerNameRecordsAndServesItsTree) {
  const std::string w218(218, 'w');
  const struct {
    const char* what;
    std::string name;
    std::string file;  // relative to htm
  } cases[] = {
      {"colon", "rack1:web", "trees/rack1%3Aweb.txt"},
      {"slash", "rack/1", "trees/rack%2F1.txt"},
      {"backslash", "rack\\1", "trees/rack%5C1.txt"},
      {"parent folder", "../up", "trees/%2E.%2Fup.txt"},
      {"two dots", "..", "trees/%2E..txt"},
      {"leading dot", ".dot", ".dot.txt"},
      {"control byte", "esc\x1b[1m", "trees/esc%1B[1m.txt"},
      {"Japanese", "サーバー1号", "サーバー1号.txt"},
      {"300 characters", std::string(300, 'w'), "trees/" + w218 + "~67460a0f88beb83de7a92aff436cf0e1.txt"},
      {"300 characters, the last one other", std::string(299, 'w') + "v",
       "trees/" + w218 + "~b2731496ca40634abb46e5a29d4a0bc9.txt"},
      {"empty", "", "trees/%.txt"},
  };
  // Each server is the shared simulated one (its key is the agent's serial
  // number), in turn; the sessions are told apart by their configuration
  // time, on a clock of this test's own.
  const std::string key = "KZRTEST0001";
  m_now = kStart + 50'000'000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Get("Connect", "guid=" + key + "&device_key=1&DeviceName=" + QueryValue(c.name) +
                                 "&DeviceIp=" + ActionEnvironment::Sim().Address() +
                                 "&Community=testsrv&SampleRate=60&SamplesToAnalyze=3&ModeOfOperation=1"),
              "device_key= '" + key + "'");
    ServerPtr server = FindServer(key);
    ASSERT_TRUE(server);
    ASSERT_EQ(server->GetName(), c.name);
    server->SetClock([this] { return m_now; });

    // The load writes the tree file where the name says, and nowhere else.
    Load(*server);
    EXPECT_EQ(TreeFiles(), std::set<std::string>{c.file});
    const std::string file = ReadFile(ActionEnvironment::InstallFolder() + "/htm/" + c.file);
    const std::vector<std::string> fileLines = AnswerLines(file);
    ASSERT_GT(fileLines.size(), 5u);

    // Two samples, both stored, with the session's tree and one node row per
    // tree line.
    Sample(*server, "testsrv");
    Sample(*server, "testsrv");
    if (HasFatalFailure()) return;
    const std::vector<kzr::db::Param> session{kzr::db::Param(key), kzr::db::Param(server->GetCfgTime())};
    const std::string where = " WHERE Server_Id = ? AND Cfg_Time = ?";
    EXPECT_EQ(OwnRows("SELECT COUNT(*) FROM Server_Metrics" + where, session), std::vector<std::string>{"2"});
    EXPECT_EQ(OwnRows("SELECT COUNT(*) FROM Recorded_Session" + where, session), std::vector<std::string>{"1"});
    EXPECT_EQ(OwnRows("SELECT COUNT(*) FROM Node_Cfg" + where, session),
              std::vector<std::string>{std::to_string(fileLines.size())});
    std::string stored;
    for (const std::string& line : fileLines) stored += line.substr(0, line.size() - 1) + " \n";
    EXPECT_EQ(OwnRows("SELECT Cfg_Tree FROM Cfg_Tree" + where, session), std::vector<std::string>{stored});
    EXPECT_EQ(OwnRows("SELECT Server_Name FROM Server_Cfg" + where, session),
              std::vector<std::string>{c.name.substr(0, 255)});
    EXPECT_EQ(LogText().find("not stored"), std::string::npos) << LogText();

    // TreeInput: one entry per line of the file.
    std::string expected;
    for (size_t i = 0; i < fileLines.size(); ++i) {
      std::string line = fileLines[i];
      while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
      expected += "Tree[" + std::to_string(i) + "] = new TreeDetails(" + line + ") ; \n";
    }
    EXPECT_EQ(Get("TreeInput", "device_key=" + key), expected);
    EXPECT_FALSE(server->IsTreeChanged());

    // Disconnect removes the file.
    EXPECT_EQ(Get("Disconnect", "device_key=" + key), "success");
    EXPECT_EQ(TreeFiles(), std::set<std::string>{});
    Retire(server);
    ClearLog();
  }
}

}  // namespace
}  // namespace kzr::test
