#pragma once
// A bus (port) of a Rampart array controller: a SCSI bus whose subtree
// status and performance-known flag count only the drives that are
// configured into an array. The controller owns it.
#include <cstdint>

#include "analyser/storage/scsi/SCSIBus.h"

class RampartBus : public SCSIBus {
 public:
  RampartBus();
  ~RampartBus() override;

  // The bus's own level raised by its configured drives only (a failed
  // spare does not rate the bus); 0 while its performance is unknown.
  int32_t GetSubtreeStatus() override;
  // Known when every drive's performance is known (also without drives).
  bool MarkPerformanceKnown() override;
};
