// Agents that misbehave, beside a sound one, under the service program: an
// agent that goes silent in the middle of the configuration load, one that
// answers with values of the wrong type, one that sends a 60 KiB text. The
// service keeps recording the sound server, gives up on each faulty one
// within its time-outs and says why in its log, and records the long text
// cut to its column. Agents whose every text (names, models, serial
// numbers, firmware, descriptions) holds a control byte or bytes that are
// no UTF-8 load and record like the sound one, and show those texts escaped.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analyser/engine/tests/faults/FaultTests.h"
#include "tests/support/DbFixture.h"
#include "tests/support/HttpClient.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/SnmpSimulator.h"
#include "tests/support/UdpRelay.h"

namespace fs = std::filesystem;
using kzr::test::CountRows;
using kzr::test::DbFixture;
using kzr::test::ServiceInstallation;

namespace {

// A copy of the fast testsrv.d under another community and serial number,
// with `change` applied to each fragment's text.
void CopyServer(const std::string& agents, const std::string& community, const std::string& serial,
                const std::function<std::string(const std::string& file, std::string text)>& change) {
  const std::string to = agents + "/" + community + ".d";
  fs::create_directories(to);
  for (const auto& f : fs::directory_iterator(agents + "/testsrv.d")) {
    std::string text = kzr::test::ReadFile(f.path().string());
    text = std::regex_replace(text, std::regex("KZRTEST0001"), serial);
    kzr::test::WriteFile(to + "/" + f.path().filename().string(), change(f.path().filename().string(), text));
  }
}

int Samples(const std::string& server) {
  return CountRows(DbFixture::kOwnDsn, "SELECT COUNT(*) AS n FROM Server_Metrics WHERE Server_Id = '" + server + "'");
}

// The log lines whose subject is the server's name.
std::string LinesOf(const std::string& log, const std::string& name) {
  std::istringstream in(log);
  std::string line, out;
  while (std::getline(in, line)) {
    if (line.find(": " + name + " - ") != std::string::npos) out += line + "\n";
  }
  return out;
}

TEST(FaultyAgents, TheSoundServerKeepsRecordingAndEachFaultIsLogged) {
  FreshDatabase();
  ServiceInstallation install;
  kzr::test::TempDir dir;
  const std::string agents = kzr::test::FastAgents(dir);
  CopyServer(agents, "wrongtype", "KZRFAULT0003", [](const std::string& file, std::string text) {
    // Every integer of the processor table comes as a text.
    if (file == "cpu.snmprec") text = std::regex_replace(text, std::regex(R"(\|2\|[-0-9]+)"), "|4|not a number");
    return text;
  });
  CopyServer(agents, "longtext", "KZRFAULT0004", [](const std::string& file, std::string text) {
    if (file == "cpu.snmprec") {
      text = std::regex_replace(text, std::regex(R"(\|4\|Telvar Z4 Processor)"), "|4|" + std::string(60 * 1024, 'A'));
    }
    return text;
  });
  CopyServer(agents, "silent", "KZRFAULT0005", [](const std::string&, std::string text) { return text; });
  kzr::test::SnmpSimulator sim(agents);
  // The silent agent answers its first requests only: the load starts, then
  // nothing comes back.
  kzr::test::UdpRelay relay(sim.Port(), 12);

  ServiceInstallation::AddServer(1, "KZRTEST0001", "testsrv", "testsrv", sim.Address());
  ServiceInstallation::AddServer(3, "KZRFAULT0003", "wrongtype", "wrongtype", sim.Address());
  ServiceInstallation::AddServer(4, "KZRFAULT0004", "longtext", "longtext", sim.Address());
  ServiceInstallation::AddServer(5, "KZRFAULT0005", "silent", "silent", relay.Address());

  std::atomic<bool> stop{false};
  std::thread ticker([&] {
    for (int i = 2000; !stop.load(); ++i) {
      for (const char* community : {"testsrv", "wrongtype", "longtext", "silent"}) {
        sim.SetOctets(community, "1.3.6.1.4.1.232.19.2.2.2.0", std::to_string(i));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
  });

  const pid_t pid = install.Start();
  const bool recorded = kzr::test::WaitFor([] { return Samples("KZRTEST0001") >= 4; }, 90);
  // Long enough for the silent agent's load to run out of time-outs.
  kzr::test::WaitFor([&] { return install.Log().find("silent load configuration failed") != std::string::npos; }, 120);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(kzr::test::WaitExit(pid, 90), 0);
  stop = true;
  ticker.join();

  const std::string log = install.Log();
  EXPECT_TRUE(recorded) << log;
  // The faulty loads fail with their reason, and store nothing.
  EXPECT_NE(LinesOf(log, "wrongtype").find("LoadConfig - CPU load failed"), std::string::npos) << log;
  EXPECT_NE(log.find("silent load configuration failed"), std::string::npos) << log;
  EXPECT_GT(relay.Requests(), 12);
  EXPECT_EQ(Samples("KZRFAULT0003"), 0);
  EXPECT_EQ(Samples("KZRFAULT0005"), 0);
  // The long text is no fault: that server records, its text cut to the column.
  EXPECT_GT(Samples("KZRFAULT0004"), 0) << log;
  EXPECT_EQ(CountRows(DbFixture::kOwnDsn, "SELECT COUNT(*) AS n FROM Processor_Cfg WHERE Server_Id = "
                                          "'KZRFAULT0004' AND LENGTH(Name) > 255"),
            0);
  EXPECT_GT(CountRows(DbFixture::kOwnDsn, "SELECT COUNT(*) AS n FROM Processor_Cfg WHERE Server_Id = 'KZRFAULT0004'"),
            0);
}

// Texts the service matches rather than shows: the server's serial number,
// its key in the monitored-server row (another one at the address reloads
// the configuration at every sample), and the host agent's own row of the
// process table, whose name the service looks for and whose version it
// parses (a version that is no number fails the load, as it should). Every
// other text is the agent's to show.
const char* const kMatchedTexts[] = {"1.3.6.1.4.1.232.2.2.2.1.0", "1.3.6.1.4.1.232.11.2.7.2.1.4.3",
                                     "1.3.6.1.4.1.232.11.2.7.2.1.8.3"};

// Every text value (type 4) of a fragment with `bytes` put in its middle,
// written as hex (4x) so that any byte can be served.
std::string WithBytesInEveryText(const std::string& fragment, const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::istringstream in(fragment);
  std::string line, out;
  while (std::getline(in, line)) {
    const size_t first = line.find('|');
    const size_t second = first == std::string::npos ? first : line.find('|', first + 1);
    const bool matched = first != std::string::npos && std::find(std::begin(kMatchedTexts), std::end(kMatchedTexts),
                                                                 line.substr(0, first)) != std::end(kMatchedTexts);
    if (second != std::string::npos && !matched && line.compare(first, second - first + 1, "|4|") == 0) {
      std::string text = line.substr(second + 1);
      text.insert(text.size() / 2, bytes);
      std::string hex;
      for (unsigned char c : text) hex += std::string{kHex[c >> 4], kHex[c & 0xF]};
      line = line.substr(0, first) + "|4x|" + hex;
    }
    out += line + "\n";
  }
  return out;
}

// Values of every row of a query on the own database, as text.
std::vector<std::string> Texts(const std::string& query) {
  std::unique_ptr<kzr::db::Recordset> rows;
  if (kzr::db::Error e = DbFixture::Connect(DbFixture::kOwnDsn)->Execute(query, {}, &rows)) {
    ADD_FAILURE() << query << ": " << e.description;
    return {};
  }
  std::vector<std::string> texts;
  for (bool eof = false; !rows->IsEOF(eof) && !eof; static_cast<void>(rows->MoveNext())) {
    std::optional<std::string> value;
    if (!rows->GetValue(0, value) && value) texts.push_back(*value);
  }
  return texts;
}

// What a byte may not be where a text is shown: a raw control character
// (but the line feed that ends a line) or a byte of no UTF-8 character.
std::string Unshowable(const std::string& text) {
  if (!kzr::db::IsCleanText(text)) return "a byte that is no UTF-8";
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7F ||
        (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F)) {
      return "the raw control character " + std::to_string(c);
    }
  }
  return "";
}

size_t Characters(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

TEST(FaultyAgents, ControlBytesAndBadUtf8InEveryTextLoadAreStoredCutAndShownEscaped) {
  FreshDatabase();
  ServiceInstallation install;
  kzr::test::TempDir dir;
  const std::string agents = kzr::test::FastAgents(dir);
  struct Case {
    std::string bytes;
    std::string stored;  // what the stored texts hold in their place
  };
  const std::string replacement = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {std::string(1, '\0'), ""},                                 // NUL: dropped where it is stored
      {"\x01", "\x01"},                                           // control bytes are kept
      {"\x1b[2J", "\x1b[2J"},                                     // ESC, the card name that failed the load
      {"\x7f", "\x7f"},                                           // DEL
      {"\xc2\x9b", "\xc2\x9b"},                                   // U+009B, a control character in UTF-8
      {"\x80", replacement},                                      // a lone continuation byte
      {"\xff", replacement},                                      // a byte no UTF-8 character has
      {"\xc3", replacement},                                      // a cut sequence
      {"\xed\xa0\x80", replacement + replacement + replacement},  // a surrogate
  };
  const auto name = [](size_t i) { return "ctl" + std::to_string(i); };
  const auto serial = [](size_t i) { return "KZRCTL" + std::to_string(i); };
  for (size_t i = 0; i < cases.size(); ++i) {
    CopyServer(agents, name(i), serial(i),
               [&](const std::string&, std::string text) { return WithBytesInEveryText(text, cases[i].bytes); });
  }
  kzr::test::SnmpSimulator sim(agents);
  for (size_t i = 0; i < cases.size(); ++i) {
    ServiceInstallation::AddServer(static_cast<int>(10 + i), serial(i), name(i), name(i), sim.Address());
  }
  std::atomic<bool> stop{false};
  std::thread ticker([&] {
    for (int n = 2000; !stop.load(); ++n) {
      for (size_t i = 0; i < cases.size(); ++i) {
        sim.SetOctets(name(i), "1.3.6.1.4.1.232.19.2.2.2.0", std::to_string(n));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
  });

  const pid_t pid = install.Start();
  const bool recorded = kzr::test::WaitFor(
      [&] {
        for (size_t i = 0; i < cases.size(); ++i) {
          if (Samples(serial(i)) < 2) return false;
        }
        return true;
      },
      180);
  // The answers the pages read, while the servers are loaded.
  std::vector<std::pair<std::string, kzr::test::HttpAnswer>> answers;
  for (size_t i = 0; i < cases.size(); ++i) {
    for (const std::string action : {"TreeInput?", "StaticAnalysis?", "InventoryDetails?key=Server&"}) {
      const std::string path = "/KZR/" + action + "device_key=" + serial(i);
      answers.emplace_back(path, kzr::test::HttpGet(install.HttpPort(), path));
    }
  }
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(kzr::test::WaitExit(pid, 90), 0);
  stop = true;
  ticker.join();

  const std::string log = install.Log();
  ASSERT_TRUE(recorded) << log;
  EXPECT_EQ(Unshowable(log), "");
  EXPECT_EQ(log.find("load configuration failed"), std::string::npos) << log;
  EXPECT_EQ(log.find("load failed"), std::string::npos) << log;
  for (const auto& [path, answer] : answers) {
    EXPECT_EQ(answer.status, 200) << path;
    EXPECT_FALSE(answer.body.empty()) << path;
    EXPECT_EQ(Unshowable(answer.body), "") << path << ": " << answer.body;
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(name(i));
    const std::string where = " WHERE Server_Id = '" + serial(i) + "'";
    // The tree as the tree file had it: every text escaped.
    const std::vector<std::string> trees = Texts("SELECT Cfg_Tree FROM Cfg_Tree" + where);
    ASSERT_FALSE(trees.empty());
    EXPECT_EQ(Unshowable(trees[0]), "") << trees[0];
    // The node rows hold the texts as they are, cut to their columns.
    bool held = false;
    for (const std::string& label : Texts("SELECT Node_Name FROM Node_Cfg" + where)) {
      EXPECT_TRUE(kzr::db::IsCleanText(label)) << label;
      EXPECT_LE(Characters(label), 255u) << label;
      held = held || (!cases[i].stored.empty() && label.find(cases[i].stored) != std::string::npos);
    }
    EXPECT_TRUE(held || cases[i].stored.empty());
    for (const std::string& model : Texts("SELECT Server_Model FROM Server_Cfg" + where)) {
      EXPECT_EQ(model.find(std::string(1, '\0')), std::string::npos);
      if (!cases[i].stored.empty()) {
        EXPECT_NE(model.find(cases[i].stored), std::string::npos) << model;
      }
    }
  }
}

}  // namespace
