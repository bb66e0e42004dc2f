/*
 * Matches what a server says of itself with the catalogue tables. A model text becomes a key, the
 * key a LIKE pattern, and the pattern a bound parameter of the query. System names are stored in
 * the form ComparableName gives, so a name has to pass through it before it is looked up in the
 * set.
 */
#include "analyser/foundation/ServerCatalogue.h"

#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/RecordSet.h"
#include "analyser/foundation/Utilities.h"
#include "platform/text/AsciiText.h"

namespace {

// The maker's name that a model text begins with ("Brenmar  ").
constexpr size_t kMakerChars = 9;

}  // namespace

// "Brenmar  AB 12" gives "AB12"; a text of nine characters or fewer gives "".
std::string CatalogueModelKey(const std::string& modelText) {
  if (modelText.size() <= kMakerChars) return std::string();
  std::string key = modelText.substr(kMakerChars);
  RemoveBlanks(key);
  return key;
}

// The key "A_1" gives "%A\_1", where only the leading "%" is a wildcard. An empty key would match
// every name, so LookUpServerModel returns before it gets here.
std::string EndsWithPattern(const std::string& key) {
  std::string pattern = "%";
  for (char c : key) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

int32_t LookUpServerModel(const std::string& modelText, ServerModelLimits& limits) {
  const std::string key = CatalogueModelKey(modelText);
  // Without a key no model can be told apart.
  if (key.empty()) return 0;
  KZRDatabase db;
  RecordSet rows;
  const int32_t n = db.OpenAndGetRecordSet(
      std::string("SELECT Max_Processors, Hyper_Threading_Support FROM Supported_Servers WHERE ") + kModelNameEndsWith,
      rows, false, {kzr::db::Param(EndsWithPattern(key))});
  if (n == 1) {
    limits.maxProcessors = rows.GetFieldInt("Max_Processors");
    // GetFieldInt gives -1 for a null, so the test "> 0" reads both null and 0 as no support.
    limits.hyperThreading = rows.GetFieldInt("Hyper_Threading_Support") > 0;
  }
  db.CloseConnection();
  return n;
}

std::string ComparableName(std::string text) {
  TrimRight(text);
  return kzr::text::LowerCase(text);
}

bool ReadSupportedSystems(KZRDatabase& db, std::set<std::string>& systems) {
  RecordSet rs;
  rs = db.ExeGetRecordSet("SELECT OS_Name FROM Supported_Software");
  if (!rs.IsOpen()) return false;
  // Names are added to what the set already holds, and a null name goes in as "".
  for (; !rs.IsEOF(); rs.MoveNext()) systems.insert(ComparableName(rs.GetFieldString("OS_Name")));
  return true;
}
