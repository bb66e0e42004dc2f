/*
 * Drives the export window and its file name check against a test database, with nobody at the
 * screen. One database serves the whole suite and holds two servers with a recorded session and
 * one without. A test typically opens a window on it, chooses a server, queues the answers to the
 * questions it expects, and then looks at the boxes shown, the exported file and the folder.
 * Answers have to be queued before the call that asks for them. What would end the program arrives
 * as an exception, so a test can go on and look at what is left behind.
 */
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <vector>

#include "tests/support/DbFixture.h"
#include "tests/support/TestEnv.h"
#include "tools/common/Messages.h"
#include "tools/common/qt/tests/support/OffscreenWindow.h"
#include "tools/export/FileNameCheck.h"
#include "tools/export/tests/support/StoredSession.h"
#include "tools/export/window/HelpWindows.h"
#include "tools/export/window/MainAll.h"

using namespace kzr::tools;
using namespace kzr::tools::exporter;
using kzr::test::DbFixture;
using kzr::test::ReadFile;

namespace {

// Thrown by the handler that the fixture installs, in place of the end of the process.
// EXPECT_THROW on this type thus proves that a path would have ended the program; `status` is the
// exit status it would have had.
struct ProgramEnded {
  int status;
};

// Shared by all tests of the suite: made in SetUpTestSuite, where no fixture object exists yet to
// hold it, and released in TearDownTestSuite after the last test.
std::unique_ptr<DbFixture> g_db;

// The same string that StartsFromTheSettingsFileOrEnds expects from the settings file.
const char* kConnection = "DSN=KZR_DB_V2;";
// Configuration time of both stored sessions. The recorded session begins one minute later, at
// 19:44:28, and ends at 19:46:28; the ranges in the tests are built around these two times.
const char* kCfg = "2003-09-02 19:43:28";

// Googletest makes a new object of this class for each test, so the folder starts empty and the
// list of boxes starts fresh. That is why tests may compare the folder's whole content and the
// exact number of boxes.
class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_db = DbFixture::Create(kzr::test::CurrentEngine());
    auto db = DbFixture::Connect(DbFixture::kOwnDsn);
    // The name as the agent gave it, in lower case; the list shows it upper-cased.
    kzr::test::StoreSession(*db, "7", kCfg, true, true, "web01", "10.0.0.7");
    // The name holds characters that have a meaning in XML, and the IP address is empty; the test
    // of a partial range relies on the empty address.
    kzr::test::StoreSession(*db, "42", kCfg, true, true, "WEB<01>", "");
    // A server with a configuration and no recorded session.
    ASSERT_FALSE(
        db->Execute("INSERT INTO Server_Cfg(Server_Id, Cfg_Time, Server_Name) Values('9', '2003-09-01 10:00:00', "
                    "'Zed')")
            .Failed());
  }
  static void TearDownTestSuite() { g_db.reset(); }

  // Qt needs its application object before the first widget is made, so it is asked for here and
  // not in the tests. The end handler is global to the process, which is why the old one is kept
  // and put back by the destructor.
  WindowTest() {
    kzr::tools::test::Application();
    m_previous = SetProgramEndHandler([](int status) { throw ProgramEnded{status}; });
  }
  ~WindowTest() override { SetProgramEndHandler(m_previous); }

  // The search is exact and case-sensitive, so names are given as the list shows them: "WEB01" for
  // the stored "web01". A name that is not in the list gives -1.
  static int IndexOf(MainAll& window, const std::string& name) { return window.cbServerName->findText(Q(name)); }
  // A screenshot's name of its own: both engines' runs write side by side.
  static std::string Shot(const std::string& name) {
    return name + (kzr::test::CurrentEngine() == kzr::test::Engine::kSqlite ? "-sqlite" : "-postgres");
  }

  kzr::test::TempDir dir;
  ScopedRecordedMessages messages;

 private:
  // The handler in force before this test, for the destructor to restore.
  std::function<void(int)> m_previous;
};

// The names in a folder, sorted: what an export leaves behind.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  // Names that begin with a dot are listed too, so a temporary file that an export left behind
  // would show up in the comparisons.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  // The order of a directory iterator is unspecified; without the sort the comparisons with fixed
  // lists would pass or fail by chance.
  std::sort(names.begin(), names.end());
  return names;
}

// Why a file cannot be made at `path`, as the system says it.
std::string CreateError(const std::string& path) {
  // O_EXCL makes the call fail on a name that exists, so the unlink below can only remove a file
  // made here. The text is asked of the system because the reason may differ with the machine and
  // the user running the tests.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd >= 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return "(made)";
  }
  return std::strerror(errno);
}

