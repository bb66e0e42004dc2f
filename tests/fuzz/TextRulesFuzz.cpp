// The rules applied to agent texts: the SNMP text rule and the text an
// agent's octet string reads as, identifiers, the script-string escaping of
// answers, the log's escaping and the column-width cut.
#include <string>

#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/Log.h"
#include "analyser/foundation/ScriptText.h"
#include "analyser/foundation/SnmpOid.h"
#include "analyser/foundation/SnmpValue.h"
#include "platform/snmp/SnmpMgr.h"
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

size_t Characters(const std::string& s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// No C0 control, DEL or C1 control (U+0080 to U+009F) left raw.
bool NoRawControl(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return false;
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (SnmpValue::IsText(data, size)) {
    kzr::fuzz::Check(ValidUtf8(text), "a text by the rule is valid UTF-8");
  }
  // Whatever bytes an agent sends as an octet string read as a text, valid
  // UTF-8, that the answers and the log show escaped.
  kzr::snmp::AsnAny octets;
  octets.asnType = kzr::snmp::kAsnOctetString;
  octets.string.assign(data, data + size);
  SnmpValue value;
  SnmpValue::FromVarBind(octets, value);
  const std::string agentText = value.AsText();
  kzr::fuzz::Check(ValidUtf8(agentText), "an agent's text is valid UTF-8");
  kzr::fuzz::Check(NoRawControl(ScriptText(agentText)), "no raw control character in a script string");
  kzr::fuzz::Check(NoRawControl(LogSafeText(agentText)) && NoRawControl(LogSafeText(text)),
                   "no raw control character in a log line");

  SnmpOid oid(text);
  for (int32_t i = 0; i < oid.Count(); ++i) oid.At(static_cast<uint32_t>(i));

  const std::string script = ScriptText(text);
  kzr::fuzz::Check(script.find("</") == std::string::npos, "no </ in a script string");
  kzr::fuzz::Check(script.find('\n') == std::string::npos, "no raw line break in a script string");
  kzr::fuzz::Check(ValidUtf8(script), "a script string is valid UTF-8, whatever bytes came in");

  for (size_t width : {size_t{0}, size_t{1}, size_t{7}, size_t{255}}) {
    for (const std::string* in : {&text, &agentText}) {
      const std::string cut = FitColumn(*in, width);
      kzr::fuzz::Check(ValidUtf8(cut), "a cut text is valid UTF-8");
      kzr::fuzz::Check(Characters(cut) <= width, "a cut text fits its column");
      if (kzr::db::IsCleanText(*in)) {
        kzr::fuzz::Check(in->compare(0, cut.size(), cut) == 0, "a cut text is a prefix");
      }
    }
  }
  return 0;
}
