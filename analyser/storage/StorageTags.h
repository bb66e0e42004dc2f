#pragma once
// Page texts of the storage classes are message-tagged so that the pages can
// swap in a translation: "<!=TAG=KZRMSG>English<!/TAG>".
#include <string>

inline std::string StorageMsg(const char* tag, const char* text) {
  return std::string("<!=") + tag + "=KZRMSG>" + text + "<!/" + tag + ">";
}