// The content of a file that a user has and may keep: bytes of every value,
// over more than one write buffer.
const size_t kOldFileBytes = (1 << 20) + 3;
// The bytes follow from the index alone, so any change, loss or shift shows up in a comparison.
// Index 0 gives 0, index 1 gives 7919 >> 5 = 247, and index 2 gives 494, of which the low eight
// bits, 238, remain.
std::string OldContent(size_t bytes) {
  std::string text(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i) text[i] = static_cast<char>((i * 7919) >> 5);
  return text;
}

// A box that never came gives a text such as "(no message 2)", so the comparison fails with a
// readable reason instead of reading past the end of the list.
std::string Shown(const RecordedMessageBoxes& boxes, size_t i) {
  return i < boxes.shown.size() ? boxes.shown[i].text : "(no message " + std::to_string(i) + ")";
}

}  // namespace

// Follows one export through the window, from the choice of the server through the file dialog and
// the confirmation to the XML on disk.
TEST_F(WindowTest, ExportsTheLowerCaseServersSessionToAFile) {
  ExportState state(Language::kEnglish);
  MainAll window(state);
  ASSERT_TRUE(window.Load(kConnection));
  // The server without a session is listed as well: 7, 42 and 9.
  ASSERT_EQ(window.cbServerName->count(), 3);
  const int index = IndexOf(window, "WEB01");
  ASSERT_GE(index, 0);
  // Choosing a server fills the session list and sets the range boxes to the ends of its session,
  // though nothing is selected in the list yet.
  window.ChooseServer(index);
  ASSERT_EQ(window.lstSessions->count(), 1);
  EXPECT_EQ(S(window.lstSessions->item(0)->text()), "9/2/2003 7:44:28 PM  TO  9/2/2003 7:46:28 PM");
  EXPECT_FALSE(isSelected(*window.lstSessions));
  EXPECT_TRUE(window.cmdBrowse1->isEnabled());
  EXPECT_EQ(window.dtStartDate->date(), QDate(2003, 9, 2));
  EXPECT_EQ(window.dtStartTime->time(), QTime(19, 44, 28));
  EXPECT_EQ(window.dtEndTime->time(), QTime(19, 46, 28));

  // Browse fills the box with the dialog's choice. The dialog starts in
  // the home folder, then in the folder of the file chosen last; never in
  // the program's folder.
  std::vector<QString> folders;
  // Typed without an extension; the output path checked further down shows that the export adds
  // ".xml".
  QString chosen = Q(dir.File("web01"));
  // Stands in for the system's dialog, which would wait for a user. It reads `chosen` by
  // reference, so changing that variable changes the next answer.
  window.SetFileDialog([&](QWidget*, const QString& folder, const QString& filter) {
    EXPECT_EQ(filter.toStdString(), "xml File (*.xml)");
    folders.push_back(folder);
    return chosen;
  });
  window.Browse();
  EXPECT_EQ(S(window.txtFileName->text()), dir.File("web01"));
  chosen.clear();  // cancelled: the box keeps the last choice
  window.Browse();
  EXPECT_EQ(S(window.txtFileName->text()), dir.File("web01"));
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0], QDir::homePath());
  EXPECT_EQ(folders[1], Q(dir.Path()));
  EXPECT_NE(folders[1], QCoreApplication::applicationDirPath());
  kzr::tools::test::SaveScreenshot(window, Shot("pullita-main-browsed-en"));

  messages.Boxes().Answer(MessageAnswer::kYes);  // the confirmation
  window.Extract();
  // The box at index 0 is read directly below, so the test has to stop here if it is missing.
  ASSERT_GE(messages.Boxes().shown.size(), 2u) << Shown(messages.Boxes(), 0);
  EXPECT_EQ(Shown(messages.Boxes(), 0),
            "The data extraction process can take a significant amount of time \nto complete depending on the amount "
            "of data to be extracted. \n\nDo you want to start the extraction process now?");
  EXPECT_EQ(messages.Boxes().shown[0].buttons, MessageButtons::kYesNo);
  // rfind with position 0 can match only at the beginning, so this checks how the message starts
  // and leaves its remainder open.
  EXPECT_EQ(Shown(messages.Boxes(), 1).rfind("The data extraction process has been completed.", 0), 0u);
  EXPECT_EQ(state.OutputPath, dir.File("web01.xml"));
  EXPECT_EQ(state.SelServerId, "7");
  EXPECT_EQ(state.SelServerName, "WEB01");
  // The state and the file use two-digit months and hours, "09/02/2003 07:44:28 PM", where the
  // session list shows "9/2/2003 7:44:28 PM".
  EXPECT_EQ(state.RangeStart, "09/02/2003 07:44:28 PM");
  const std::string written = ReadFile(dir.File("web01.xml"));
  // The name is stored as "web01" but exported in upper case, as the list shows it.
  EXPECT_NE(written.find("<ServerName> WEB01 </ServerName>"), std::string::npos);
  EXPECT_NE(written.find("<IPAddress> 10.0.0.7 </IPAddress>"), std::string::npos);
  EXPECT_NE(written.find("<ServerSerialNo> SN7 </ServerSerialNo>"), std::string::npos);
  EXPECT_NE(written.find("<CfgTime> 09/02/2003 07:43:28 PM </CfgTime>"), std::string::npos);
  EXPECT_NE(written.find("<SampleTime>09/02/2003 07:46:28 PM</SampleTime>"), std::string::npos);
  // A null document means that the file is not well-formed. XML_PARSE_NONET keeps the parser from
  // fetching anything over the network.
  xmlDoc* doc = xmlReadFile(state.OutputPath.c_str(), nullptr, XML_PARSE_NONET);
  EXPECT_NE(doc, nullptr);
  xmlFreeDoc(doc);
  EXPECT_FALSE(window.ProgressBar->isVisible());
  window.close();
}

