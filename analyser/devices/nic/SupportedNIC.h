#pragma once
// The supported-NIC look-up: the model number parsed out of a PCI device's
// description and the card's row of the Supported_NICs catalogue.
#include <cstdint>
#include <string>

#include "analyser/foundation/PCIBusMode.h"

class SupportedNIC {
 public:
  static constexpr int32_t kGigabitMbit = 1000;

  SupportedNIC() = default;

  // The number after " KD" in a description that begins with one of the
  // maker prefixes ("Orvan ", "Telvar "); 0 when there is none.
  static int32_t ParseModelNumber(const std::string& description);
  // False (record untouched) when the description holds no model number;
  // otherwise fills the record from the catalogue row, when there is one,
  // and answers true either way.
  bool Lookup(const std::string& description);

  const std::string& GetModelId() const { return m_sModelId; }
  const std::string& GetModelName() const { return m_sModelName; }
  int32_t GetEmbedded() const { return m_iEmbedded; }
  int32_t GetMultiPort() const { return m_iMultiPort; }
  int32_t GetBaseCard() const { return m_iBaseCard; }
  int32_t GetDaughterCard() const { return m_iDaughterCard; }
  int32_t GetSupportedMbit() const { return m_iSupportedMbit; }
  const PCIBusMode& GetSupportedPci() const { return m_SupportedPci; }

  // For records that do not come from the catalogue (tests, stand-ins).
  void SetCatalogueRow(const std::string& modelId, const std::string& modelName, int32_t embedded, int32_t multiPort,
                       int32_t baseCard, int32_t daughterCard, int32_t supportedMbit, int32_t supportedPci);

 private:
  std::string m_sModelId;
  std::string m_sModelName;
  int32_t m_iEmbedded = 0;
  int32_t m_iMultiPort = 0;
  int32_t m_iBaseCard = 0;
  int32_t m_iDaughterCard = 0;
  int32_t m_iSupportedMbit = 0;
  PCIBusMode m_SupportedPci;
};
