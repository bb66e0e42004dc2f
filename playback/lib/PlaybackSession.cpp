#include "playback/lib/PlaybackSession.h"

PlaybackSession::PlaybackSession() { m_Xml.Create(); }

PlaybackSession::~PlaybackSession() = default;

InventoryRecord* PlaybackSession::FindNodeById(const std::string& id) const {
  for (const auto& record : m_Records) {
    if (record->NodeIdRef() == id) return record.get();
  }
  return nullptr;
}

InventoryRecord* PlaybackSession::FindNodeByKey(const std::string& key) const {
  for (const auto& record : m_Records) {
    if (record->KeyRef() == key) return record.get();
  }
  return nullptr;
}