// A start moved one minute into the session has to drop the sample at 19:44:28, and the file has
// to name the chosen start, not the session's own.
TEST_F(WindowTest, ARangeInsideTheSessionIsExportedWithoutAnIpAddress) {
  ExportState state(Language::kEnglish);
  MainAll window(state);
  ASSERT_TRUE(window.Load(kConnection));
  window.ChooseServer(IndexOf(window, "WEB<01>"));
  ASSERT_EQ(window.lstSessions->count(), 1);
  window.dtStartTime->setTime(QTime(19, 45, 28));
  // The blanks around the path must be trimmed for the file to be found below, and an extension in
  // capitals is kept as typed, with no second one added.
  window.txtFileName->setText(Q("  " + dir.File("part.XML") + " "));
  messages.Boxes().Answer(MessageAnswer::kYes);
  window.Extract();
  const std::string written = ReadFile(dir.File("part.XML"));
  EXPECT_NE(written.find("<IPAddress>  </IPAddress>"), std::string::npos);
  EXPECT_NE(written.find("<SessionStartTime> 09/02/2003 07:45:28 PM </SessionStartTime>"), std::string::npos);
  EXPECT_EQ(written.find("<SampleTime>09/02/2003 07:44:28 PM</SampleTime>"), std::string::npos);
  window.close();
}

// Choosing such a server empties the list and disables Browse, but the range boxes keep the
// previous server's dates. Hence both calls further down have to notice the missing session
// themselves.
TEST_F(WindowTest, AServerWithoutSessionsCannotBeExported) {
  ExportState state(Language::kEnglish);
  MainAll window(state);
  ASSERT_TRUE(window.Load(kConnection));
  window.ChooseServer(IndexOf(window, "WEB01"));
  // Taken while a server with a session is chosen, so that the comparison below has a date from a
  // real session.
  const QDate before = window.dtStartDate->date();
  window.ChooseServer(IndexOf(window, "ZED"));
  EXPECT_EQ(window.lstSessions->count(), 0);
  EXPECT_FALSE(window.cmdBrowse1->isEnabled());
  EXPECT_EQ(window.dtStartDate->date(), before);
  window.StartDateClicked();
  window.Extract();
  ASSERT_EQ(messages.Boxes().shown.size(), 2u);
  EXPECT_EQ(messages.Boxes().shown[0].text, "Please select a recorded session from the list");
  EXPECT_EQ(messages.Boxes().shown[1].text,
            "There is no recorded session for the selected server, please select a different server.");
  EXPECT_EQ(messages.Boxes().shown[1].icon, MessageIcon::kInformation);
  window.close();
}

