#pragma once
// The decoded name/value pairs of one playback request (its query text or
// posted data), with a look-up by name. Names match without regard to the
// case of ASCII letters, and the first occurrence of a name wins. Values are
// decoded once: a "%" that decoding produces is not decoded again.
#include <string>
#include <utility>
#include <vector>

class QueryParams {
 public:
  // Builds the pairs; a null text gives none. Parsing stops quietly at the
  // first piece without "=" or with an empty name.
  explicit QueryParams(const char* text);

  // The value of the first pair with that name, or "" when there is none.
  std::string GetValue(const std::string& name) const;

  // Decodes one value in place: "+" becomes a blank, then each "%" followed
  // by two hexadecimal digits becomes that byte; the search goes on after the
  // stored byte. A "%" without two hexadecimal digits after it stays as it
  // is. A decoded NUL ends the value.
  static void Decode(std::string& value);

 private:
  std::vector<std::pair<std::string, std::string>> m_Pairs;  // in request order
};
