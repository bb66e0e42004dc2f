/*
 * Holds the texts of the extraction tool in English and Japanese, and reports its errors. An
 * ExportState is built for one language and carries the string table and the window title, and
 * ReportFatalError takes all its fixed wording from that state. A caller therefore needs a state
 * before it can report anything. The date function at the end fixes the month-first form for code
 * in this namespace.
 */
#include "tools/export/ExportState.h"

#include "tools/common/DateForms.h"
#include "tools/common/Messages.h"

namespace kzr::tools::exporter {

// The table is a local static, so it is built once, at the first call, and does not depend on the
// order in which other globals start up. The reference returned stays valid until the program's
// statics are destroyed. The list is constant, so callers share it without changing it.
const std::vector<StringEntry>& ExportStrings() {
  // Ids are what callers look up, so they must stay unique and keep their meaning; the order of
  // the rows is free, and the ids have gaps. Many texts are pieces of a longer message, and their
  // leading or trailing blanks are part of it: 140, a file name and 141 make one question.
  // Languages may break a sentence at different points, as 126 and 127 do, so change such pieces
  // together. In button texts the & marks the access key, and both languages use the same letter.
  // Some entries are fonts, numbers or date patterns that differ by language, and they too are
  // kept as text.
  static const std::vector<StringEntry> kEntries = {
      {118, "Pullita", "Pullita"},
      {151, " minutes ", " 分 "},
      {152, " seconds", " 秒"},
      {153, "The data extraction process has been completed.", "データの抽出処理が完了しました。"},
      {154, "Elapsed Time: ", "経過時間: "},
      {155, "No Server Configuration data found in table: Cfg_Tree",
       "サーバ構成データがテーブルにありません: Cfg_Tree"},
      {156, "No Static Analysis data found in table: Server_Cfg", "静的分析データがテーブルにありません: Server_Cfg"},
      {157, "No Server Inventory nor Tree Configuration data found in table: Node_Cfg",
       "サーバのインベントリ データもツリー構成データもテーブルにありません: Node_Cfg"},
      {158, "Unable to find any performance data for the selected session!",
       "選択したセッションにはパフォーマンス データがありません。"},
      {159, "Please select the other recorded session and try again.",
       "別の記録セッションを選択して、もう一度実行してください。"},
      {160, "Error occured to locate ", "次の項目が見つかりませんでした: "},
      {163, "Error Code: ", "エラー コード: "},
      {164, "Fatal Error occured! Pullita application will be terminated!",
       "致命的なエラーが発生しました。Pullita アプリケーションを終了します。"},
      // The windows.
      {101, "Sorvik", "Sorvik"},
      {102, "Quendal Data Extraction", "Quendal データ抽出"},
      {103, "Logged Server", "ログ記録済みサーバ"},
      {104, "Recorded Sessions", "記録セッション"},
      {105, "Extract Data Within", "抽出するデータの範囲"},
      {106, "Start Date", "開始日"},
      {107, " End Date", " 終了日"},
      {108, "Start Time", "開始時刻"},
      {109, " End Time", " 終了時刻"},
      {110, "File Name and Location", "ファイル名と場所"},
      {111, "&Browse", "参照(&B)"},
      {112, "&Extract", "抽出(&E)"},
      {113, "&Cancel", "キャンセル(&C)"},
      {114, "Help", "ヘルプ"},
      {115, "Version", "バージョン"},
      {117, "Failed to locate Database.Props file!", "Database.Props ファイルが見つかりません。"},
      {119, "Pullita is already running!", "Pullita は既に実行中です。"},
      {120, "This tool cannot be run because no logged data was found in the VDX database, ",
       "VDX データベースにログ データがないため、このツールは実行できません。"},
      {121, "please run VDX to monitor and log one or more servers before using this tool.",
       "このツールを使う前に、VDX で 1 台以上のサーバを監視してログを記録してください。"},
      {122, "Please take appropriate action to correct the problem and run Pullita Tool again.",
       "問題を解決してから、Pullita ツールをもう一度実行してください。"},
      {123, "System Error Occurred", "システム エラーが発生しました"},
      {124, "Are you sure you want to exit now?", "終了してもよろしいですか?"},
      {125, "There is no recorded session for the selected server, please select a different server.",
       "選択したサーバには記録セッションがありません。別のサーバを選択してください。"},
      {126, "The data extraction process can take a significant amount of time ",
       "データの抽出処理には、抽出するデータの量によって "},
      {127, "to complete depending on the amount of data to be extracted. ", "かなりの時間がかかることがあります。"},
      {128, "Do you want to start the extraction process now?", "抽出処理を開始しますか?"},
      {130, "Enter the location and filename for data extraction", "データ抽出の場所とファイル名を入力してください"},
      {131, "Enter proper drive letter", "正しいドライブ文字を入力してください"},
      {132, "Enter file name in correct format, e.g. C:\\Pullita\\Test.xml",
       "ファイル名を正しい形式で入力してください (例: C:\\Pullita\\Test.xml)"},
      {133, "Please enter proper location for the file to be created.",
       "作成するファイルの正しい場所を入力してください。"},
      {135, "Please enter a valid file name with xml extension", "拡張子 xml の有効なファイル名を入力してください"},
      {136, "File Name cannot be blank, please enter a valid file name with xml extension",
       "ファイル名は空にできません。拡張子 xml の有効なファイル名を入力してください"},
      {137, "File Name cannot have leading blank space, please enter a valid file name with xml extension",
       "ファイル名の先頭に空白は使えません。拡張子 xml の有効なファイル名を入力してください"},
      {140, "The file ", "ファイル "},
      {141, " already exists, do you want to replace the existing file?", " は既に存在します。置き換えますか?"},
      {142, " could not be created, make sure the specified drive and folder exist or mapped to your system",
       " を作成できませんでした。指定したドライブとフォルダが存在するか確認してください"},
      {143, "Please enter different start and end dates", "開始日時と終了日時には異なる値を入力してください"},
      {144, "Start date and time cannot be earlier than ", "開始日時は次の日時より前にはできません: "},
      {145, "End date and time cannot be later than ", "終了日時は次の日時より後にはできません: "},
      {146, "End date and time cannot be earlier than ", "終了日時は次の日時より前にはできません: "},
      {147, "Please select a recorded session from the list", "一覧から記録セッションを選択してください"},
      {148, "https://www.brenmar.example/", "https://www.brenmar.example/"},
      {149, "1/1/2000", "2000/1/1"},
      {150, "1/1/2100", "2100/1/1"},
      {201, "Click here to select a different server", "別のサーバを選択するにはここをクリックします"},
      {202, "Recorded Sessions", "記録セッション"},
      {203, "Select the date range", "日付の範囲を選択します"},
      {204, "Enter valid file name with .xml extension", "拡張子 .xml の有効なファイル名を入力します"},
      {205, "Click here to select the folder and file", "フォルダとファイルを選択するにはここをクリックします"},
      {206, "Generating Report.......", "レポートを作成しています......."},
      {207, "Click here to extract data", "データを抽出するにはここをクリックします"},
      {208, "Click here to exit", "終了するにはここをクリックします"},
      {209, "Quendal Data Extraction - Help", "Quendal データ抽出 - ヘルプ"},
      {210, "Before data can be viewed or manipulated, it must be extracted from the performance database. Data",
       "データを表示または操作する前に、パフォーマンス データベースからデータを抽出する必要があります。データは"},
      {211, "is extracted from the database for specific servers in XML format.",
       "特定のサーバについて XML 形式でデータベースから抽出されます。"},
      {212, "To extract data from the performance database:", "パフォーマンス データベースからデータを抽出するには:"},
      {213,
       "1. Select the monitored server (with at least one logged session) from the drop down menu. This will "
       "display the available recorded log sessions.",
       "1. ドロップダウン メニューから監視対象サーバ (ログ記録済みのセッションが 1 つ以上あるもの) を選択します。"
       "使用できる記録セッションが表示されます。"},
      {214,
       "2. Select the recorded session you want to extract data from. The most recent recorded session in the "
       "list is selected by default.",
       "2. データを抽出する記録セッションを選択します。既定では一覧の最新の記録セッションが選択されています。"},
      {215,
       "3. Select the start and end date and time ranges using the fields provided. This allows you to pinpoint "
       "a specific time range within the session. The date and time ranges selected must fall within the date "
       "and time of the recorded session. If no specific start date/time range is selected, it will default to "
       "the start and end date/time of the recorded session.",
       "3. 各欄で開始と終了の日付と時刻を選択します。セッション内の特定の時間範囲を指定できます。選択する日時の範囲は"
       "記録セッションの日時の範囲内でなければなりません。範囲を選択しない場合は、記録セッションの開始日時と"
       "終了日時が使われます。"},
      {216,
       "4. Specify the output filename with an XML extension and choose a location using the browse button to "
       "extract the XML file to.",
       "4. 拡張子 XML の出力ファイル名を指定し、参照ボタンで XML ファイルを抽出する場所を選択します。"},
      {217, "5. Click Extract. The data will be extracted to the file and location specified.",
       "5. [抽出] をクリックします。指定した場所のファイルにデータが抽出されます。"},
      {219, "To exit, click Cancel.", "終了するには [キャンセル] をクリックします。"},
      {221, "Close", "閉じる"},
      {223, "https://www.brenmar.example/sorvik/", "https://www.brenmar.example/sorvik/"},
      {224, "Brenmar Corvel Sorvik - Version Information", "Brenmar Corvel Sorvik - バージョン情報"},
      {225, "Brenmar Corvel Sorvik version 2.1", "Brenmar Corvel Sorvik バージョン 2.1"},
      {226, "Pullita version 2.1", "Pullita バージョン 2.1"},
      {227, "Go to the Sorvik website", "Sorvik の Web サイトへ"},
      {234, "  TO  ", "  から  "},
      {235, "TO", "から"},
      {300, "Verdana", "ＭＳ Ｐゴシック"},
      {301, "9", "9"},
      {303, "8", "9"},
      {305, "12", "12"},
      {306, "14", "14"},
      {307, "10", "10"},
      {400, "0", "128"},
      {401, "MM/dd/yyyy", "yyyy年MM月dd日"},
      {402, "1095", "1600"},
      {403, "Version Information", "バージョン情報"},
      {404, "6120", "5700"},
      {405, "7320", "6800"},
      {407, "1095", "1000"},
      {501, "8040", "7940"},
      {502, "195", "250"},
      {503, "435", "635"},
      {504, "7920", "7720"},
      {505, "735", "935"},
      // The file is UTF-8 in every language, and says so.
      {406, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"},
  };
  // Returns the whole list with both languages; picking one is the work of the StringTable built
  // from it.
  return kEntries;
}

// The title is looked up in Strings, so Strings must be declared before AppTitle in the class:
// members are initialised in the order of declaration, whatever the order written here. With the
// two swapped, the lookup would run on a table not yet built. Entry 118 is the same in both
// languages, so the title does not change with the language.
ExportState::ExportState(Language language) : Strings(ExportStrings(), language), AppTitle(Strings.Get(118)) {}

// Shows the error and, when it is fatal, ends the program. The fixed wording follows the state's
// language, while the text passed in appears exactly as given, so the caller has to supply it in
// the right language. Without the fatal flag the function returns after one box and the caller
// must deal with the failure itself.
void ReportFatalError(const ExportState& state, int32_t code, const std::string& text, bool fatal) {
  // The code is written in signed decimal on the first line, with the text below it: code -5 with
  // the text "No table" gives "Error Code: -5" and then "No table".
  ShowMessage(state.Strings.Get(163) + std::to_string(code) + "\n" + text, state.AppTitle, MessageIcon::kCritical);
  if (fatal) {
    // Comes as a second box, after the details, so the user has read the cause before being told
    // that the program will close.
    ShowMessage(state.Strings.Get(164), state.AppTitle, MessageIcon::kCritical);
    // Must stay last, since nothing after it would be shown. Status 1 tells whoever started the
    // program that it failed. A handler set through SetProgramEndHandler is run in its place,
    // which lets a test observe a fatal error and carry on.
    EndProgram(1);
  }
}

// Has the same name as the function in the enclosing namespace but another result: an unqualified
// call inside exporter finds this one and gets the month first. For 1/2/2003 1:05:09 PM it gives
// 01/02/2003 01:05:09 PM, where the outer one gives 2003/01/02 01:05:09 PM. Text that is not a
// date is passed on and not reported, so check input before relying on the form.
std::string FormatDate(const std::string& text) { return FormatDateMdy(text); }

}  // namespace kzr::tools::exporter
