#pragma once
// Plain records of what the PCI subsystem reads from the agent: one row of
// the PCI slot table (a card in a slot, an empty slot or a device on the
// system board), one row of the PCI function table, one row of the hot-plug
// slot table. The PCI subsystem owns them. A slot record is also where a
// discovered card (network adapter, storage controller, remote management
// board) binds itself: its creator stores it in m_pBoundDevice and keeps
// owning it.
#include <cstdint>
#include <string>
#include <vector>

class KZRController;

class PCIDevice {
 public:
  // Class bits, gathered from the record's functions.
  enum ClassBits : int32_t {
    kClassOther = 0x01,
    kClassIde = 0x02,
    kClassScsi = 0x04,
    kClassMassStorage = 0x08,
    kClassRaid = 0x0A,  // mass storage and IDE
    kClassFibreChannel = 0x10,
    kClassNetwork = 0x20,
    kClassIsaBridge = 0x80,  // part of a chipset with an ISA bridge
  };
  // Slot widths and bus types as the agent reports them.
  static constexpr int32_t kWidth32 = 3;
  static constexpr int32_t kWidth64 = 4;
  static constexpr int32_t kTypePci = 3;
  static constexpr int32_t kTypePci66 = 4;
  static constexpr int32_t kTypePciX = 5;
  static constexpr const char* kEmptyName = "(Empty)";

  PCIDevice() = default;
  PCIDevice(int32_t bus, int32_t device, int32_t slot)
      : m_iBusNumber(bus), m_iDeviceNumber(device), m_iSlotNumber(slot) {}
  PCIDevice(const PCIDevice&) = delete;
  PCIDevice& operator=(const PCIDevice&) = delete;

  bool IsEmptySlot() const { return m_iSlotNumber > 0 && m_bEmpty; }
  bool IsOccupiedSlot() const { return m_iSlotNumber > 0 && !m_bEmpty; }
  bool IsIntegrated() const { return m_iSlotNumber == 0; }
  // The slot's PCI mode code as the agent reports it.
  int32_t GetModeCode() const;
  // A bound 64-bit card in a 32-bit slot.
  bool Is64BitCardIn32BitSlot() const;
  // Appends the record's line of the bus pages.
  void AppendLineText(std::vector<std::string>& lines) const;

  int32_t m_iBusNumber = -1;
  int32_t m_iDeviceNumber = -1;
  int32_t m_iSlotNumber = 0;  // 0: on the system board
  int32_t m_iSlotWidth = 0;
  int32_t m_iColumn8 = 0;
  int32_t m_iSupportedType = 0;
  int32_t m_iCurrentType = 0;
  int32_t m_iColumn11 = 0;
  int32_t m_iSupportedSpeed = 0;  // MHz
  int32_t m_iCurrentSpeed = 0;    // MHz
  std::string m_sName;
  int32_t m_iClassBits = 0;
  bool m_bEmpty = false;
  bool m_bHotPlug = false;
  KZRController* m_pBoundDevice = nullptr;  // not owned
};

class PCIFunction {
 public:
  PCIFunction() = default;
  PCIFunction(int32_t bus, int32_t device, int32_t function)
      : m_iBusNumber(bus), m_iDeviceNumber(device), m_iFunctionNumber(function) {}

  // The class bits (PCIDevice::ClassBits) of the function's PCI class code.
  int32_t GetClassBits() const;

  int32_t m_iBusNumber = 0;
  int32_t m_iDeviceNumber = 0;
  int32_t m_iFunctionNumber = 0;
  int32_t m_iBaseClass = 0;
  int32_t m_iSubClass = 0;
  int32_t m_iProgInterface = 0;
  std::string m_sName;
};

class HotPlugSlot {
 public:
  HotPlugSlot() = default;
  HotPlugSlot(int32_t first, int32_t second) : m_iFirstIndex(first), m_iSecondIndex(second) {}

  int32_t m_iFirstIndex = -1;
  int32_t m_iSecondIndex = -1;  // the slot number
};
