/*
 * Builds the sentences shown to the user in Japanese or English: start and end notices, the report
 * that no browser was opened, and the notes on recorded samples that cannot be shown. Each
 * sentence function asks for the language itself and returns a finished text, so callers pass
 * facts such as times, counts and process ids, not wording. The notes on samples share two helpers
 * that turn a NamedSample into a phrase, one per language. No state is kept here between calls.
 */
#include "playback/lib/PlaybackTexts.h"

#include "analyser/foundation/InstallFolder.h"
#include "analyser/foundation/Utilities.h"
#include "platform/registry/Registry.h"

namespace {

// The comparison is exact: "ja" selects Japanese, and any other value, "JA" or an empty text
// included, selects English.
bool Japanese() { return ReadRegistryString(HKEY_LOCAL_MACHINE, kAnalyzerKey, "Language") == "ja"; }

}  // namespace

std::string InstallationLanguage() { return Japanese() ? "ja" : "en"; }

// The meaning of `detail` depends on `trouble`: the reason for kNotStarted, the exit status for
// kFailed, and unused for kNoDesktop. With kFailed an empty `detail` stands for an end by a
// signal, so a caller that has a status must pass it.
std::string NoBrowserText(kzr::tools::BrowserTrouble trouble, const std::string& program, const std::string& detail) {
  using kzr::tools::BrowserTrouble;
  std::string why;
  if (Japanese()) {
    switch (trouble) {
      case BrowserTrouble::kNoDesktop:
        why = "デスクトップがありません (DISPLAY も WAYLAND_DISPLAY も設定されていません)";
        break;
      case BrowserTrouble::kNotStarted: why = program + " を開始できません (" + detail + ")"; break;
      case BrowserTrouble::kFailed:
        why = program + (detail.empty() ? " はシグナルで終了しました" : " は状態 " + detail + " で終了しました");
        break;
    }
    return kzr::registry::SettingMessage(
        "ブラウザーを開きませんでした: " + why + "。上のアドレスをブラウザーで開いてください",
        "この処理と表示を省くには OpenBrowser=0 にしてください:", kAnalyzerKey, {"OpenBrowser"}, "on");
  }
  switch (trouble) {
    case BrowserTrouble::kNoDesktop:
      why = "there is no desktop here (neither DISPLAY nor WAYLAND_DISPLAY is set)";
      break;
    case BrowserTrouble::kNotStarted: why = program + " could not be started (" + detail + ")"; break;
    case BrowserTrouble::kFailed:
      why = program + (detail.empty() ? " was ended by a signal" : " ended with status " + detail);
      break;
  }
  return kzr::registry::SettingMessage("No browser was opened: " + why + "; open the address above in a browser",
                                       "set OpenBrowser=0 to leave this out:", kAnalyzerKey, {"OpenBrowser"}, "on");
}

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

// The checks run from least to most known: without a pid just the folder is named, even if `home`
// is filled, and a pid without a home is reported as still starting.
std::string RunningInstanceText(const std::string& folder, const std::string& pid, const std::string& home) {
  if (Japanese()) {
    if (pid.empty()) return "フォルダー " + folder + " のインスタンスが実行されています。";
    if (home.empty()) {
      return "フォルダー " + folder + " のインスタンスがプロセス " + pid +
             " で実行されています (開始中のため、アドレスはまだわかりません)。";
    }
    return "フォルダー " + folder + " のインスタンスがプロセス " + pid + " で実行されています: " + home;
  }
  if (pid.empty()) return "It runs for the folder " + folder + ".";
  if (home.empty()) return "It runs for the folder " + folder + " as process " + pid + " (starting: no address yet).";
  return "It runs for the folder " + folder + " as process " + pid + ", at " + home;
}

std::string EndingText() {
  if (Japanese()) return "Quendal ツールを終了しています。この要求は完了できませんでした。";
  return "The Quendal Tool is ending: this request could not be finished.";
}