// The limits are inclusive: the session's exact ends pass, while one second outside either end is
// refused. In the last two cases both times lie inside the session, so only the comparison of
// start with end can refuse them.
TEST_F(WindowTest, TheRangeCheckKeepsTheRangeInsideTheSession) {
  struct Case {
    QTime start, end;
    QDate endDate;
    bool ok;
    std::string text;
  };
  const QDate day(2003, 9, 2);
  const std::vector<Case> cases = {
      {QTime(19, 44, 28), QTime(19, 46, 28), day, true, ""},
      {QTime(19, 44, 27), QTime(19, 46, 28), day, false,
       "Start date and time cannot be earlier than 9/2/2003 7:44:28 PM"},
      {QTime(19, 44, 28), QTime(19, 46, 29), day, false, "End date and time cannot be later than 9/2/2003 7:46:28 PM"},
      {QTime(19, 46, 0), QTime(19, 45, 0), day, false, "End date and time cannot be earlier than 9/2/2003 7:46:00 PM"},
      {QTime(19, 45, 0), QTime(19, 45, 0), day, false, "Please enter different start and end dates"},
  };
  ExportState state(Language::kEnglish);
  MainAll window(state);
  ASSERT_TRUE(window.Load(kConnection));
  window.ChooseServer(IndexOf(window, "WEB01"));
  for (const Case& c : cases) {
    // Each case begins from the chosen session and then overwrites the values it is about, so no
    // case builds on the one before.
    window.ChooseSession(0);
    window.dtStartTime->setTime(c.start);
    window.dtEndTime->setTime(c.end);
    window.dtEndDate->setDate(c.endDate);
    // Cleared after the boxes are set, so that only messages from the check itself are counted.
    messages.Boxes().shown.clear();
    EXPECT_EQ(window.ObtainSessionStartEnd(), c.ok) << c.text;
    if (!c.ok) {
      ASSERT_EQ(messages.Boxes().shown.size(), 1u);
      EXPECT_EQ(messages.Boxes().shown[0].text, c.text);
      EXPECT_EQ(messages.Boxes().shown[0].icon, MessageIcon::kCritical);
    }
  }
  window.close();
}

// Calls the check directly, without a window. It tells three outcomes apart: a name that is
// refused, one that is accepted, and an existing file that the user wants to keep.
TEST_F(WindowTest, FileNamesFollowThePathRules) {
  const std::string invalid =
      "Please enter a valid file name without containing any\nof these characters / \\ : * ? \" < > | ";
  struct Case {
    std::string typed;
    FileNameResult result;
    std::string text;  // the message, "" for none
  };
  const std::string d = dir.Path();
  // Some names share a message for different reasons: "a.b.xml" is refused for its second dot just
  // as "a.txt" is for its extension, and "//server/share/a.xml" is treated like a relative name.
  // The system's reason for the /sys name is found while this table is built, before any check
  // runs.
  const std::vector<Case> cases = {
      {"", FileNameResult::kRefused, "Enter the location and filename for data extraction"},
      {"relative.xml", FileNameResult::kRefused, "Enter proper drive letter"},
      {"1.xml", FileNameResult::kRefused, "Enter proper drive letter"},
      {"//server/share/a.xml", FileNameResult::kRefused, "Enter proper drive letter"},
      {d + "/a//b.xml", FileNameResult::kRefused, "Please enter proper location for the file to be created."},
      {d + "/a.txt", FileNameResult::kRefused, "Please enter a valid file name with xml extension"},
      {d + "/a.b.xml", FileNameResult::kRefused, "Please enter a valid file name with xml extension"},
      {d + "/", FileNameResult::kRefused,
       "File Name cannot be blank, please enter a valid file name with xml extension"},
      {d + "/.xml", FileNameResult::kRefused,
       "File Name cannot be blank, please enter a valid file name with xml extension"},
      {d + "/ a.xml", FileNameResult::kRefused,
       "File Name cannot have leading blank space, please enter a valid file name with xml extension"},
      {d + "/a*b.xml", FileNameResult::kRefused, invalid},
      {d + "/a:b/c.xml", FileNameResult::kRefused, invalid},
      {d + "/missing/c.xml", FileNameResult::kRefused,
       "The file " + d +
           "/missing/c.xml could not be created, make sure the specified drive and folder exist or "
           "mapped to your system"},
      {d + "/Upper.XML", FileNameResult::kAccepted, ""},
      {d + "/plain", FileNameResult::kAccepted, ""},
      // A folder that takes no file, and a name that is a folder: said now,
      // with the system's reason, and not at the export.
      {"/sys/kzr-export.xml", FileNameResult::kRefused,
       "The file /sys/kzr-export.xml could not be created, make sure the specified drive and folder exist or mapped "
       "to your system\n\n" +
           CreateError("/sys/kzr-export.xml")},
      {d + "/folder.xml", FileNameResult::kRefused,
       "The file " + d +
           "/folder.xml could not be created, make sure the specified drive and folder exist or mapped to your "
           "system\n\nIs a directory"},
  };
  // Occupies the name "folder.xml" with a directory before the loop reaches that case. It is also
  // the one entry that may be in the folder afterwards.
  std::filesystem::create_directory(d + "/folder.xml");
  for (const Case& c : cases) {
    // A new state for each name, so that nothing a check stores in it can influence the next.
    ExportState state(Language::kEnglish);
    messages.Boxes().shown.clear();
    EXPECT_EQ(ValidateFileName(state, c.typed), c.result) << c.typed;
    if (c.text.empty()) {
      EXPECT_TRUE(messages.Boxes().shown.empty()) << c.typed;
    } else {
      ASSERT_EQ(messages.Boxes().shown.size(), 1u) << c.typed;
      EXPECT_EQ(messages.Boxes().shown[0].text, c.text);
    }
  }
  // The check writes no file.
  EXPECT_EQ(Entries(d), std::vector<std::string>{"folder.xml"});

  // An existing file is asked about; the check leaves it as it is.
  kzr::test::WriteFile(d + "/kept.xml", "old");
  ExportState state(Language::kEnglish);
  messages.Boxes().shown.clear();
  messages.Boxes().Answer(MessageAnswer::kNo);
  // "kept" is completed to "kept.xml" before the check looks for an existing file. A "No" gives
  // its own result, distinct from a bad name.
  EXPECT_EQ(ValidateFileName(state, d + "/kept"), FileNameResult::kNotReplaced);
  ASSERT_EQ(messages.Boxes().shown.size(), 1u);
  EXPECT_EQ(messages.Boxes().shown[0].text,
            "The file kept.xml already exists, do you want to replace the existing file?");
  EXPECT_EQ(ReadFile(d + "/kept.xml"), "old");
  messages.Boxes().Answer(MessageAnswer::kYes);
  EXPECT_EQ(ValidateFileName(state, d + "/kept.xml"), FileNameResult::kAccepted);
  // Even after a "Yes" the old content is still there: agreeing only lets the export go on, and
  // the replacing is left to it.
  EXPECT_EQ(ReadFile(d + "/kept.xml"), "old");
  EXPECT_EQ(Entries(d), (std::vector<std::string>{"folder.xml", "kept.xml"}));
}

