#pragma once
// The IPv4 addresses an agent reports on its MIB-II interfaces. The network
// subsystem keeps one list with every address of the server; every interface
// record keeps one with its own. A list owns its entries: adding one address
// to two lists makes two entries.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class NetworkInterface;

class IPAddressEntry {
 public:
  IPAddressEntry() = default;
  IPAddressEntry(const std::string& address, uint32_t number, NetworkInterface* networkInterface);

  // Appends the line telling which network connection carries the address.
  void AppendSupportText(std::vector<std::string>& lines) const;

  const std::string& GetAddress() const { return m_sAddress; }
  uint32_t GetAddressNumber() const { return m_uAddress; }
  NetworkInterface* GetInterface() const { return m_pInterface; }

 private:
  std::string m_sAddress;                    // dotted decimal
  uint32_t m_uAddress = 0;                   // first octet highest
  NetworkInterface* m_pInterface = nullptr;  // not owned
};

class IPAddressList {
 public:
  // Sorts to the top of the unsigned order: a list without addresses.
  static constexpr uint32_t kNoAddress = 0xFFFFFFFFu;

  IPAddressList() = default;
  IPAddressList(const IPAddressList&) = delete;
  IPAddressList& operator=(const IPAddressList&) = delete;

  // Appends a new entry; duplicates are kept.
  void Add(const std::string& address, uint32_t number, NetworkInterface* networkInterface);
  // Ascending by address number, compared unsigned.
  void Sort();
  uint32_t GetFirstAddressNumber() const;
  // The first address, or the tagged "None!" text.
  std::string GetFirstText() const;
  // "No IP", the only address, or "multiple IP" (tagged).
  std::string GetSummaryText() const;
  void AppendTexts(std::vector<std::string>& lines) const;
  void Clear();

  int32_t Count() const { return static_cast<int32_t>(m_Entries.size()); }
  bool IsEmpty() const { return m_Entries.empty(); }
  // nullptr when the index is out of range.
  const IPAddressEntry* At(int32_t index) const;

 private:
  std::vector<std::unique_ptr<IPAddressEntry>> m_Entries;
};
