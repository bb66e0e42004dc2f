#include "analyser/storage/base/SCSIProtocol.h"

namespace {

struct ProtocolRow {
  int32_t code;
  const char* name;
  int32_t rate;
  int32_t order;  // 0: outside the speed order
};

// Code 1 and any code not listed are plain "SCSI" at 5 MB/s, outside the order.
constexpr ProtocolRow kRows[] = {
    {SCSIProtocol::kScsi, "SCSI", 5000000, 1},
    {SCSIProtocol::kFastScsi2, "Fast SCSI-2", 10000000, 2},
    {SCSIProtocol::kFastWideScsi2, "Fast-Wide SCSI-2", 20000000, 3},
    {SCSIProtocol::kUltraScsi3, "Ultra SCSI-3", 20000000, 4},
    {SCSIProtocol::kWideUltraScsi3, "Wide-Ultra SCSI-3", 40000000, 5},
    {SCSIProtocol::kWideUltra2, "Wide Ultra2 SCSI", 80000000, 6},
    {SCSIProtocol::kWideUltra3, "Wide Ultra3 SCSI", 160000000, 7},
    {SCSIProtocol::kWideUltra320, "Wide Ultra320 SCSI", 320000000, 8},
};
constexpr ProtocolRow kOther = {SCSIProtocol::kUnknown, "SCSI", 5000000, 0};

const ProtocolRow& RowOf(int32_t code) {
  for (const ProtocolRow& row : kRows) {
    if (row.code == code) return row;
  }
  return kOther;
}

}  // namespace

void SCSIProtocol::SetCode(int32_t code) {
  m_iCode = code;
  m_iRate = RowOf(code).rate;
}

void SCSIProtocol::SetFromSnmp(int32_t speed, int32_t width) {
  const bool narrow = width == 2;
  switch (speed) {
    case 3:
    case 10000000: SetCode(narrow ? kFastScsi2 : kFastWideScsi2); break;
    case 4:
    case 20000000: SetCode(narrow ? kUltraScsi3 : kWideUltraScsi3); break;
    case 5:
    case 40000000: SetCode(kWideUltra2); break;
    case 6:
    case 80000000: SetCode(kWideUltra3); break;
    case 7:
    case 160000000: SetCode(kWideUltra320); break;
    default: SetCode(kUnknown); break;
  }
}

std::string SCSIProtocol::GetName() const { return RowOf(m_iCode).name; }

int32_t SCSIProtocol::CompareCode(int32_t otherCode) const {
  if (m_iCode == otherCode || m_iCode == kUnknown || otherCode == kUnknown) return 0;
  const int32_t own = RowOf(m_iCode).order;
  if (own == 0) return 0;
  const int32_t other = RowOf(otherCode).order;
  if (other == 0) {
    // Against a code the order does not know, the wide Ultra2 and faster
    // protocols count as faster and the older ones as slower.
    return own >= RowOf(kWideUltra2).order ? 1 : -1;
  }
  return own > other ? 1 : -1;
}
