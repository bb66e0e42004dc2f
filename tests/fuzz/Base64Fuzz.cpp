// The Base64 decoder of the stored password: any text decodes within the
// size it announces.
#include <cstring>
#include <string>

#include "analyser/foundation/Base64Decoder.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // up to a NUL, as stored
  Base64Decoder decoder;
  const char* decoded = decoder.Decode(text.c_str());
  if (decoded != nullptr) {
    const int32_t announced = Base64Decoder::OutputSize(text.c_str());
    kzr::fuzz::Check(static_cast<int32_t>(std::strlen(decoded)) <= announced || announced < 0,
                     "decoded within its announced size");
  }
  return 0;
}