// The user can still turn back at two questions, replacing and starting. A "No" to either must
// leave the folder with the same names and the same bytes.
TEST_F(WindowTest, DecliningTheStartLeavesTheFolderAsItWas) {
  ExportState state(Language::kEnglish);
  MainAll window(state);
  ASSERT_TRUE(window.Load(kConnection));
  window.ChooseServer(IndexOf(window, "WEB01"));
  // A new name: "No" to the start leaves no file, and the next Extract asks
  // nothing about replacing one.
  window.txtFileName->setText(Q(dir.File("new")));
  messages.Boxes().Answer(MessageAnswer::kNo);
  window.Extract();
  ASSERT_EQ(messages.Boxes().shown.size(), 1u);
  EXPECT_EQ(messages.Boxes().shown[0].text.rfind("The data extraction process can take", 0), 0u);
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{});
  messages.Boxes().Answer(MessageAnswer::kYes);
  window.Extract();
  // The list was not cleared in between: one box from the declined start, then the confirmation
  // and the completion message of the second run.
  ASSERT_EQ(messages.Boxes().shown.size(), 3u);
  EXPECT_EQ(messages.Boxes().shown[2].text.rfind("The data extraction process has been completed.", 0), 0u);
  EXPECT_NE(ReadFile(dir.File("new.xml")).find("<Metrics>"), std::string::npos);

  // A file that was there before keeps every byte when the user agrees to
  // replace it but then does not start, or keeps it from the start.
  const std::string old = OldContent(kOldFileBytes);
  kzr::test::WriteFile(dir.File("kept.xml"), old);
  window.txtFileName->setText(Q(dir.File("kept.xml")));
  // "Yes" to replacing leads to the start question, which is then declined, so two boxes appear;
  // "No" to replacing ends the matter after one.
  for (MessageAnswer replace : {MessageAnswer::kYes, MessageAnswer::kNo}) {
    messages.Boxes().shown.clear();
    messages.Boxes().Answer(replace);
    if (replace == MessageAnswer::kYes) messages.Boxes().Answer(MessageAnswer::kNo);  // but do not start
    window.Extract();
    ASSERT_EQ(messages.Boxes().shown.size(), replace == MessageAnswer::kYes ? 2u : 1u);
    EXPECT_EQ(messages.Boxes().shown[0].text,
              "The file kept.xml already exists, do you want to replace the existing file?");
    const std::string now = ReadFile(dir.File("kept.xml"));
    EXPECT_EQ(now.size(), old.size());
    // Compared inside EXPECT_TRUE, so that a failure does not print more than a megabyte of bytes;
    // the sizes are compared separately for a hint.
    EXPECT_TRUE(now == old);
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"kept.xml", "new.xml"}));
  }
  window.close();
}

