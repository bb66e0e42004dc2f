#pragma once
// The record of one memory socket of a monitored server, one per row of the
// agent's memory module table: board, socket, size and type. Not a tree node.
#include <cstdint>
#include <string>

class MemoryModule {
 public:
  MemoryModule() = default;

  void SetBoard(uint16_t board) { m_wBoard = board; }
  void SetModuleId(uint16_t module) { m_wModuleId = module; }
  // Megabytes; 0 for an empty socket. Wider than the socket numbers: modules
  // of 64 GB and more must not read as empty.
  void SetSizeMB(uint32_t mb) { m_uSizeMB = mb; }
  // Stores the agent's type code and the text that the pages show for it.
  void SetType(uint16_t code);

  uint16_t GetBoard() const { return m_wBoard; }
  uint16_t GetModuleId() const { return m_wModuleId; }
  uint32_t GetSizeMB() const { return m_uSizeMB; }
  int32_t GetTypeCode() const { return m_iTypeCode; }
  std::string GetTypeText() const { return m_sTypeText; }

 private:
  uint16_t m_wBoard = 0;
  uint16_t m_wModuleId = 0;
  std::string m_sTypeText;
  int32_t m_iTypeCode = 0;
  uint32_t m_uSizeMB = 0;
};
