/*
 * Expands the markers of a page in one pass from left to right, the plain text and the handlers'
 * calls taking turns in the page's order. What a handler writes is not scanned for markers here.
 */
#include "platform/pexo/MarkerPages.h"

#include "platform/pexo/HttpText.h"

namespace kzr::pexo {

bool HasMarkers(const std::string& fileName) {
  const size_t dot = fileName.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string_view ext = std::string_view(fileName).substr(dot + 1);
  return SameNoCase(ext, "htm") || SameNoCase(ext, "html") || SameNoCase(ext, "js");
}

const Tag* FindTag(const std::vector<Tag>* tags, std::string_view name) {
  if (tags == nullptr) return nullptr;
  for (const Tag& tag : *tags) {
    if (SameNoCase(tag.name, name)) return &tag;
  }
  return nullptr;
}

void ExpandMarkers(const std::string& page, const std::vector<Tag>* tags, PexoControlBlock* ecb,
                   RequestContext* context) {
  size_t pos = 0;
  while (pos < page.size()) {
    const size_t open = page.find("<%=", pos);
    if (open == std::string::npos) break;
    const size_t close = page.find("%>", open + 3);
    // An opening without its end stops the scan with pos still before it, so the text from there
    // on, "<%=" included, is copied as it stands by the last append.
    if (close == std::string::npos) break;
    // The text before the marker goes in first, so that it precedes what the handler writes.
    context->answer.append(page, pos, open - pos);
    const std::string_view name = Trimmed(std::string_view(page).substr(open + 3, close - open - 3));
    if (const Tag* tag = FindTag(tags, name)) tag->handler(ecb, &Write);
    pos = close + 2;
  }
  context->answer.append(page, pos, std::string::npos);
}

}  // namespace kzr::pexo
