/*
 * Turns a PCI device's description into a catalogue record: the model number is parsed from the
 * text, rebuilt into a key and used to select the card's row. Lookup's answer tells whether a
 * model number was found, not whether the catalogue knows it.
 */
#include "analyser/devices/nic/SupportedNIC.h"

#include <limits>

#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/RecordSet.h"
#include "analyser/foundation/Utilities.h"

namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Reads a signed decimal number as the C library does (leading blanks, one
// sign, digits up to the first other character), saturating at 32 bits.
int32_t ReadDecimal(const std::string& text, size_t pos) {
  while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r'))) {
    ++pos;
  }
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  int64_t value = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    value = value * 10 + (text[pos] - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the digit run is;
    // 99999999999 ends as 2147483647.
    if (value > std::numeric_limits<int32_t>::max()) {
      value = std::numeric_limits<int32_t>::max();
      break;
    }
  }
  return static_cast<int32_t>(negative ? -value : value);
}

}  // namespace

int32_t SupportedNIC::ParseModelNumber(const std::string& description) {
  if (!StartsWith(description, "Orvan ") && !StartsWith(description, "Telvar ")) return 0;
  const size_t at = description.find(" KD");
  // The blank and "KD" take three characters, so at least four more must follow: "Telvar KD12"
  // gives 0, while "Orvan KD7781 Dual" gives 7781.
  if (at == std::string::npos || description.size() - at < 7) return 0;
  return ReadDecimal(description, at + 3);
}

bool SupportedNIC::Lookup(const std::string& description) {
  const int32_t number = ParseModelNumber(description);
  // Zero stands for no number, and a minus sign after "KD" would give a negative one; neither
  // reaches the query.
  if (number <= 0) return false;
  // The key is the prefix and the digits of a positive number, nothing else.
  const std::string key = "KD" + IntToString(number);
  KZRDatabase db;
  RecordSet rs;
  const int32_t rows =
      db.OpenAndGetRecordSet("SELECT Model_Name, Embedded, Multi_Port, Base_Card, Daughter_Card, Supported_Mbit, "
                             "Supported_PCI FROM Supported_NICs WHERE Model_Id ='" +
                                 key + "'",
                             rs, false);
  // With no row, or more than one, the fields keep what they held before, so a reused record still
  // shows its earlier card. Digits are normalised by the key: "KD0012" is looked up as KD12.
  if (rows == 1) {
    m_sModelId = key;
    m_sModelName = rs.GetFieldString("Model_Name");
    m_iEmbedded = rs.GetFieldInt("Embedded");
    m_iMultiPort = rs.GetFieldInt("Multi_Port");
    m_iBaseCard = rs.GetFieldInt("Base_Card");
    m_iDaughterCard = rs.GetFieldInt("Daughter_Card");
    m_iSupportedMbit = rs.GetFieldInt("Supported_Mbit");
    m_SupportedPci.SetModeCode(rs.GetFieldInt("Supported_PCI"));
    db.CloseConnection();
  }
  return true;
}

void SupportedNIC::SetCatalogueRow(const std::string& modelId, const std::string& modelName, int32_t embedded,
                                   int32_t multiPort, int32_t baseCard, int32_t daughterCard, int32_t supportedMbit,
                                   int32_t supportedPci) {
  m_sModelId = modelId;
  m_sModelName = modelName;
  m_iEmbedded = embedded;
  m_iMultiPort = multiPort;
  m_iBaseCard = baseCard;
  m_iDaughterCard = daughterCard;
  m_iSupportedMbit = supportedMbit;
  m_SupportedPci.SetModeCode(supportedPci);
}
