#pragma once
// One Windows logical disk (file system) as the agent's host-OS table
// reports it at discovery. A plain record: no virtual operations.
#include <cstdint>
#include <string>

class FileSystem {
 public:
  int32_t GetIndex() const { return m_iIndex; }
  void SetIndex(int32_t index) { m_iIndex = index; }
  const std::string& GetDescription() const { return m_sDescription; }
  void SetDescription(const std::string& description) { m_sDescription = description; }
  int32_t GetTotalMB() const { return m_iTotalMB; }
  void SetTotalMB(int32_t mb) { m_iTotalMB = mb; }
  int32_t GetUsedMB() const { return m_iUsedMB; }
  void SetUsedMB(int32_t mb) { m_iUsedMB = mb; }
  int32_t GetTotalAllocUnits() const { return m_iTotalAllocUnits; }
  void SetTotalAllocUnits(int32_t units) { m_iTotalAllocUnits = units; }
  int32_t GetUsedAllocUnits() const { return m_iUsedAllocUnits; }
  void SetUsedAllocUnits(int32_t units) { m_iUsedAllocUnits = units; }

  // Used space in whole percent, rounded up; 0 for a disk of 0 MB.
  int32_t GetPercentUsed() const;
  // The disk's line of the storage page: its bold name, and its used space
  // when it has a size.
  std::string GetDetailText() const;

 private:
  int32_t m_iIndex = 0;
  std::string m_sDescription;
  int32_t m_iTotalMB = 0;
  int32_t m_iUsedMB = 0;
  int32_t m_iTotalAllocUnits = 0;
  int32_t m_iUsedAllocUnits = 0;
};
