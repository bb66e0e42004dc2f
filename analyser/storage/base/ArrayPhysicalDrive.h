#pragma once
// A physical drive behind an array controller: a hard drive with its place
// in the controller's drive arrays (the array it belongs to, the arrays it
// is an online spare for, its array letter and configured state).
#include <cstdint>
#include <string>
#include <vector>

#include "analyser/storage/base/HardDrive.h"

class KZRPhyArray;

class ArrayPhysicalDrive : public HardDrive {
 public:
  // Configured states.
  static constexpr int32_t kUnassigned = 0;
  static constexpr int32_t kConfigured = 1;
  static constexpr int32_t kSpare = 2;

  ArrayPhysicalDrive();
  ~ArrayPhysicalDrive() override;

  // "Bus n, ID m: name" and the drive's role in brackets.
  std::string GetTreeLabel() override;
  std::vector<std::string> GetConfigDetails() override;
  // The graph list is filled by the array or the controller.
  bool BuildCounterList() override;
  // Rates come from the drive's array; status from the array or controller.
  bool ComputeMetrics() override;
  bool AnalyzePerformance() override;
  std::vector<std::string> GetConfigSQL(const std::string& serverId, const std::string& cfgTime) override;
  std::vector<std::string> GetMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                         const std::string& sampleTime) override;

  bool IsArrayMember() const { return m_pArray != nullptr; }
  bool IsSpare() const { return !m_SpareFor.empty(); }
  KZRPhyArray* GetArray() const { return m_pArray; }
  void SetArray(KZRPhyArray* array) { m_pArray = array; }
  // Records an array the drive is a spare for (null is ignored); the drive
  // becomes a spare.
  void AddSpareFor(KZRPhyArray* array);
  const std::vector<KZRPhyArray*>& GetSpareFor() const { return m_SpareFor; }
  // The membership sentence of the drive's page.
  std::string AppendArrayMembershipText() const;

  int32_t GetAgentConfigValue() const { return m_iAgentConfigValue; }
  void SetAgentConfigValue(int32_t value) { m_iAgentConfigValue = value; }
  int32_t GetConfiguredState() const { return m_iConfiguredState; }
  void SetConfiguredState(int32_t state) { m_iConfiguredState = state; }
  char GetArrayLetter() const { return m_cArrayLetter; }
  void SetArrayLetter(char letter) { m_cArrayLetter = letter; }

 protected:
  int32_t m_iAgentConfigValue = 0;
  int32_t m_iConfiguredState = kUnassigned;
  char m_cArrayLetter = '-';
  KZRPhyArray* m_pArray = nullptr;       // not owned
  std::vector<KZRPhyArray*> m_SpareFor;  // not owned
};
