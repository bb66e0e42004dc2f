#pragma once
// Pages with tag markers: in a .htm, .html or .js page, each marker
// "<%=TagName%>" is replaced by what that tag's handler writes for the
// request; a marker with an unknown name adds nothing.
#include <string>
#include <string_view>
#include <vector>

#include "platform/pexo/ExtensionCalls.h"
#include "platform/pexo/ServerInstance.h"

namespace kzr::pexo {

// Whether a file of this name may hold markers (.htm, .html, .js).
bool HasMarkers(const std::string& fileName);

// The tag of that name (without regard to case) in `tags`; null for none.
const Tag* FindTag(const std::vector<Tag>* tags, std::string_view name);

// Copies `page` into the answer, replacing each marker by what the tag's
// handler writes; unknown names add nothing.
void ExpandMarkers(const std::string& page, const std::vector<Tag>* tags, PexoControlBlock* ecb,
                   RequestContext* context);

}  // namespace kzr::pexo
