#include "playback/lib/PlaybackTexts.h"

#include "analyser/foundation/InstallFolder.h"
#include "analyser/foundation/Utilities.h"

namespace {

bool Japanese() { return ReadRegistryString(HKEY_LOCAL_MACHINE, kAnalyzerKey, "Language") == "ja"; }

}  // namespace

std::string InstallationLanguage() { return Japanese() ? "ja" : "en"; }

std::string StartedText(const std::string& homeUrl) {
  if (Japanese()) {
    return "Quendal ツールを開始しました。このウィンドウを閉じないでください。\n\nQuendal ツールのホーム ページの "
           "URL: " +
           homeUrl + "\n";
  }
  return "The Quendal Tool is started. Do not close this window.\n\nQuendal Tool Home Page URL is " + homeUrl + "\n";
}

std::string AnotherInstanceText() {
  if (Japanese()) return "別のインスタンスが既に実行されています。続行するには何かキーを押してください。";
  return "Another instance is already running. Press any key to continue.";
}

std::string UnreadSampleText(UnreadSample why, const std::string& time) {
  if (Japanese()) {
    switch (why) {
      case UnreadSample::kFileEndsInside:
        return "記録ファイルは " + time + " のサンプルの途中で終わっています。このサンプルは表示できません。";
      case UnreadSample::kFileEndsInsideNext:
        return "記録ファイルは " + time + " の次のサンプルの途中で終わっています。このサンプルは表示できません。";
      case UnreadSample::kDamaged: return "記録ファイルの " + time + " のサンプルを読み取れません。";
      case UnreadSample::kDamagedNext: return "記録ファイルの " + time + " の次のサンプルを読み取れません。";
    }
  }
  switch (why) {
    case UnreadSample::kFileEndsInside:
      return "The recorded file ends inside the sample of " + time + ": that sample cannot be shown.";
    case UnreadSample::kFileEndsInsideNext:
      return "The recorded file ends inside the sample after " + time + ": that sample cannot be shown.";
    case UnreadSample::kDamaged: return "The sample of " + time + " in the recorded file cannot be read.";
    case UnreadSample::kDamagedNext: return "The sample after " + time + " in the recorded file cannot be read.";
  }
  return std::string();
}
