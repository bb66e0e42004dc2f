#pragma once
// Decoding of a request's parameters: the query string of a request or the
// posted form data of the list pages. The text is decoded once, whole, and
// every look-up works on the decoded text.
#include <cstdint>
#include <string>
#include <vector>

// "+" becomes a blank; "%" and the next two characters become one byte
// (hexadecimal digits, any other character counting as its own code, modulo
// 256); a decoded 0 adds nothing; a "%" without two more characters is kept
// with what follows it.
std::string UrlDecode(const std::string& text);

class QueryString {
 public:
  // A null text reads as "".
  explicit QueryString(const char* text);
  explicit QueryString(const std::string& text);

  // The value after the first occurrence of `key` anywhere in the decoded
  // text (case-sensitive): skips the key and the one character after it
  // ("="), and runs to the next "&" or the end. "" when the key is missing or
  // nothing follows it. Note that "key" also matches inside "device_key".
  std::string GetValue(const std::string& key) const;

  // The non-empty values of every occurrence of `key`, in order.
  std::vector<std::string> GetList(const std::string& key) const;

  // The decoded text.
  const std::string& Text() const { return m_sText; }

 private:
  std::string m_sText;
};

// A number read from a query string or posted form: an optional sign, then
// decimal digits, read from the start of the text; 0 when there are none.
// Values beyond the 32-bit range are clamped to it.
int32_t LeadingNumber(const std::string& text);
