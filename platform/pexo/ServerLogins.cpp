/*
 * Turns the password file setting into a check that runs before the library routes a request. The
 * loaded users go to a handler on the server, which lets a request through or answers it on the
 * spot. That handler and the caller share one Logins object.
 */
#include "platform/pexo/ServerLogins.h"

#include <string>
#include <utility>

#include "platform/pexo/ServerSettings.h"

namespace kzr::pexo {

bool LoadPasswordSetting(std::shared_ptr<PasswordFile>* users) {
  // Cleared first, so that the caller holds null, not earlier users, after a failed load or with
  // no file set.
  users->reset();
  const std::string passwordFile = Setting("HttpPasswordFile");
  if (passwordFile.empty()) return true;
  auto loaded = std::make_shared<PasswordFile>();
  std::string why;
  if (!loaded->Load(passwordFile, &why)) {
    RefuseSetting(why, "the password file is", {"HttpPasswordFile"}, "no logins");
    return false;
  }
  *users = std::move(loaded);
  return true;
}

std::shared_ptr<Logins> RequireLogins(httplib::Server& server, std::shared_ptr<PasswordFile> users) {
  auto logins = std::make_shared<Logins>(std::move(users), &ServerLog);
  // The captured pointer keeps the logins alive as long as the handler is installed.
  server.set_pre_routing_handler([logins](const httplib::Request& req, httplib::Response& res) {
    const Logins::Answer answer = logins->Check(req.remote_addr, req.get_header_value("Authorization"));
    switch (answer.verdict) {
      // Unhandled sends the request on to the routes; Handled ends it with the answer set here.
      case Logins::Verdict::kIn: return httplib::Server::HandlerResponse::Unhandled;
      case Logins::Verdict::kWait:
      case Logins::Verdict::kBusy:
        res.status = 429;
        res.set_header("Retry-After", std::to_string(answer.retryAfter.count()));
        res.set_content("429 Too Many Requests", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
      case Logins::Verdict::kFull:
      case Logins::Verdict::kNoFile:
        // Every password hash the server runs at once is taken, or the
        // password file cannot be read: not the client's fault.
        res.status = 503;
        res.set_header("Retry-After", std::to_string(answer.retryAfter.count()));
        res.set_content("503 Service Unavailable", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
      case Logins::Verdict::kNone:
      // Both verdicts leave the switch for the 401 below, whose WWW-Authenticate header makes a
      // browser ask for a login.
      case Logins::Verdict::kWrong: break;
    }
    res.status = 401;
    res.set_header("WWW-Authenticate", "Basic realm=\"Performance Analyzer\", charset=\"UTF-8\"");
    res.set_content("401 Unauthorized", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  return logins;
}

}  // namespace kzr::pexo