// Exports over the same old file three times: the database fails, the disk fails, then all goes
// well. Only the last may change the file, and no ending may leave a temporary file in the folder.
TEST_F(WindowTest, AnExistingFileIsReplacedOnlyByAnExportThatEndsWell) {
  ExportState state(Language::kEnglish);
  MainAll window(state);
  ASSERT_TRUE(window.Load(kConnection));
  window.ChooseServer(IndexOf(window, "WEB01"));
  // A new name brings only the start question. An answer left over from that does no harm, since
  // every answer queued in this test is "Yes".
  auto extract = [&](const std::string& name) {
    messages.Boxes().shown.clear();
    window.txtFileName->setText(Q(dir.File(name)));
    messages.Boxes().Answer(MessageAnswer::kYes);  // replace it
    messages.Boxes().Answer(MessageAnswer::kYes);  // start
    window.Extract();
  };
  // What a whole export of this session writes.
  extract("whole.xml");
  // Serves twice: as the expected content of later exports and as the measure for the file size
  // limit.
  const std::string whole = ReadFile(dir.File("whole.xml"));
  ASSERT_NE(whole.find("</KZR_Logged_Server_Info>"), std::string::npos);

  const std::string old = OldContent(4096 * 3 + 5);
  kzr::test::WriteFile(dir.File("kept.xml"), old);
  // 0640 is neither the 0644 that a new file usually gets nor the 0600 of a private temporary
  // file, so the check at the end can tell kept permissions from fresh ones.
  std::filesystem::permissions(dir.File("kept.xml"), std::filesystem::perms(0640));
  const std::vector<std::string> entries = {"kept.xml", "whole.xml"};

  // The database fails while the export reads it: the program ends.
  auto db = DbFixture::Connect(DbFixture::kOwnDsn);
  // Done over a connection of its own after the window has loaded, so the failure comes only when
  // the export reaches this table.
  ASSERT_FALSE(db->Execute("ALTER TABLE NIC_Port_Metrics RENAME TO NIC_Port_Metrics_Away").Failed());
  EXPECT_THROW(extract("kept.xml"), ProgramEnded);
  ASSERT_FALSE(db->Execute("ALTER TABLE NIC_Port_Metrics_Away RENAME TO NIC_Port_Metrics").Failed());
  // Index 2, because the questions about replacing and starting come first.
  EXPECT_EQ(Shown(messages.Boxes(), 2), "Error Code: 104\nFailed to open table NIC_Port_Metrics");
  EXPECT_TRUE(ReadFile(dir.File("kept.xml")) == old);
  EXPECT_EQ(Entries(dir.Path()), entries);

  // The disk takes no more at the export's last write, as when it is full:
  // files of this process may grow no longer than the export less a byte.
  {
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit limit = before;
    // With an export of n bytes the limit is n - 1, so everything fits except the very end. Only
    // the soft limit is lowered; the hard one stays, which is what allows raising it again.
    limit.rlim_cur = whole.size() - 1;
    // By default this signal kills the process, and the test with it. When it is ignored, write
    // fails with EFBIG, whose text "File too large" opens the message expected below.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    EXPECT_THROW(extract("kept.xml"), ProgramEnded);
    // The limit holds for every file of the process, so it is lifted before the test goes on.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
  }
  EXPECT_EQ(messages.Boxes().shown.size(), 3u);
  EXPECT_EQ(Shown(messages.Boxes(), 2).rfind("File too large\n\nPlease take appropriate action", 0), 0u)
      << Shown(messages.Boxes(), 2);
  EXPECT_TRUE(ReadFile(dir.File("kept.xml")) == old);
  EXPECT_EQ(Entries(dir.Path()), entries);

  // An export that ends well replaces it, with the permissions it had.
  extract("kept.xml");
  EXPECT_EQ(Shown(messages.Boxes(), 2).rfind("The data extraction process has been completed.", 0), 0u);
  EXPECT_TRUE(ReadFile(dir.File("kept.xml")) == whole);
  EXPECT_EQ(std::filesystem::status(dir.File("kept.xml")).permissions(), std::filesystem::perms(0640));
  EXPECT_EQ(Entries(dir.Path()), entries);

  // A name that is a link: the file it points to is replaced, the link stays.
  kzr::test::WriteFile(dir.File("target.xml"), old);
  // The target is given without a folder, so it counts from the folder of the link and not from
  // the working folder of the process.
  std::filesystem::create_symlink("target.xml", dir.File("link.xml"));
  extract("link.xml");
  EXPECT_EQ(Shown(messages.Boxes(), 0), "The file link.xml already exists, do you want to replace the existing file?");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.xml")));
  EXPECT_TRUE(ReadFile(dir.File("target.xml")) == whole);
  EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"kept.xml", "link.xml", "target.xml", "whole.xml"}));
  window.close();
}