namespace {

// "the sample of T" and its forms, capitalised when it begins a sentence.
std::string EnglishName(const NamedSample& sample, bool first) {
  std::string name;
  switch (sample.by) {
    case NamedSample::By::kTime: name = "the sample of " + sample.time; break;
    case NamedSample::By::kAfter: name = "the sample after " + sample.time; break;
    case NamedSample::By::kFirst: name = "the first sample"; break;
  }
  // Overwriting one character is enough because all three forms begin with "the"; a new form must
  // begin with "t" too.
  if (first) name[0] = 'T';
  return name;
}

// "T のサンプル" and its forms, with the blanks around a time that the
// sentences put there.
std::string JapaneseName(const NamedSample& sample) {
  switch (sample.by) {
    // The leading blank separates the time from the Japanese text that callers put directly before
    // it; the form for the first sample has no time and so no blank.
    case NamedSample::By::kTime: return " " + sample.time + " のサンプル";
    case NamedSample::By::kAfter: return " " + sample.time + " の次のサンプル";
    case NamedSample::By::kFirst: break;
  }
  return "最初のサンプル";
}

}  // namespace

// `more` counts the samples beyond the named one, so 0 means that one alone. With more = 1 and
// passedOver the English text reads "The sample of T and 1 more sample in the recorded file cannot
// be read: they were passed over."
std::string UnreadableSampleText(const NamedSample& sample, size_t more, bool passedOver) {
  const std::string count = std::to_string(more);
  if (Japanese()) {
    std::string text = "記録ファイルの" + JapaneseName(sample);
    if (more > 0) text += "ほか " + count + " 個のサンプル";
    return text + (passedOver ? "を読み取れないため、飛ばしました。" : "を読み取れません。");
  }
  std::string text = EnglishName(sample, true);
  if (more > 0) text += " and " + count + (more == 1 ? " more sample" : " more samples");
  text += " in the recorded file cannot be read";
  if (!passedOver) return text + ".";
  // The pronoun follows the total, not `more`: one further sample already makes two, hence "they".
  return text + (more > 0 ? ": they were passed over." : ": it was passed over.");
}

std::string FileEndsInsideText(const NamedSample& sample) {
  if (sample.by == NamedSample::By::kFirst) {
    if (Japanese()) return "記録ファイルは最初のサンプルの途中で終わっています。表示できるサンプルはありません。";
    return "The recorded file ends inside its first sample: no sample can be shown.";
  }
  if (Japanese()) {
    return "記録ファイルは" + JapaneseName(sample) + "の途中で終わっています。このサンプルは表示できません。";
  }
  return "The recorded file ends inside " + EnglishName(sample, false) + ": that sample cannot be shown.";
}

// `mebibytes` is printed as given, so the caller converts from bytes first.
std::string TooLargeText(const NamedSample& sample, int64_t mebibytes) {
  const std::string size = std::to_string(mebibytes) + " MiB";
  if (Japanese()) {
    return "記録ファイルの" + JapaneseName(sample) + "は " + size +
           " を超えており、記録されるどのサンプルよりもはるかに大きいため、読み取りません。" +
           "このサンプル以降は表示できません。";
  }
  return EnglishName(sample, true) + " in the recorded file holds more than " + size +
         ", far beyond any recorded sample: it is refused, and nothing after it can be shown.";
}

// An empty `time` means that no sample precedes the end of the file, which selects the wording for
// a file with nothing to show.
std::string FileEndsEarlyText(const std::string& time) {
  if (time.empty()) {
    if (Japanese()) return "記録ファイルは最初のサンプルの前で途切れています。表示できるサンプルはありません。";
    return "The recorded file ends before its first sample: no sample can be shown.";
  }
  if (Japanese()) return "記録ファイルは " + time + " のサンプルの後で途切れています。";
  return "The recorded file ends early, after the sample of " + time + ".";
}

std::string JoinedSentences(const std::vector<std::string>& sentences) {
  // Japanese sentences follow one another without a blank.
  const std::string gap = Japanese() ? "" : " ";
  std::string text;
  for (const std::string& sentence : sentences) {
    if (sentence.empty()) continue;
    // Testing the text built so far, not the position in the list, keeps a gap from the front when
    // leading entries are empty: "", "A.", "B." gives "A. B." in English.
    if (!text.empty()) text += gap;
    text += sentence;
  }
  return text;
}
