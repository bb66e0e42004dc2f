#pragma once
// The playback program's own texts in the installation's language: the
// Language setting under the analyser's key, read as the service reads it
// ("ja" Japanese, anything else English).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/Browser.h"

// "ja" or "en": the language of the installation's message texts, which the
// replay pages show.
std::string InstallationLanguage();

// The console texts: the banner with the home page's address (ending with a
// line break), and the refusal of a second copy.
std::string StartedText(const std::string& homeUrl);
std::string AnotherInstanceText();
// Where the copy that runs for the same installation is: the folder it
// serves, its process and its home page's address, as far as they are known
// ("" for a part not known: a copy that is still starting has no address).
std::string RunningInstanceText(const std::string& folder, const std::string& pid, const std::string& home);

// The one line that says why no browser was opened on the home page (see
// kzr::tools::OpenUrlFromConsole), what to do, and where the setting that
// leaves the browser out lives.
std::string NoBrowserText(kzr::tools::BrowserTrouble trouble, const std::string& program, const std::string& detail);

// The pages' sentence for a request that the end of the program cut short:
// what it read of the recorded file says nothing of the file.
std::string EndingText();

// The pages' sentences about samples of the recorded file that cannot be
// shown, with times as the pages show sample times.
//
// A sample is named by its own time; when that cannot be read either, as
// the sample after the one of `time`; with no sample before it, as the
// first sample.
struct NamedSample {
  enum class By { kTime, kAfter, kFirst };
  By by = By::kFirst;
  std::string time;
};
// `sample` and `more` samples after it cannot be read; `passedOver`: a move
// went over them to a whole sample.
std::string UnreadableSampleText(const NamedSample& sample, size_t more, bool passedOver);
// The file ends inside `sample` (an export that ended early).
std::string FileEndsInsideText(const NamedSample& sample);
// `sample` holds more than `mebibytes` MiB (in one line, or all its lines),
// far beyond any recorded sample: it is refused, and nothing after it is
// read.
std::string TooLargeText(const NamedSample& sample, int64_t mebibytes);
// The file ends between two samples, before its closing tags: after the
// sample of `time`, or before its first sample when `time` is empty.
std::string FileEndsEarlyText(const std::string& time);
// Sentences one after the other, as the language writes them.
std::string JoinedSentences(const std::vector<std::string>& sentences);
