#pragma once
// The bus of a SCSI host adapter: a SCSI bus whose performance is known
// only when every drive on it is.
#include "analyser/storage/scsi/SCSIBus.h"

class SCSICntlrBus : public SCSIBus {
 public:
  SCSICntlrBus();
  ~SCSICntlrBus() override;

  // Asks every drive (all of them, even after a false answer); known when
  // all answered true, also for a bus without drives.
  bool MarkPerformanceKnown() override;
};
