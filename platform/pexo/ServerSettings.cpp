/*
 * Reads settings from the local machine's registry key and keeps the latest complaint per thread,
 * so StartupError must be called on the thread whose start failed.
 */
#include "platform/pexo/ServerSettings.h"

#include <optional>

#include "platform/pexo/HttpText.h"
#include "platform/registry/Registry.h"

namespace kzr::pexo {
namespace {

// Why the last start on this thread failed (PexoGetStartupError).
thread_local std::string t_startupError;

}  // namespace

std::string Setting(const char* name) {
  std::optional<std::string> v = kzr::registry::ReadValue(kzr::registry::kLocalMachine, kSettingsKey, name);
  return v ? std::string(Trimmed(*v)) : std::string();
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  std::string item;
  // The added comma flushes the last item: "a, b" gives "a" at its own comma, nothing at the
  // blank, where the item is empty, and "b" at the added comma.
  for (char c : text + ",") {
    if (c == ',' || c == ' ' || c == '\t') {
      if (!item.empty()) items.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  return items;
}

void Complain(const std::string& text) {
  t_startupError = text;
  ServerLine(text);
}

void RefuseSetting(const std::string& what, const std::string& thing, const std::vector<std::string>& names,
                   const std::string& unset) {
  Complain(kzr::registry::SettingMessage(what, thing, kSettingsKey, names, unset));
}

std::string StartupError() { return t_startupError; }

void ClearStartupError() { t_startupError.clear(); }

}  // namespace kzr::pexo
