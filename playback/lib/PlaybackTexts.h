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
