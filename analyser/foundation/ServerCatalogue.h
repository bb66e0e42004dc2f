#pragma once
// How a server meets the catalogue: the catalogue key of its model text,
// the catalogue row of its model (Supported_Servers), the operating systems
// the service monitors (Supported_Software), and names compared as the
// management database's server compares them. The service's configuration
// loads and its discovery use these, and so does the set-up's registration
// of a server (kzr-add-server), so that both read a server alike.
#include <cstdint>
#include <set>
#include <string>

class KZRDatabase;

// The catalogue key of a model text: the text without its first nine
// characters (the maker's name) and without white space; "" when nothing
// follows them. The catalogue's Model_Name ends in it.
std::string CatalogueModelKey(const std::string& modelText);

// A LIKE pattern for the names that end in `key`: "%" and the key with
// every "%", "_" and "\" escaped, so that an agent's model text never acts
// as a wildcard. Bound to kModelNameEndsWith.
std::string EndsWithPattern(const std::string& key);
inline constexpr const char* kModelNameEndsWith = "Model_Name LIKE ? ESCAPE '\\'";

// The limits of a catalogued server model.
struct ServerModelLimits {
  int32_t maxProcessors = 0;
  bool hyperThreading = false;
};

// Looks the model up in Supported_Servers: the number of rows whose
// Model_Name ends in the model's key (0 for a model text without a key);
// -1 when the query fails, 0 when the database cannot be opened (both
// logged by the database class). The service takes a model's limits only
// from exactly one row, and only then are `limits` set.
int32_t LookUpServerModel(const std::string& modelText, ServerModelLimits& limits);

// A name as the management database's server compares names: trailing
// white space removed and ASCII letters in lower case.
std::string ComparableName(std::string text);

// The operating systems the service monitors, each as ComparableName gives
// it, read on `db`'s open connection. False when the table cannot be read
// (logged by the database class).
bool ReadSupportedSystems(KZRDatabase& db, std::set<std::string>& systems);
