#pragma once
// The fault-tolerance level of a logical drive, as the array, Fibre Channel
// and ATA agents report it in their own codes, with its page texts. A plain
// value: copied freely, no virtual operations.
#include <cstdint>
#include <string>

class RaidLevel {
 public:
  enum Level : int32_t {
    kUnknown = 0,
    kRaid0 = 1,
    kRaid1 = 2,
    kRaid01 = 3,
    kRaid4 = 4,
    kRaid5 = 5,
    kTvp = 6,
  };

  RaidLevel() = default;

  void Clear() { m_iLevel = kUnknown; }
  // The array and Fibre Channel agents' fault-tolerance codes.
  void SetFromFaultTolerance(int32_t code) { m_iLevel = LevelOfFaultTolerance(code); }
  // The ATA agent's logical-drive codes.
  void SetFromCode(int32_t code);
  // Whether a re-read fault-tolerance code still gives this level.
  bool MatchesFaultTolerance(int32_t code) const { return m_iLevel == LevelOfFaultTolerance(code); }

  std::string GetDescription() const;
  // As GetDescription, but one striped drive is a single disk and a mirror
  // over other than two drives is shown as striped and mirrored.
  std::string GetDescriptionForDrives(int32_t driveCount) const;

  int32_t GetLevel() const { return m_iLevel; }
  bool Is(int32_t level) const { return m_iLevel == level; }

 private:
  static int32_t LevelOfFaultTolerance(int32_t code);

  int32_t m_iLevel = kUnknown;
};
