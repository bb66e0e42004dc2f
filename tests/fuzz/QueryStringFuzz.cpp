// The query string of every action: decoding, the value and list look-ups,
// the leading number.
#include <string>

#include "analyser/web/QueryString.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string decoded = UrlDecode(text);
  kzr::fuzz::Check(decoded.size() <= text.size(), "decoding never grows the text");
  const QueryString query(text);
  for (const char* key : {"key", "device_key", "deviceKey", "guid", "mode", "serial", "=", ""}) {
    const std::string value = query.GetValue(key);
    kzr::fuzz::Check(value.find('&') == std::string::npos, "a value runs to the next &");
    for (const std::string& item : query.GetList(key)) {
      kzr::fuzz::Check(!item.empty(), "the list holds no empty value");
    }
  }
  LeadingNumber(text);
  LeadingNumber(query.GetValue("key"));
  QueryString(text.c_str());  // read as a C string, up to its first NUL
  return 0;
}
