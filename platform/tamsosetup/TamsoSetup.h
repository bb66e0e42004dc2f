#pragma once
// The Tamso component's set-up library. On Linux the component is the HTTP
// server layer (platform/pexo), and setting it up means giving it the
// address and port it serves: the HttpAddress and HttpPort settings under
// the analyser's key, written when missing and never changed once set.
#include <cstdint>

extern "C" {

// The block the set-up step hands over; its words are passed through.
struct TamsoWizardBlock {
  int32_t dwWord1;
  int32_t dwWord2;
  int32_t dwWord3;
  int32_t dwWord4;
  int32_t dwWord5;
};

// Result codes of TamsoSetupSetupFromWizard.
enum : int32_t {
  kTamsoSetupOk = 0,
  kTamsoSetupNoBlock = 1,            // no wizard block given
  kTamsoSetupSettingsNotWritten = 2  // the settings file could not be written
};

// 1 when both HTTP settings are present, else 0. The argument is not used.
int32_t TamsoSetupIsTamsoConfigured(int32_t reserved);
// Writes the HTTP settings that are missing (HttpAddress 127.0.0.1,
// HttpPort 2381); one of the result codes above.
int32_t TamsoSetupSetupFromWizard(const TamsoWizardBlock* block);
}
