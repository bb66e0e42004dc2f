#pragma once
// Builds small Rampart controller trees by hand, through the controller's
// own adoption operations, for the tests of the classes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analyser/storage/array/KZRRampartCntlr.h"
#include "analyser/storage/array/KZRRampartLgclDrive.h"
#include "analyser/storage/array/KZRRampartPhyDrive.h"
#include "analyser/storage/array/RampartBus.h"

namespace arraytest {

struct TreeParts {
  std::vector<std::unique_ptr<RampartBus>> buses;
  std::vector<std::unique_ptr<KZRRampartPhyDrive>> drives;
  std::vector<std::unique_ptr<KZRRampartLgclDrive>> logicalDrives;

  RampartBus* AddBus(int32_t controller, int32_t bus) {
    buses.push_back(std::make_unique<RampartBus>());
    buses.back()->SetCntlrIndex(controller);
    buses.back()->SetBusNumber(bus);
    return buses.back().get();
  }
  // A configured drive of 18200 MB in status 2.
  KZRRampartPhyDrive* AddDrive(int32_t controller, int32_t bus, int32_t index, int32_t scsiId, bool configured = true) {
    drives.push_back(std::make_unique<KZRRampartPhyDrive>());
    KZRRampartPhyDrive* d = drives.back().get();
    d->SetCntlrIndex(controller);
    d->SetBusNumber(bus);
    d->SetDriveIndex(index);
    d->SetScsiId(scsiId);
    d->SetCapacityMb(18200);
    d->SetDriveStatus(2);
    if (configured) d->SetConfiguredState(ArrayPhysicalDrive::kConfigured);
    return d;
  }
  KZRRampartLgclDrive* AddLogicalDrive(int32_t controller, int32_t number, std::vector<int32_t> members,
                                       std::vector<int32_t> spares = {}) {
    logicalDrives.push_back(std::make_unique<KZRRampartLgclDrive>());
    KZRRampartLgclDrive* l = logicalDrives.back().get();
    l->SetCntlrIndex(controller);
    l->SetLogicalDriveNumber(number);
    l->SetMemberDriveIndexes(std::move(members));
    l->SetSpareDriveIndexes(std::move(spares));
    l->SetLdStatus(2);
    return l;
  }
};

// A controller of the catalogue's model 13 ("Rampart 640") in `slot`.
inline std::unique_ptr<KZRRampartCntlr> MakeController(int32_t index, int32_t slot, int32_t model = 13) {
  auto c = std::make_unique<KZRRampartCntlr>();
  c->SetCntlrIndex(index);
  c->LookupModel(model);
  c->SetPCISlot(slot);
  c->SetPortCount(2);
  return c;
}

// Hands the parts to the controller as the array discovery does: buses,
// missing buses, drives, logical drives, arrays from the member lists,
// unassigned drives, children.
inline void Assemble(KZRRampartCntlr& c, TreeParts& parts) {
  std::vector<RampartBus*> allBuses;
  for (const auto& bus : parts.buses) allBuses.push_back(bus.get());
  std::vector<KZRRampartPhyDrive*> drives;
  for (const auto& drive : parts.drives) drives.push_back(drive.get());
  c.AttachBuses(parts.buses);
  c.CreateBuses(allBuses, drives);
  c.AttachDrives(parts.drives);
  c.AttachLogicalDrives(parts.logicalDrives);
  std::vector<KZRPhyArray*> arrays;
  c.FormArrays(arrays);
  c.MarkUnassignedDrives();
  c.RegisterChildren();
}

}  // namespace arraytest