// The window's export removes its temporary file when SIGINT, SIGTERM or
// SIGHUP ends the program in its middle (the writer's tests send them): its
// handlers are there only while the export runs, and a signal the program
// ignores (SIGHUP under nohup) stays ignored.
TEST_F(WindowTest, TheEndSignalsAreHandledOnlyWhileAnExportRuns) {
  const int endSignals[] = {SIGINT, SIGTERM, SIGHUP};
  // What the test process had set before; the loop at the end restores it.
  struct sigaction previous[3]{};
  for (int i = 0; i < 3; ++i) {
    struct sigaction start {};
    // Set explicitly, so the result does not depend on how the tests were started. SIGHUP begins
    // as ignored, as nohup would leave it.
    start.sa_handler = endSignals[i] == SIGHUP ? SIG_IGN : SIG_DFL;
    ASSERT_EQ(sigaction(endSignals[i], &start, &previous[i]), 0);
  }
  auto handling = [&] {
    std::string text;
    for (int signal : endSignals) {
      struct sigaction current {};
      // With a null new action the call only reads the current one.
      sigaction(signal, nullptr, &current);
      text += current.sa_handler == SIG_DFL ? "default " : current.sa_handler == SIG_IGN ? "ignored " : "handled ";
    }
    return text;
  };
  ExportState state(Language::kEnglish);
  MainAll window(state);
  ASSERT_TRUE(window.Load(kConnection));
  window.ChooseServer(IndexOf(window, "WEB01"));
  window.txtFileName->setText(Q(dir.File("during.xml")));
  messages.Boxes().Answer(MessageAnswer::kYes);  // start
  std::string during;
  // A timer of 0 ms fires when events are next processed, which happens inside Extract; if that
  // never came, `during` would stay empty and the comparison fail. The first 12 characters are
  // ".during.xml.", the part of the temporary name before its varying end.
  QTimer::singleShot(0, [&] { during = handling() + Entries(dir.Path()).front().substr(0, 12); });
  window.Extract();  // its progress lets the timer run
  EXPECT_EQ(during, "handled handled ignored .during.xml.");
  EXPECT_EQ(handling(), "default default ignored ");
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"during.xml"});
  for (int i = 0; i < 3; ++i) sigaction(endSignals[i], &previous[i], nullptr);
  window.close();
}

// "No" has to leave the window open, and only "Yes" may close it.
TEST_F(WindowTest, CancelAsksBeforeTheWindowCloses) {
  ExportState state(Language::kEnglish);
  MainAll window(state);
  ASSERT_TRUE(window.Load(kConnection));
  // Without this the window would be invisible from the start, and the check after "No" could not
  // succeed.
  window.show();
  messages.Boxes().Answer(MessageAnswer::kNo);
  window.Cancel();
  EXPECT_TRUE(window.isVisible());
  messages.Boxes().Answer(MessageAnswer::kYes);
  window.Cancel();
  EXPECT_FALSE(window.isVisible());
  ASSERT_EQ(messages.Boxes().shown.size(), 2u);
  EXPECT_EQ(messages.Boxes().shown[0].text, "Are you sure you want to exit now?");
  EXPECT_EQ(messages.Boxes().shown[0].icon, MessageIcon::kQuestion);
}

