#include "tools/export/ExportState.h"

#include "tools/common/DateForms.h"
#include "tools/common/Messages.h"

namespace kzr::tools::exporter {

const std::vector<StringEntry>& ExportStrings() {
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
      // The file is UTF-8 in every language, and says so.
      {406, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"},
  };
  return kEntries;
}

ExportState::ExportState(Language language) : Strings(ExportStrings(), language), AppTitle(Strings.Get(118)) {}

void ReportFatalError(const ExportState& state, int32_t code, const std::string& text, bool fatal) {
  ShowMessage(state.Strings.Get(163) + std::to_string(code) + "\n" + text, state.AppTitle, MessageIcon::kCritical);
  if (fatal) {
    ShowMessage(state.Strings.Get(164), state.AppTitle, MessageIcon::kCritical);
    EndProgram(1);
  }
}

std::string FormatDate(const std::string& text) { return FormatDateMdy(text); }

}  // namespace kzr::tools::exporter
