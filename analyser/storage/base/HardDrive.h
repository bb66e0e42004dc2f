#pragma once
// Base of the physical drives behind array and SCSI controllers: what the
// agents report of a drive (bus, SCSI id, status, capacity, speed and width,
// model number, Windows disk name), its identification in the drive
// catalogue, and what follows from those: display names, the current SCSI
// protocol, the reduced-speed test and the bus utilisation.
//
// The family's discovery fills the fields and calls SetProtocolFromSnmp and
// LookupModel; the controller owns the drive, its bus and array only refer
// to it.
#include <cstdint>
#include <string>
#include <vector>

#include "analyser/foundation/Device.h"
#include "analyser/storage/base/HddPart.h"
#include "analyser/storage/base/SCSIProtocol.h"
#include "analyser/foundation/SnmpSession.h"

class SCSIBus;

class HardDrive : public Device {
 public:
  // Agent drive status codes.
  static constexpr int32_t kStatusOk = 2;
  static constexpr int32_t kStatusFailed = 3;
  static constexpr int32_t kStatusPredictiveFailure = 4;

  HardDrive();
  ~HardDrive() override;

  // "Bus n, ID m: model"; the concrete drives give labels of their own.
  std::string GetTreeLabel() override;
  // Performance can be known only for a drive in status 2 or 4.
  bool SetPerformanceKnown(bool known) override;

  // Identifies the model in the drive catalogue by the last word of the
  // agent's model text and sets the drive's names.
  void LookupModel(const std::string& modelText);

  std::string GetModelNumber() const { return m_sModelNumber; }
  bool IsIdentified() const { return m_bIdentified; }
  // The catalogue's model name, else the long name.
  std::string GetModelName() const;
  // The short name; for a drive not identified the names are refreshed
  // from the capacity, protocol and status first.
  std::string GetDisplayName();
  std::string GetPartNumber() const;
  // The catalogue's protocol, else the default protocol (code 32).
  SCSIProtocol GetSupportedProtocol() const;
  void SetProtocolFromSnmp(int32_t speed, int32_t width);
  SCSIProtocol GetProtocol() const { return m_Protocol; }
  // Identified, and running slower than the model supports.
  bool IsAtReducedSpeed() const;
  bool IsFailed() const { return m_iStatus == kStatusFailed; }
  // Bytes/sec as a percentage of the current protocol's rate.
  double GetUtilizationPct() const { return m_Protocol.PercentOfRate(m_dBytesPerSec); }
  void SetAgentValue(int32_t value) { m_iAgentValue = value; }

  const std::string& GetLongName() const { return m_sLongName; }
  const std::string& GetShortName() const { return m_sShortName; }
  const HddPart& GetPart() const { return m_Part; }
  int32_t GetCapacityMb() const { return m_iCapacityMb; }
  void SetCapacityMb(int32_t mb) { m_iCapacityMb = mb; }
  int32_t GetRpm() const { return m_iRpm; }
  int32_t GetCntlrIndex() const { return m_iCntlrIndex; }
  void SetCntlrIndex(int32_t index) { m_iCntlrIndex = index; }
  int32_t GetDriveIndex() const { return m_iDriveIndex; }
  void SetDriveIndex(int32_t index) { m_iDriveIndex = index; }
  int32_t GetScsiId() const { return m_iScsiId; }
  void SetScsiId(int32_t id) { m_iScsiId = id; }
  int32_t GetBusNumber() const { return m_iBusNumber; }
  void SetBusNumber(int32_t bus) { m_iBusNumber = bus; }
  int32_t GetAgentValue() const { return m_iAgentValue; }
  int32_t GetDriveStatus() const { return m_iStatus; }
  void SetDriveStatus(int32_t status) { m_iStatus = status; }
  const std::string& GetStatusOid() const { return m_sStatusOid.GetText(); }
  void SetStatusOid(const std::string& oid) { m_sStatusOid = oid; }
  int32_t GetSpeedCode() const { return m_iSpeedCode; }
  int32_t GetWidthCode() const { return m_iWidthCode; }
  double GetTransfersPerSec() const { return m_dTransfersPerSec; }
  void SetTransfersPerSec(double value) { m_dTransfersPerSec = value; }
  double GetBytesPerSec() const { return m_dBytesPerSec; }
  void SetBytesPerSec(double value) { m_dBytesPerSec = value; }
  const std::string& GetWindowsDiskName() const { return m_sWindowsDiskName; }
  void SetWindowsDiskName(const std::string& name) { m_sWindowsDiskName = name; }
  SCSIBus* GetBus() const { return m_pBus; }
  // The drive shows counters that its array or controller holds.
  void AddGraphMetric(Metric* metric) { m_GraphMetrics.push_back(metric); }
  void SetBus(SCSIBus* bus) { m_pBus = bus; }

 protected:
  // Names of a failed drive.
  void SetFailedNames();

  int32_t m_iCapacityMb = 0;
  int32_t m_iRpm = 0;
  std::string m_sModelNumber;
  std::string m_sLongName;
  std::string m_sShortName;
  HddPart m_Part;
  bool m_bIdentified = false;
  int32_t m_iCntlrIndex = -1;
  int32_t m_iDriveIndex = -1;
  int32_t m_iScsiId = -1;
  int32_t m_iBusNumber = -1;
  int32_t m_iAgentValue = -1;
  int32_t m_iStatus = -1;
  SnmpRequestOid m_sStatusOid;
  int32_t m_iSpeedCode = -1;
  int32_t m_iWidthCode = -1;
  SCSIProtocol m_Protocol{SCSIProtocol::kUnknown};
  double m_dTransfersPerSec = 0;
  double m_dBytesPerSec = 0;
  std::string m_sWindowsDiskName;
  SCSIBus* m_pBus = nullptr;  // not owned
};
