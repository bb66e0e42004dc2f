#pragma once
// That one external storage box is attached to one port of a host adapter:
// a Fibre Channel host bus adapter (kind 0) or an array controller (kind 1).
// The Fibre Channel family reads, links and owns the records; the storage
// root hands copies of the pointer list to the array and Fibre Channel
// families, which give each record to the adapter whose index it names.
// A plain record: every holder but the owner keeps pointers only.
#include <cstdint>
#include <string>
#include <vector>

class ArrayController;
class KZRController;

// What a record needs of the box it names; the Fibre Channel enclosure
// provides it.
class AttachedStorageBox {
 public:
  virtual ~AttachedStorageBox() = default;
  // The box's tree label.
  virtual std::string GetBoxLabel() = 0;
  // The lines that tie the box's logical drives to Windows physical disks.
  virtual void AppendLogicalDriveLines(std::vector<std::string>& lines) = 0;
  // Current values of the box's counters.
  virtual double GetBoxTransfersPerSec() = 0;
  virtual double GetBoxBytesPerSec() = 0;
  virtual double GetBoxSecPerTransfer() = 0;
  virtual double GetBoxQueueLength() = 0;
};

class StorageAttachment {
 public:
  // Kinds: the table a record was read from.
  static constexpr int32_t kThroughHostBusAdapter = 0;
  static constexpr int32_t kThroughArrayController = 1;

  // Every field 0, null or false, except the kind, which stays.
  StorageAttachment& Clear();

  // "<box> is attached to Port n."; nothing for a record without a box.
  void GetAttachedToPortText(std::vector<std::string>& lines) const;
  // The box's logical drive lines; nothing without a box.
  void AppendStorageLines(std::vector<std::string>& lines) const;
  // "Attached to <array controller>." for a kind-1 record that has one.
  void GetAttachedToText(std::vector<std::string>& lines) const;
  // "Attached to <adapter>." for a kind-0 record that has one.
  void GetAttachedToHbaText(std::vector<std::string>& lines) const;

  int32_t m_iRowIndex = 0;
  int32_t m_iHostIndex = 0;
  int32_t m_iPort = 0;
  int32_t m_iStorageIndex = 0;
  int32_t m_iRowState = 0;
  int32_t m_iStorageCntlrId = 0;
  int32_t m_iKind = 0;
  AttachedStorageBox* m_pStorage = nullptr;    // not owned
  KZRController* m_pStorageCntlr = nullptr;    // not owned: the box's controller
  KZRController* m_pHostBusAdapter = nullptr;  // not owned
  ArrayController* m_pArrayCntlr = nullptr;    // not owned
  bool m_bActive = false;
};
