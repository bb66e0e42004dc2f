#pragma once
// One row of the drive catalogue with the display texts built from it. A
// plain record: copied freely, no virtual operations.
#include <cstdint>
#include <string>

#include "analyser/storage/base/SCSIProtocol.h"

class HddPart {
 public:
  // The empty record: no part number, unknown protocol (code 1).
  HddPart() = default;
  // Builds the record and its texts from a catalogue row; an empty part
  // number becomes the tagged "Unknown".
  HddPart(const std::string& partNumber, int32_t driveMb, int32_t plugType, int32_t supportedScsi, int32_t rpm,
          const std::string& modelName);

  const std::string& GetPartNumber() const { return m_sPartNumber; }
  int32_t GetCapacityMb() const { return m_iCapacityMb; }
  int32_t GetPlugType() const { return m_iPlugType; }
  SCSIProtocol GetProtocol() const { return m_Protocol; }
  int32_t GetRpm() const { return m_iRpm; }
  const std::string& GetShortText() const { return m_sShortText; }
  const std::string& GetLongText() const { return m_sLongText; }
  const std::string& GetModelName() const { return m_sModelName; }

  // The tagged "Unknown" part number.
  static std::string UnknownPartText();

 private:
  std::string m_sPartNumber;
  int32_t m_iCapacityMb = 0;
  int32_t m_iPlugType = 0;
  SCSIProtocol m_Protocol{SCSIProtocol::kUnknown};
  int32_t m_iRpm = 0;
  std::string m_sShortText;
  std::string m_sLongText;
  std::string m_sModelName;
};
