#pragma once
// The width and clock at which a PCI bus, a slot or an expansion card runs or
// can run, kept as one mode code. The catalogue tables store the code itself,
// so the code values are a stored format. Width and clock always follow the
// code; nothing sets them on their own.
#include <cstdint>
#include <string>

class PCIBusMode {
 public:
  // Mode codes (bit values). A code is known when it has a bit in kKnownMask.
  enum Code : int32_t {
    kUnknown = 1,           // not known
    kPciXUnknownClock = 2,  // PCI-X at an unknown clock
    kSetByHostBus = 4,      // the card runs at whatever its bus runs
    kPci32At33 = 16,        // the default
    kPci64At33 = 32,
    kPci64At66 = 64,
    kPciX50 = 256,
    kPciX66 = 512,
    kPciX100 = 1024,
    kPciX133 = 2048,
  };
  static constexpr int32_t kKnownMask = 0xFF0;

  PCIBusMode();                       // code 16
  explicit PCIBusMode(int32_t code);  // taken as given, no range test

  // A code below 1 or above 2048 becomes 16; any other code is kept.
  PCIBusMode& SetMode(int32_t code);
  void SetModeCode(int32_t code);
  void UpdateClockAndWidth();

  // Lowers this (bus) mode to what the bus and the card can both do; returns
  // the resulting code. Never faster than the bus's code.
  int32_t Negotiate(const PCIBusMode& card);
  // Operating mode of a card on the system board or in a slot of unknown
  // width, from the bus's operating mode.
  int32_t AdoptBusMode(const PCIBusMode& busOperating);
  // Operating mode of a card in a slot of the given width in bits (32 or 64).
  int32_t AdoptBusModeForSlot(const PCIBusMode& busOperating, int32_t slotWidthBits);

  std::string GetLongDescription() const;
  std::string GetShortDescription() const;

  // The share of the bus capacity (width x clock bytes per second) that the
  // byte rate takes, in percent.
  double UtilizationPercent(double bytesPerSec) const;
  bool Is64Bit() const;
  bool IsKnown() const { return (m_iModeCode & kKnownMask) != 0; }

  int32_t GetModeCode() const { return m_iModeCode; }
  int32_t GetWidth() const { return m_iWidth; }
  int32_t GetClock() const { return m_iClock; }

  friend bool operator==(const PCIBusMode&, const PCIBusMode&) = default;

 private:
  int32_t m_iModeCode;
  int32_t m_iWidth;  // bytes
  int32_t m_iClock;  // Hz
};
