#pragma once
// What a request must be before it is answered: a path that stays inside
// its extension's page folder, a Host of this server, and, for a request
// that may change state, an origin of this server's own (or one the
// settings allow).
#include <httplib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/pexo/ServerInstance.h"

namespace kzr::pexo {

// The extension whose prefix begins the path (matched without regard to
// case; the longest such), and in `rest` what follows its prefix; null for
// none.
const Extension* FindExtension(const Config& config, const std::string& path, std::string* rest);

// Splits the part of the URL path after the prefix into components; false
// for any that could leave the page folder or name something else.
bool SplitPath(const std::string& rest, std::vector<std::string>* parts);

// The regular file inside `root` that the components name, each matched
// exactly or else without regard to case; nothing outside `root`, whatever
// links lie inside it.
std::optional<std::filesystem::path> ResolveFile(const std::filesystem::path& root,
                                                 const std::vector<std::string>& parts);

// The origin ("scheme://host:port", lower case) of an Origin or Referer
// value; "" when it names none.
std::string OriginOf(const std::string& url);

// The origins of the setting HttpAllowedOrigins.
std::vector<std::string> AllowedOrigins();

// Whether a request may be answered: refused (403, logged) on a loopback
// server when its Host is not a loopback name, and, when it may change
// state, when its Origin, or without one its Referer, names another origin
// than the one the browser reached, or the browser says it comes from
// another site.
bool AllowedRequest(const Instance& instance, const httplib::Request& req, bool changesState, httplib::Response& res);

}  // namespace kzr::pexo
