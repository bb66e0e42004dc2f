// The rules applied to agent texts: the SNMP text rule, identifiers, the
// script-string escaping of answers and the column-width cut.
#include <string>

#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/ScriptText.h"
#include "analyser/foundation/SnmpOid.h"
#include "analyser/foundation/SnmpValue.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {
bool ValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (SnmpValue::IsText(data, size)) {
    kzr::fuzz::Check(ValidUtf8(text), "a text by the rule is valid UTF-8");
  }
  SnmpOid oid(text);
  for (int32_t i = 0; i < oid.Count(); ++i) oid.At(static_cast<uint32_t>(i));

  const std::string script = ScriptText(text);
  kzr::fuzz::Check(script.find("</") == std::string::npos, "no </ in a script string");
  kzr::fuzz::Check(script.find('\n') == std::string::npos, "no raw line break in a script string");

  if (ValidUtf8(text)) {
    for (size_t width : {size_t{0}, size_t{1}, size_t{7}, size_t{255}}) {
      const std::string cut = FitColumn(text, width);
      kzr::fuzz::Check(ValidUtf8(cut), "a cut text stays valid UTF-8");
      kzr::fuzz::Check(text.compare(0, cut.size(), cut) == 0, "a cut text is a prefix");
    }
  }
  return 0;
}
