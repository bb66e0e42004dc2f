#pragma once
// The playback program's own texts in the installation's language: the
// Language setting under the analyser's key, read as the service reads it
// ("ja" Japanese, anything else English).
#include <string>

// "ja" or "en": the language of the installation's message texts, which the
// replay pages show.
std::string InstallationLanguage();

// The console texts: the banner with the home page's address (ending with a
// line break), and the refusal of a second copy.
std::string StartedText(const std::string& homeUrl);
std::string AnotherInstanceText();

// Why a move could not show a sample of the recorded file: the file ends
// inside it (an export that ended early), or it is damaged. "Next": its own
// time could not be read either, so the text names the sample before it.
enum class UnreadSample { kFileEndsInside, kFileEndsInsideNext, kDamaged, kDamagedNext };
// The page's sentence for it, with `time` as the pages show sample times.
std::string UnreadSampleText(UnreadSample why, const std::string& time);
