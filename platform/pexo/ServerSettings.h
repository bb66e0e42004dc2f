#pragma once
// What the server reads of the analyser's settings, and where it says what
// it makes of them: why a start failed (standard error and
// PexoGetStartupError) and its own log lines (the program's sink).
#include <string>
#include <vector>

#include "platform/pexo/PexoServer.h"
#include "platform/pexo/ServerLines.h"

namespace kzr::pexo {

inline constexpr const char* kSettingsKey = "software\\Orvan\\Brenmar Performance Analyzer";

// The value of a setting of the analyser's key, trimmed; "" when not set.
std::string Setting(const char* name);

// The items of a list setting, separated by blanks or commas.
std::vector<std::string> SplitList(const std::string& text);

// Says `text` as the server's lines are said (ServerLine: the program's
// console and log, escaped), and keeps it as why the last start on this
// thread failed.
void Complain(const std::string& text);
// A setting of the analyser's key that the server cannot use: what is
// wrong, and where to change it (told as Complain does).
void RefuseSetting(const std::string& what, const std::string& thing, const std::vector<std::string>& names,
                   const std::string& unset);
// Why the last start on this thread failed; "" once cleared.
std::string StartupError();
void ClearStartupError();

}  // namespace kzr::pexo
