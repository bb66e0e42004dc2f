/*
 * Words one attachment record as lines of text about the box, its port, its drives and its
 * adapter. The methods append to the caller's list and add nothing when the pointer they need is
 * null or, for the two adapter lines, when the kind does not match.
 */
#include "analyser/storage/StorageAttachment.h"

#include "analyser/foundation/KZRController.h"
#include "analyser/foundation/Utilities.h"
#include "analyser/storage/StorageTags.h"
#include "analyser/storage/base/ArrayController.h"

namespace {

std::string Period() { return StorageMsg("SAT_Period", "."); }

}  // namespace

StorageAttachment& StorageAttachment::Clear() {
  // Assigning a fresh record would also reset the kind to 0 and so turn an array controller record
  // into a host bus adapter one. The pointers are dropped without deleting anything, as the record
  // does not own them.
  const int32_t kind = m_iKind;
  *this = StorageAttachment{};
  m_iKind = kind;
  return *this;
}

void StorageAttachment::GetAttachedToPortText(std::vector<std::string>& lines) const {
  if (m_pStorage == nullptr) return;
  lines.push_back(m_pStorage->GetBoxLabel() + StorageMsg("SAT_Is_Attached_Port", " is attached to Port ") +
                  IntToString(m_iPort) + Period());
}

void StorageAttachment::AppendStorageLines(std::vector<std::string>& lines) const {
  if (m_pStorage != nullptr) m_pStorage->AppendLogicalDriveLines(lines);
}

void StorageAttachment::GetAttachedToText(std::vector<std::string>& lines) const {
  // Kind and pointer must both fit, so this method and its host bus adapter twin can be called on
  // the same record and at most one of them adds a line.
  if (m_iKind != kThroughArrayController || m_pArrayCntlr == nullptr) return;
  lines.push_back("Attached to " + m_pArrayCntlr->GetTreeLabel() + Period());
}

void StorageAttachment::GetAttachedToHbaText(std::vector<std::string>& lines) const {
  if (m_iKind != kThroughHostBusAdapter || m_pHostBusAdapter == nullptr) return;
  lines.push_back("Attached to " + m_pHostBusAdapter->GetTreeLabel() + Period());
}