// Opens the main, help and version windows in both languages and checks titles, texts and some of
// the layout, which differs between the languages. The screenshot names carry the language, so the
// second pass does not overwrite the first.
TEST_F(WindowTest, EveryWindowInEachLanguage) {
  for (Language language : {Language::kEnglish, Language::kJapanese}) {
    const std::string suffix = language == Language::kJapanese ? "-ja" : "-en";
    ExportState state(language);
    MainAll window(state);
    ASSERT_TRUE(window.Load(kConnection));
    window.ChooseServer(IndexOf(window, "WEB01"));
    EXPECT_EQ(S(window.windowTitle()), "Pullita");
    if (language == Language::kJapanese) {
      EXPECT_EQ(S(window.lstSessions->item(0)->text()), "2003/09/02 19:44:28  から  2003/09/02 19:46:28");
      EXPECT_EQ(S(window.cmdExtract->text()), "抽出(&E)");
      EXPECT_EQ(window.cmdExtract->width(), Twips(1000));
      EXPECT_EQ(window.cmdExtract->font().family().toStdString(), "ＭＳ Ｐゴシック");
    } else {
      EXPECT_EQ(window.cmdExtract->x(), Twips(6120));
    }
    EXPECT_FALSE(kzr::tools::test::SaveScreenshot(window, Shot("pullita-main" + suffix)).empty());
    window.ShowHelp();
    // Has to stop the test on null, because the window is used right below.
    ASSERT_NE(window.HelpWindow(), nullptr);
    EXPECT_EQ(S(window.HelpWindow()->windowTitle()), "Pullita");
    EXPECT_FALSE(kzr::tools::test::SaveScreenshot(*window.HelpWindow(), Shot("pullita-help" + suffix)).empty());
    // Closing only hides the help window: the object is still asked for its visibility afterwards.
    window.HelpWindow()->cmdClose->click();
    EXPECT_FALSE(window.HelpWindow()->isVisible());
    window.ShowVersion();
    ASSERT_NE(window.VersionWindow(), nullptr);
    EXPECT_EQ(S(window.VersionWindow()->windowTitle()), state.Strings.Get(224));
    EXPECT_EQ(window.VersionWindow()->pos(), QPoint(Twips(4215), Twips(2265)));
    EXPECT_FALSE(kzr::tools::test::SaveScreenshot(*window.VersionWindow(), Shot("pullita-version" + suffix)).empty());
    window.VersionWindow()->close();
    window.close();
  }
}

TEST_F(WindowTest, StartsFromTheSettingsFileOrEnds) {
  // Registry content for this test, with the installation folder pointing to the temporary folder.
  // The settings file is looked for in its Config subfolder.
  const std::string key = "[HKEY_LOCAL_MACHINE\\Software\\Telvar\\Calder Manager VZ]\nCurrentDir=" + dir.Path() + "\n";
  kzr::test::ScopedRegistry registry(key);
  ExportState state(Language::kEnglish);
  // No settings file: fatal 109, then the end of the program.
  EXPECT_THROW(MainAll::ConnectionStringFromSettings(state), ProgramEnded);
  ASSERT_EQ(messages.Boxes().shown.size(), 2u);
  EXPECT_EQ(messages.Boxes().shown[0].text, "Error Code: 109\nFailed to locate Database.Props file!");
  EXPECT_EQ(messages.Boxes().shown[1].text, "Fatal Error occured! Pullita application will be terminated!");
  EXPECT_TRUE(state.FatalError);

  messages.Boxes().shown.clear();
  // Windows authentication with an empty user name leads to a connection string that holds the
  // data source alone.
  kzr::test::WriteFile(dir.File("Config/Database.Props"),
                       "#\ntelvar.Database.authentication=Windows\ntelvar.Database.username=\n");
  const std::string connection = MainAll::ConnectionStringFromSettings(state);
  EXPECT_EQ(connection, "DSN=KZR_DB_V2;");
  MainAll window(state);
  EXPECT_TRUE(window.Load(connection));
  // The same state went through the failed start above, which had set this flag; a start that
  // works has to leave it cleared.
  EXPECT_FALSE(state.FatalError);
  EXPECT_TRUE(messages.Boxes().shown.empty());
}

// Here Load reports the error itself and returns false, without the end handler being called; main
// then returns 1.
TEST_F(WindowTest, AStartUpErrorIsShownAndEndsTheProgram) {
  ExportState state(Language::kEnglish);
  MainAll window(state);
  // The management database has no Server_Cfg table.
  EXPECT_FALSE(window.Load(DbFixture::ConnectionString(DbFixture::kMgmtDsn)));
  ASSERT_EQ(messages.Boxes().shown.size(), 1u);
  EXPECT_EQ(messages.Boxes().shown[0].title, "System Error Occurred");
  const std::string& text = messages.Boxes().shown[0].text;
  EXPECT_NE(text.find("\n\nPlease take appropriate action to correct the problem and run Pullita Tool again."),
            std::string::npos);
  EXPECT_GT(text.find("\n\n"), 0u);  // the driver's description comes first
}
