/*
 * Drives a small tool window without a display, checks what isSelected reports, and checks how a
 * program turns away a second copy of itself. The window takes its texts from a StringTable, so
 * running it per language shows both the lookup and the painting. The refusal test uses recorded
 * message boxes in place of real ones, and a temporary installation folder whose lock file the
 * SingleInstance objects compete for.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QVBoxLayout>
#include <clocale>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <unistd.h>

#include "platform/instance/SingleInstance.h"
#include "tests/support/TestEnv.h"
#include "tools/common/qt/ToolApplication.h"
#include "tools/common/qt/tests/support/OffscreenWindow.h"

using kzr::instance::SingleInstance;
using namespace kzr::tools;

namespace {

// Each entry is an id, the English text and the Japanese text; the tests look texts up by these
// ids.
const std::vector<StringEntry> kStrings = {
    {100, "Tool window", "ツール ウィンドウ"},
    {101, "Sessions of the chosen server", "選択したサーバのセッション"},
    {102, "This program is already running.", "このプログラムは既に実行中です。"},
};

// The smallest window with a list in it. The list is public so that a test can fill and select
// rows directly; Qt's parent chain owns it, so it goes with the window.
class BaseWindow : public ToolWindow {
 public:
  explicit BaseWindow(const StringTable& strings) : ToolWindow(strings) {
    setWindowTitle(Text(100));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->addWidget(new QLabel(Text(101), central));
    list = new QListWidget(central);
    layout->addWidget(list);
    setCentralWidget(central);
    resize(360, 200);
  }
  QListWidget* list;
};

}  // namespace

// A widget needs a QApplication first, hence the call before the window is built.
TEST(ToolWindow, RunsOffscreenInEachLanguageWithAScreenshot) {
  kzr::tools::test::Application();
  // The application keeps numbers with a "." whatever the environment says.
  EXPECT_STREQ(std::localeconv()->decimal_point, ".");
  for (Language language : {Language::kEnglish, Language::kJapanese}) {
    StringTable strings(kStrings, language);
    BaseWindow window(strings);
    EXPECT_EQ(S(window.windowTitle()), strings.Get(100));
    const std::string name = language == Language::kJapanese ? "tool-window-ja" : "tool-window-en";
    const std::string path = kzr::tools::test::SaveScreenshot(window, name);
    ASSERT_FALSE(path.empty());
    QImage image(QString::fromStdString(path));
    ASSERT_FALSE(image.isNull());
    // The window is resized to 360 wide, so 300 leaves room for a platform that adjusts the size a
    // little.
    EXPECT_GE(image.width(), 300);
    window.close();
  }
}

// Mind the sense of the result: true stands for no selected row, false for a selected one.
TEST(ToolWindow, IsSelectedMeansNoSessionIsSelected) {
  kzr::tools::test::Application();
  StringTable strings(kStrings, Language::kEnglish);
  BaseWindow window(strings);
  EXPECT_TRUE(isSelected(*window.list));  // empty list
  window.list->addItem("session 1");
  window.list->addItem("session 2");
  EXPECT_TRUE(isSelected(*window.list));
  window.list->setCurrentRow(1);
  EXPECT_FALSE(isSelected(*window.list));
  // In Qt this leaves the current row at 1 and only drops the selection, so the result must follow
  // the selection and not the current row.
  window.list->clearSelection();
  EXPECT_TRUE(isSelected(*window.list));
}

TEST(ToolWindow, ASecondCopyIsRefusedWithAMessageAndALockThatCannotBeMadeEndsTheProgram) {
  ScopedRecordedMessages messages;
  StringTable strings(kStrings, Language::kJapanese);
  kzr::test::TempDir installation;
  SingleInstance first("Tool", installation.Path());
  // No value means the program may go on; a value is the exit status to end with, 0 for a copy
  // already running.
  EXPECT_EQ(RefuseSecondCopy(first, strings.Get(102), strings.Get(100), strings.GetLanguage()), std::nullopt);
  EXPECT_TRUE(messages.Boxes().shown.empty());
  SingleInstance second("Tool", installation.Path());
  EXPECT_EQ(RefuseSecondCopy(second, strings.Get(102), strings.Get(100), strings.GetLanguage()), 0);
  ASSERT_EQ(messages.Boxes().shown.size(), 1u);
  EXPECT_EQ(messages.Boxes().shown[0].text, "このプログラムは既に実行中です。");
  EXPECT_EQ(messages.Boxes().shown[0].title, "ツール ウィンドウ");
  EXPECT_EQ(messages.Boxes().shown[0].icon, MessageIcon::kInformation);
  first.Release();
  const std::string lock = first.LockPath();
  // The path must be free before a folder can be created under the same name.
  std::filesystem::remove(lock);

  // A folder where the lock file would be: not "already running", but why
  // the lock cannot be made, whose the folder is and what to do, and
  // status 1.
  std::filesystem::create_directory(lock);
  std::filesystem::permissions(lock, std::filesystem::perms::owner_all);
  // The string table stays Japanese in both passes; only the language argument changes, and the
  // text about the lock must follow that argument.
  for (Language language : {Language::kEnglish, Language::kJapanese}) {
    SingleInstance third("Tool", installation.Path());
    EXPECT_EQ(RefuseSecondCopy(third, strings.Get(102), strings.Get(100), language), 1);
    const std::string text = messages.Boxes().shown.back().text;
    const std::string start = (language == Language::kEnglish ? "The lock that lets only one copy run cannot be made: "
                                                              : "二重起動を防ぐロックを作成できません: ") +
                              lock + " is not a lock file of this account alone: it is a folder of ";
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind(start, 0), 0u) << text;
    EXPECT_NE(text.find("user id " + std::to_string(geteuid())), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 26), " with mode 0700; remove it") << text;
    EXPECT_EQ(messages.Boxes().shown.back().icon, MessageIcon::kCritical);
  }
}
