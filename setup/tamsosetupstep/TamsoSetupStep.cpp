// Runs the Tamso component's set-up and hands its answer back as the exit
// code. Arguments are ignored.
#include "platform/tamsosetup/TamsoSetup.h"

namespace {

int TamsoSetupStepMain(int /*argc*/, char** /*argv*/) {
  TamsoSetupIsTamsoConfigured(0);
  const TamsoWizardBlock block{500, 0, 0, 0, 0};
  return TamsoSetupSetupFromWizard(&block);
}

}  // namespace

int main(int argc, char** argv) { return TamsoSetupStepMain(argc, argv); }
