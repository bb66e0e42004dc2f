// The management software's settings file and what is made of it: the
// password's decoding and the connection string, whose user name and password
// can never add an attribute.
#include <cstdlib>
#include <string>

#include "analyser/foundation/DatabaseSettings.h"
#include "analyser/foundation/KZRException.h"
#include "platform/db/Db.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {
// The number of top-level attributes of a connection string (";" outside
// braces), which a value must never change.
int Attributes(const std::string& text) {
  int count = 0;
  bool braced = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (braced) {
      if (c == '}') {
        if (i + 1 < text.size() && text[i + 1] == '}') {
          ++i;
        } else {
          braced = false;
        }
      }
    } else if (c == '{') {
      braced = true;
    } else if (c == ';') {
      ++count;
    }
  }
  return count;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& folder = kzr::fuzz::ScratchFolder();
  static const bool prepared = [&] {
    const std::string registry = folder + "/registry.ini";
    setenv("KZR_REGISTRY_FILE", registry.c_str(), 1);
    kzr::fuzz::WriteWhole(registry,
                          "[HKEY_LOCAL_MACHINE\\Software\\Telvar\\Calder Manager VZ]\nDestDir=" + folder + "\n");
    return system(("mkdir -p '" + folder + "/config'").c_str()) == 0;
  }();
  kzr::fuzz::Check(prepared, "settings folder made");
  const std::string text(reinterpret_cast<const char*>(data), size);
  kzr::fuzz::WriteWhole(folder + "/config/database.props", text);
  DatabaseProps props;
  try {
    props = ReadDatabaseProps();
  } catch (const CKZRException&) {
    kzr::fuzz::Check(false, "an existing settings file always opens");
  }
  const std::string password = DecodePassword(props.encodedPassword);
  DecodePassword(text);
  for (const char* auth : {"SQL", "Windows", ""}) {
    const std::string sql = BuildConnectionString(auth, "KZR_DB_V2", props.userName, password);
    const std::string reference = BuildConnectionString(auth, "KZR_DB_V2", "u", "p");
    kzr::fuzz::Check(Attributes(sql) == Attributes(reference), "a value adds no attribute");
  }
  return 0;
}
