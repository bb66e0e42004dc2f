/*
 * Supplies the texts of the reporting tool's windows as numbered entries, each with an English and
 * a Japanese form. SumoraWindowStrings builds the windows' own list once and hands out a reference
 * to it. SumoraStrings copies that list and appends those of the report run and the HTML report,
 * giving one joined list for the whole program. Besides captions the entries carry font names,
 * addresses and layout values, all as text; the windows turn the layout values into numbers with
 * TableNumber while they are being built.
 */
#include "tools/reporting/window/SumoraStrings.h"

#include "tools/reporting/ReportRun.h"
#include "tools/reporting/ReportStrings.h"

namespace kzr::tools::reporting {

// The numbers are a contract with frmMain, frmHelp and frmVersionInfo, which pass them to
// StringTable::Get as plain literals, so renumbering an entry means changing those calls too.
// Several entries serve more than one place: 222 is the font name in all three windows, 101 is
// both the address behind the logo and its tip, and 103 is the help window's title as well as the
// title of the main window's messages.
const std::vector<StringEntry>& SumoraWindowStrings() {
  // The list is built on the first call, which C++ guarantees to happen once even with several
  // threads, and it lives until the program ends, so the returned reference stays valid. Entries
  // that place one widget have to change together. OK takes its left from 276, Cancel from 277 and
  // both their width from 275: in English 6120 + 1095 = 7215 and 7320 + 1095 = 8415, in Japanese
  // 5640 + 1335 = 6975 and 7080 + 1335 = 8415. Cancel thus keeps its right edge, and the gap stays
  // 105 in both languages.
  static const std::vector<StringEntry> entries = {
      {101, "https://www.brenmar.example/", "https://www.brenmar.example/jp/"},
      {102, "Failed to open Database.Props file", "Database.Propsファイルを開けませんでした"},
      {103, "Sumora", "Sumora"},
      {104, "Are you sure you want to exit now?", "終了しますか？"},
      {217, "Reporting and data extract tool is already running!",
       "レポートおよびデータ抽出ツールは既に実行されています!"},
      {218, "This tool cannot be run because no logged data was found in the VDX database, ",
       "VDXデータベースに記録されたデータがありません。このツールは実行できません。"},
      {219, "Please run VDX to monitor and log one or more servers before using this tool.",
       "このツールを使用する前に一台以上のサーバの監視およびログ記録を行うためにVDXを実行してください。"},
      {220, "https://www.brenmar.example/sorvik/", "https://www.brenmar.example/jp/sorvik/"},
      {221, "Close", "閉じる"},
      {222, "Verdana", "ＭＳ Ｐゴシック"},
      {223, "Data Reporting - Help", "データ レポート - ヘルプ"},
      {224, "In order to generate a report:", "レポートを作成するには:"},
      {225,
       "3. Select the start and end date and time ranges using the fields provided. This allows you to pinpoint a "
       "specific time range within the session. The date and time ranges selected must fall within the date and "
       "time of the recorded session.",
       "3. "
       "開始および終了日付と時刻範囲を指定します。これによりセッション内の指定された時間のみを選択することができます。"
       " 選択される日付と時刻範囲は、記録されたセッション内の日付時刻である必要があります。ションの日付と時間範囲内でな"
       "け"
       "ればいけません。"},
      {226,
       "4. Select either summary report in HTML format or .CSV format or both. When choosing, enter a valid output "
       "filename with either .HTM or .CSV extensions. If you choose both file formats, enter two file names with "
       ".HTM or .CSV extensions or use the browse button to select the files.",
       "4. .HTMLフォーマットまたは.CSVフォーマットまたはその両方のサマリ レポートかを選択してください。選択する場合、"
       ".HTMまたは.CSV拡張子の有効な出力ファイル名を入力してください。両方のファイル フォーマットを選択した場合、.HTM"
       "または.CSV拡張子の二つのファイル名を入力するか、参照ボタンを使いファイルを選択してください。"},
      {227,
       "1. Select the monitored server that you want a report from using the drop-down menu. This will display the "
       "available recorded log sessions that data may be extracted from. All recorded sessions for a particular "
       "server will be listed in the recorded sessions list.",
       "1. ドロップダウン "
       "メニューを使いレポートが必要な監視対象サーバを選択します。これによりデータ抽出に利用可能な記録"
       "済みセッションが表示されます。個々のサーバの全ての記録されたセッションが、記録されたセッション "
       "リストに表示されま"
       "す。"},
      {228,
       "2. Select the recorded session you want to generate a report from. The most recent recorded session in the "
       "list is selected by default.",
       "2. レポートを作成するための記録済みセッションを選択します。最新の記録セッションがデフォルトで選択されます。"},
      {229, "5. Click OK. The report will be generated.", "5. OKをクリックしてください。レポートが作成されます。"},
      {231,
       "Data Reporting is used to report the percentage of time the server was in a bottleneck state and the "
       "overall performance utilization for a system arranged by its subsystems. This summary report is generated "
       "from data extracted from the performance database in either HTML or comma-separated-value (CSV) files for "
       "import into desktop analysis or report tools.",
       "データ "
       "レポートは、サーバがボトルネック状態、および、サブシステムにより調整されたシステムの全体的なパフォーマンス"
       "の使用時のパーセンテージを報告するために使われます。このサマリ レポートは、デスクトップの分析およびレポート "
       "ツール"
       "にインポートするために、HTMLまたはCSVファイルのどちらにでもパフォーマンス "
       "データベースから抽出されたデータで作成"
       "されます。"},
      {232,
       "The report, when generated for a specific server, gives a summary of the performance statistics for the "
       "time range selected.",
       "特定のサーバについて作成される場合、レポートは選択された時刻範囲のパフォーマンス統計のサマリを示します。"},
      {233, "To exit, click Cancel.", "終了するには、キャンセルをクリックしてください。"},
      {235, "Brenmar Corvel Sorvik - Version Information", "Brenmar Corvel Sorvik - バージョン情報"},
      {236, "Brenmar Corvel Sorvik version 2.1", "Brenmar Corvel Sorvik バージョン 2.1"},
      {237, "Sumora version 2.1", "Sumora バージョン 2.1"},
      {238, "Go to the Sorvik website", "Sorvik ウェブサイトへ"},
      {239, "Click here to select a different server", "ここをクリックすると別のサーバを選択"},
      {240, "Browse", "参照"},
      {241, "Click here to select the folder and filename", "ここをクリックするとフォルダおよびファイル名の選択"},
      {242, "&Cancel", "キャンセル(&C)"},
      {243, "Click here to exit", "ここをクリックすると終了"},
      {244, "&OK", "&OK"},
      {245, "Click here to generate report", "ここをクリックするとレポートを作成"},
      {246, "Modify end date", "終了日の変更"},
      {247, "Modify end time ( To specify 12 noon, select 12:00:00 PM, to specify 12 midnight, select 12:00:00 AM)",
       "終了時刻の変更"},
      {248, "Modify start date", "開始日の変更"},
      {249, "Modify start time ( To specify 12 noon, select 12:00:00 PM, to specify 12 midnight, select 12:00:00 AM)",
       "開始時刻の変更"},
      {250, "Modify date range for selected session", "選択されたセッションの日付範囲の変更"},
      {251, "Select the date range", "日付範囲の選択"},
      {252, " Sumora", " Sumora"},
      {253, "Recorded Sessions", "記録されたセッション"},
      {254, "Sorvik", "Sorvik"},
      {255, "Start Date", "開始日"},
      {256, "Start Time", "開始時刻"},
      {257, "End Date", "終了日"},
      {258, "End Time", "終了時刻"},
      {259, "Data Reporting", "データ レポート"},
      {260, "Get data for server", "サーバのデータを取得"},
      {261, "Help", "ヘルプ"},
      {262, "Version", "バージョン"},
      {263, "Version Information", "バージョン情報"},
      {264, "Recorded Sessions", "記録されたセッション"},
      {265, "Extract data to a .csv file", ".csvファイルへデータを抽出"},
      {266, "Generate a summary report in HTML format", "HTMLフォーマットでサマリ レポートを作成"},
      {267, "Generating Report.......", "レポートを作成しています......."},
      {268, "Enter a valid file name with .csv extension", ".csv拡張子をもつ有効なファイル名を入力してください。"},
      {269, "Enter a valid file name with .htm or .html extension",
       ".htmまたは.html拡張子をもつ有効なファイル名を入力してください。"},
      {272, "2500", "6000"},
      {273, "MS Sans Serif", "ＭＳ Ｐゴシック"},
      {274, "0", "128"},
      {275, "1095", "1335"},
      {276, "6120", "5640"},
      {277, "7320", "7080"},
      {278, "480", "360"},
      {279, "4680", "4560"},
      {280, "900", "1050"},
      {281, "  TO  ", "  から  "},
      {282, "TO", "から"},
      {283, "8", "9"},
      {284, "8040", "7940"},
      {285, "195", "250"},
      {286, "435", "635"},
      {287, "7920", "7720"},
      {288, "735", "935"},
      {291, "1215", "1015"},
      {292, "1440", "1640"},
      {293, "975", "775"},
      {294, "3600", "3800"},
      {295, "False", "True"},
  };
  // Callers share this one list and cannot change it through the const reference.
  return entries;
}

// The joined list belongs to the caller, so changing it does not reach the three lists it was made
// from.
std::vector<StringEntry> SumoraStrings() {
  // Copying first leaves the static list as it was: a second call starts from the windows' entries
  // alone again and does not pile up the added ones.
  std::vector<StringEntry> all = SumoraWindowStrings();
  // The order is windows, run, report. Nothing here looks for a number that is used twice, so a
  // new entry in one of the three lists needs a number that is free in the other two.
  const std::vector<StringEntry>& run = ReportRunStrings();
  all.insert(all.end(), run.begin(), run.end());
  const std::vector<StringEntry>& report = HtmlReportStrings();
  all.insert(all.end(), report.begin(), report.end());
  return all;
}

}  // namespace kzr::tools::reporting
