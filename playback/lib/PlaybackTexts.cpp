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
