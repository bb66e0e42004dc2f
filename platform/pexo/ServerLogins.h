#pragma once
// The server's logins: the password file that the setting HttpPasswordFile
// names, and the check that every request carries the credentials of one
// of its users (Logins.h has the rules).
#include <httplib.h>

#include <memory>

#include "platform/pexo/Logins.h"
#include "platform/pexo/PasswordFile.h"

namespace kzr::pexo {

// The users of the password file that HttpPasswordFile names, in `users`
// (null when the setting is not set); false (told, with the setting and
// where it lives) when the file cannot be read or names no user.
bool LoadPasswordSetting(std::shared_ptr<PasswordFile>* users);

// Every request must carry the credentials of one of `users`, followed as
// the file changes: 401 without them, 429 or 503 while logins wait (with
// Retry-After), and 503 for every request while the file cannot be read.
// The logins, which the server's stop tells to write what their log folds.
std::shared_ptr<Logins> RequireLogins(httplib::Server& server, std::shared_ptr<PasswordFile> users);

}  // namespace kzr::pexo
