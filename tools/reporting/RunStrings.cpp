/*
 * Supplies the numbered texts of a report run in English and Japanese: the messages of its checks,
 * the headings and column lines of the CSV extract, and the completion and error messages. One
 * function hands out a constant list whose entries hold a number, the English text and the
 * Japanese text. A StringTable is built from such a list and a language, and a text is then asked
 * for by its number. The list can be joined with others first, as the report run's test does with
 * HtmlReportStrings(), so that one table serves both the run and the summary.
 */
#include "tools/reporting/ReportRun.h"

namespace kzr::tools::reporting {

// The list is built at the first call, and later calls return the same object; the language
// guarantees a single construction even when two threads arrive together. The reference is
// constant, so a caller that wants more entries copies the vector and appends to the copy. The
// numbers are what ties a text to the code that asks for it, so renumbering an entry means
// changing its users too. They may have gaps (115 is followed by 118, 131 by 166), but a new one
// must not clash with a list joined to this one: 409 to 411, for example, are taken by the
// translated bus and device names.
const std::vector<StringEntry>& ReportRunStrings() {
  // Adjacent literals join into one text, so a long entry needs a blank at the end of a piece
  // where words meet, and the comma after the last English piece is what starts the Japanese text.
  // Blanks at the ends of a text count: 130 and 131 are the two halves of a sentence around a file
  // name. A column line names its columns in the same order in both languages, as in 180 with
  // eleven names each, since the values below it do not change with the language. Equal texts such
  // as 130 and 214 are separate entries, so rewording one leaves the other as it was.
  static const std::vector<StringEntry> kEntries = {
      {103, "Sumora", "Sumora"},
      // Checks of the run.
      {105, "There are no recorded sessions for the selected server, select a different server to generate report",
       "選択されたサーバには記録されたセッションがありません。レポートを作成するには別のサーバを選択してください"},
      {106, "Start date and time & end date and time cannot be same, Please select different date and time",
       "開始日時と終了日時を同じにすることはできません。別の日時を選択してください"},
      {107, "Start date and time cannot be earlier than session start date and time",
       "開始日時をセッションの開始日時より前にすることはできません"},
      {108, "End date and time cannot be later than session end date and time",
       "終了日時をセッションの終了日時より後にすることはできません"},
      {109, "End date and time cannot be earlier than session start date and time",
       "終了日時をセッションの開始日時より前にすることはできません"},
      {110, "End date and time cannot be earlier than start date and time",
       "終了日時を開始日時より前にすることはできません"},
      {111,
       "You have not selected report format, please select either summary report in HTML format or data extraction "
       "to .csv file or both",
       "レポート形式が選択されていません。HTMLフォーマットのサマリ レポート、.csvファイルへのデータ抽出、"
       "またはその両方を選択してください"},
      {112, "Enter the location and filename for summary report",
       "サマリ レポートの場所とファイル名を入力してください"},
      {113, "Enter proper drive letter", "正しいドライブ文字を入力してください"},
      {114, "Enter the location for the file, e.g. C:\\Reports\\summary.htm",
       "ファイルの場所を入力してください。例: C:\\Reports\\summary.htm"},
      {115, "Please enter proper location for the file to be created",
       "作成するファイルの正しい場所を入力してください"},
      {118, "Please enter a valid file name with .htm or .html extension.",
       ".htmまたは.html拡張子をもつ有効なファイル名を入力してください。"},
      {119, "File Name cannot be blank, please enter a valid file name with .htm or .html extension.",
       "ファイル名を空白にすることはできません。.htmまたは.html拡張子をもつ有効なファイル名を入力してください。"},
      {120,
       "File Name cannot contain leading blank space, please enter a valid file name with .htm or .html extension.",
       "ファイル名の先頭に空白は使用できません。.htmまたは.html拡張子をもつ有効なファイル名を入力してください。"},
      {121, "File name is invalid. File name cannot contain any of the following characters: ",
       "ファイル名が無効です。ファイル名には次の文字は使用できません: "},
      {122, "Enter the location and filename for .csv file", ".csvファイルの場所とファイル名を入力してください"},
      {123, "Enter the location for the file, e.g. C:\\Reports\\summary.csv",
       "ファイルの場所を入力してください。例: C:\\Reports\\summary.csv"},
      {125, "Please enter a valid file name with .csv extension.",
       ".csv拡張子をもつ有効なファイル名を入力してください。"},
      {126, "File Name cannot be blank, please enter a valid file name with .csv extension.",
       "ファイル名を空白にすることはできません。.csv拡張子をもつ有効なファイル名を入力してください。"},
      {127, "File Name cannot contain leading blank space, please enter a valid file name with .csv extension.",
       "ファイル名の先頭に空白は使用できません。.csv拡張子をもつ有効なファイル名を入力してください。"},
      {128, " \\ / : * ? < > | ", " \\ / : * ? < > | "},
      {129, "\"\"", "\"\""},
      {130, "The file ", "ファイル "},
      {131, " already exists, do you want to replace the existing file?",
       " は既に存在します。既存のファイルを置き換えますか?"},
      {166, "The selected data has been exported to the file ",
       "選択されたデータは次のファイルにエクスポートされました: "},
      // The CSV extract.
      {167, "Server Name : ", "サーバ名 : "},
      {168, "Data Starting : ", "データ開始 : "},
      {169, "Data Ending : ", "データ終了 : "},
      {170, "Server Model: ", "サーバ モデル: "},
      {171,
       "Sample Time, Server Performance, Processor Performance, Average Processor Busy, Interrupts Per Sec, Processor "
       "Queue Length, Context Switches Per Sec, Memory Performance, Hard Page Faults Per Sec, Pages Input Per Sec, "
       "Page "
       "Faults Per Sec, Page Reads Per Sec, Available KBytes, NIC Performance, NIC Bytes Per Sec, Storage Performance, "
       "Storage Transfers Per Sec, Storage Bytes Per Sec, PCI Performance, PCI Bytes Per Sec",
       "サンプル時刻, サーバ パフォーマンス, プロセッサ パフォーマンス, 平均プロセッサ使用率, 割り込み/秒, "
       "プロセッサ キューの長さ, コンテキスト スイッチ/秒, メモリ パフォーマンス, ハード ページ フォールト/秒, "
       "ページ入力/秒, ページ フォールト/秒, ページ読み取り/秒, 使用可能KB, NIC パフォーマンス, NIC バイト/秒, "
       "ストレージ パフォーマンス, ストレージ転送/秒, ストレージ バイト/秒, PCI パフォーマンス, PCI バイト/秒"},
      {172, "Rampart Array Controllers", "Rampart アレイ コントローラ"},
      {173, "Controller Id, Name, PCI Slot", "コントローラID, 名前, PCIスロット"},
      {174,
       "Controller Id, Sample Time, Performance, Transfers Per Sec, Bytes Per Sec, Sec Per Transfer, Queue, Queue Pct",
       "コントローラID, サンプル時刻, パフォーマンス, 転送/秒, バイト/秒, 秒/転送, キュー, キュー率"},
      {175, "Rampart Array Logical Drives", "Rampart アレイ論理ドライブ"},
      {176, "Controller Id, Drive Array, Logical Drive, Windows Physical Disk",
       "コントローラID, ドライブ アレイ, 論理ドライブ, Windows物理ディスク"},
      {177,
       "Controller Id, Drive Id, Sample Time, Reads Per Sec, Writes Per Sec, Reads Bytes Per Sec, Write Bytes Per Sec, "
       "Sec Per Read, Sec Per Write, Queue Length",
       "コントローラID, ドライブID, サンプル時刻, 読み取り/秒, 書き込み/秒, 読み取りバイト/秒, 書き込みバイト/秒, "
       "秒/読み取り, 秒/書き込み, キューの長さ"},
      {178, "Rampart Array Physical Arrays", "Rampart アレイ物理アレイ"},
      {179, "Controller Id, Drive Array, SCSI Bus, Drive Bay, Disk Type",
       "コントローラID, ドライブ アレイ, SCSIバス, ドライブ ベイ, ディスク タイプ"},
      // The eleven columns each line of the section carries.
      {180,
       "Controller Id, Drive Array, Sample Time, Performance, Disk Reads Per Sec, Disk Writes Per Sec, Disk Read Bytes "
       "Per Sec, Disk Write Bytes Per Sec, Disk Sec Per Read, Disk Sec Per Write, Disk Queue Length",
       "コントローラID, ドライブ アレイ, サンプル時刻, パフォーマンス, ディスク読み取り/秒, ディスク書き込み/秒, "
       "ディスク読み取りバイト/秒, ディスク書き込みバイト/秒, ディスク秒/読み取り, ディスク秒/書き込み, "
       "ディスク キューの長さ"},
      {181, "SCSI Buses Attached to Rampart Array Controllers", "Rampart アレイ コントローラに接続されたSCSIバス"},
      {182, "Controller Id, SCSI Bus, Enclosure Type", "コントローラID, SCSIバス, エンクロージャ タイプ"},
      {183,
       "Controller Id, SCSI Bus, Sample Time, Performance, Transfers Per Sec, Bytes Per Sec, SCSI Bus Utilization Pct",
       "コントローラID, SCSIバス, サンプル時刻, パフォーマンス, 転送/秒, バイト/秒, SCSIバス使用率"},
      {184, "Fibre Channel Host Bus Adapters", "ファイバ チャネル ホスト バス アダプタ"},
      {185, "HBA Id, PCI Slot, Controller Model", "HBA ID, PCIスロット, コントローラ モデル"},
      {186, "HBA Id, Sample Time, Performance, Transfers Per Sec, Bytes Per Sec, Sec Per Transfer, HBA Queue",
       "HBA ID, サンプル時刻, パフォーマンス, 転送/秒, バイト/秒, 秒/転送, HBAキュー"},
      {187, "Fibre Channel Enclosures", "ファイバ チャネル エンクロージャ"},
      // Five names, as each line carries five values.
      {188, "Enclosure, Model, Name, Controller, HBA", "エンクロージャ, モデル, 名前, コントローラ, HBA"},
      {189, "Enclosure, Sample Time, Transfers Per Sec, Bytes Per Sec, Sec Per Transfer, Enclosure Queue",
       "エンクロージャ, サンプル時刻, 転送/秒, バイト/秒, 秒/転送, エンクロージャ キュー"},
      {190, "SCSI Adapters", "SCSIアダプタ"},
      {191, "Adapter, PCI Slot, Model", "アダプタ, PCIスロット, モデル"},
      {192, "Adapter, Sample Time, Transfers Per Sec, Bytes Per Sec", "アダプタ, サンプル時刻, 転送/秒, バイト/秒"},
      {193, "SCSI Buses attached to SCSI Adapters", "SCSIアダプタに接続されたSCSIバス"},
      {194, "Adapter, Bus, Model", "アダプタ, バス, モデル"},
      {195, "Adapter, Bus, Sample Time, Performance, Transfers Per Sec, Bytes Per Sec, SCSI_Bus Utilization Pct",
       "アダプタ, バス, サンプル時刻, パフォーマンス, 転送/秒, バイト/秒, SCSIバス使用率"},
      {196, "SCSI Drives attached to SCSI Adapters", "SCSIアダプタに接続されたSCSIドライブ"},
      {197, "Adapter, Bus, Drive Bay, Model", "アダプタ, バス, ドライブ ベイ, モデル"},
      {198,
       "Adapter, Bus, Drive Bay, Sample Time, Performance, Reads Per Sec, Writes Per Sec, Read Bytes Per Sec, Write "
       "Bytes Per Sec, Sec Per Read, Sec Per Write, Queue Length",
       "アダプタ, バス, ドライブ ベイ, サンプル時刻, パフォーマンス, 読み取り/秒, 書き込み/秒, 読み取りバイト/秒, "
       "書き込みバイト/秒, 秒/読み取り, 秒/書き込み, キューの長さ"},
      {199, "PCI Buses", "PCIバス"},
      {200, "Bus, Device, Name", "バス, デバイス, 名前"},
      {201, "Bus, Sample Time, Performance, Bytes Per Sec, Bus Utilization%",
       "バス, サンプル時刻, パフォーマンス, バイト/秒, バス使用率%"},
      {202, "NICs", "NIC"},
      {203, "NIC ID, PCI Slot, Name", "NIC ID, PCIスロット, 名前"},
      {204, "Port Id, Sample Time, Performance, Bytes Sent Per Sec, Bytes Received Per Sec",
       "ポートID, サンプル時刻, パフォーマンス, 送信バイト/秒, 受信バイト/秒"},
      {205, "NIC Ports", "NICポート"},
      {206, "Port Id, NIC Id,Model Name", "ポートID, NIC ID,モデル名"},
      {207,
       "Port Id, NIC Id, Sample Time, Performance, Bytes Sent Per Sec, Bytes Received Per Sec, Send Utilization, "
       "Receive Utilization",
       "ポートID, NIC ID, サンプル時刻, パフォーマンス, 送信バイト/秒, 受信バイト/秒, 送信使用率, 受信使用率"},
      // Completion and error steps.
      {208, "The selected data has been exported to the file ",
       "選択されたデータは次のファイルにエクスポートされました: "},
      {209, "Report Generation completed, The files are created in the following location : ",
       "レポートの作成が完了しました。ファイルは次の場所に作成されました : "},
      {210, " and ", " および "},
      {211, "There is not enough disk space for the file", "ファイルを作成するための十分なディスク領域がありません"},
      {212, "Permission denied to access this file, make sure ", "このファイルへのアクセスが拒否されました。"},
      {213, " is currently not open", " が開かれていないことを確認してください"},
      {214, "The file ", "ファイル "},
      {215, " could not be created, make sure the specified drive and folder exist or mapped to your system",
       " を作成できませんでした。指定されたドライブとフォルダが存在するか、システムに割り当てられていることを"
       "確認してください"},
      // IDE and ATA sections of the CSV extract.
      {296, "Controller, Model_Name", "コントローラ, モデル名"},
      {297, "Controller, Sample time, Transfers Per Sec, Bytes Per Sec, Sec Per Transfer, Queue Length",
       "コントローラ, サンプル時刻, 転送/秒, バイト/秒, 秒/転送, キューの長さ"},
      {298, "Controller, Channel", "コントローラ, チャネル"},
      {299, "Controller, Channel, Sample Time, Transfers Per Sec, Bytes Per Sec",
       "コントローラ, チャネル, サンプル時刻, 転送/秒, バイト/秒"},
      {300, "Controller, Drive Array", "コントローラ, ドライブ アレイ"},
      {301,
       "Controller, Sample Time, Reads Per Sec, Writes Per Sec, Read Bytes Per Sec, Write Bytes Per Sec, Sec Per "
       "Read, Sec Per Write",
       "コントローラ, サンプル時刻, 読み取り/秒, 書き込み/秒, 読み取りバイト/秒, 書き込みバイト/秒, 秒/読み取り, "
       "秒/書き込み"},
  };
  // Returning a reference works because the vector is static and outlives the call; as a plain
  // local it would be destroyed here and leave the caller with a dangling reference. No entry is
  // copied, so repeated calls cost next to nothing.
  return kEntries;
}

}  // namespace kzr::tools::reporting
