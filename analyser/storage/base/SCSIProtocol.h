#pragma once
// A SCSI transfer protocol: the agents' code, its nominal bus rate in bytes
// per second and its place in the speed order. A plain value: copied freely,
// no virtual operations.
#include <cstdint>
#include <string>

class SCSIProtocol {
 public:
  enum Code : int32_t {
    kUnknown = 1,
    kScsi = 22,
    kFastScsi2 = 32,
    kFastWideScsi2 = 33,
    kUltraScsi3 = 42,
    kWideUltraScsi3 = 43,
    kWideUltra2 = 53,
    kWideUltra3 = 63,
    kWideUltra320 = 73,
  };

  SCSIProtocol() : SCSIProtocol(kFastScsi2) {}
  explicit SCSIProtocol(int32_t code) { SetCode(code); }

  // Sets the code and, with it, its rate.
  void SetCode(int32_t code);
  // From a drive's agent values: the speed (an ordinal 3-7 or the rate in
  // bytes/s) and the width (2 is narrow; it matters only below speed 5).
  void SetFromSnmp(int32_t speed, int32_t width);

  std::string GetName() const;
  // value as a percentage of the nominal rate.
  double PercentOfRate(double value) const { return value / static_cast<double>(m_iRate) * 100.0; }
  // 1 when this protocol is faster than the other, -1 when slower, 0 when
  // equal or when either is unknown (code 1) or this one is out of order.
  int32_t CompareCode(int32_t otherCode) const;
  int32_t Compare(const SCSIProtocol& other) const { return CompareCode(other.m_iCode); }
  bool Is(int32_t code) const { return m_iCode == code; }

  int32_t GetCode() const { return m_iCode; }
  int32_t GetRate() const { return m_iRate; }

 private:
  int32_t m_iCode = kFastScsi2;
  int32_t m_iRate = 10000000;
};
