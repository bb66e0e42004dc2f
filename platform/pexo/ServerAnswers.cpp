#include "platform/pexo/ServerAnswers.h"

#include <cerrno>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "platform/pexo/ExtensionCalls.h"
#include "platform/pexo/FileAnswers.h"
#include "platform/pexo/HttpText.h"
#include "platform/pexo/MarkerPages.h"
#include "platform/pexo/RequestChecks.h"
#include "platform/pexo/ServerSettings.h"
#include "platform/pexo/ServingRequest.h"

namespace fs = std::filesystem;

namespace kzr::pexo {
namespace {

// What the answers' Keep-Alive header says: the gate closes a connection
// that has sent nothing of its next request for 10 s, and after its 100th.
constexpr time_t kKeepAliveSec = 10;

// The instance whose request the current thread is serving, if any.
thread_local const Instance* t_servingInstance = nullptr;

// Whether an error answer may have left part of its request unread: a head
// that did not parse (400, 414), a body not taken or not wholly taken (413,
// or a refusal given before the body was read). The connection then closes
// after the answer, so that the rest is never read as a request of its own.
// A refusal of a whole request that has no body (401, 403, 404, 429), and
// a range past the end of a file (416), keeps it.
bool EndsConnection(const httplib::Request& req, const httplib::Response& res) {
  if (res.status < 400) return false;
  const std::string length = req.get_header_value("Content-Length");
  const bool bodiless = !req.has_header("Transfer-Encoding") && (length.empty() || length == "0");
  switch (res.status) {
    case 401:
    case 403:
    case 404:
    case 416:
    case 429: return !bodiless;
    default: return true;
  }
}

// Whether `path` is the address of the home page's folder ("/KZR", "/KZR/",
// the prefix in any case) or the server's root ("/"): addresses that name
// no file, which a person types or a start line names.
bool IsHomeFolder(const std::string& homePage, const std::string& path) {
  if (homePage.empty()) return false;
  if (path == "/") return true;
  std::string_view folder = std::string_view(homePage).substr(0, homePage.rfind('/'));
  std::string_view asked = path;
  if (!asked.empty() && asked.back() == '/') asked.remove_suffix(1);
  return !folder.empty() && SameNoCase(asked, folder);
}

void Answer(Instance* instance, const httplib::Request& req, httplib::Response& res, const std::string& body) {
  t_servingInstance = instance;
  struct Reset {
    ~Reset() { t_servingInstance = nullptr; }
  } reset;

  std::shared_ptr<const Config> config = instance->Snapshot();
  if (req.method != "POST" && IsHomeFolder(config->homePage, req.path)) {
    if (!AllowedRequest(*instance, req, false, res)) return;
    res.status = 302;
    res.set_header("Location", config->homePage);
    res.set_content("302 Found: " + config->homePage, "text/plain");
    return;
  }
  std::string rest;
  const Extension* ext = FindExtension(*config, req.path, &rest);
  if (ext == nullptr) {
    res.status = 404;
    return;
  }
  std::vector<std::string> parts;
  if (!SplitPath(rest, &parts)) {
    res.status = 400;
    return;
  }
  auto tagsIt = config->tags.find(LowerCase(ext->prefix));
  const std::vector<Tag>* tags = tagsIt != config->tags.end() ? &tagsIt->second : nullptr;

  const std::optional<fs::path> file = ResolveFile(ext->pageFolder, parts);
  const Tag* action = nullptr;
  if (!file && !parts.empty()) {
    std::string last = parts.back();
    const size_t dot = last.rfind('.');
    if (dot != std::string::npos && dot > 0) last.erase(dot);
    action = FindTag(tags, last);
  }
  std::string page;
  std::unique_ptr<FileAnswer> large;
  errno = 0;
  if (file && !ReadPage(*file, &page, &large)) {
    // Out of descriptors or memory for a moment: a whole answer that says
    // so, before any byte of the file.
    const bool shortage = errno == EMFILE || errno == ENFILE || errno == ENOMEM;
    res.status = shortage ? 503 : 500;
    if (shortage) res.set_header("Retry-After", "1");
    return;
  }
  if (!file && action == nullptr) {
    res.status = 404;
    return;
  }
  // Posts were checked before their body was read.
  if (req.method != "POST" && !AllowedRequest(*instance, req, action != nullptr, res)) return;

  const size_t queryAt = req.target.find('?');
  const std::string query = queryAt == std::string::npos ? "" : req.target.substr(queryAt + 1);
  RequestContext context;
  LiveRequest live(&context);
  PexoControlBlock ecb{};
  ecb.ConnID = live.Id();
  ecb.lpszMethod = req.method.c_str();
  ecb.lpszQueryString = query.c_str();
  ecb.lpszPathInfo = req.path.c_str();
  ecb.cbTotalBytes = static_cast<uint32_t>(body.size());
  ecb.lpbData = body.c_str();
  ecb.ServerSupportFunction = &ServerSupport;

  if (ext->proc != nullptr) ext->proc(&ecb);

  std::string contentType;
  // Whether the answer is the file's bytes as they stand.
  bool whole = false;
  if (file) {
    contentType = ContentTypeFor(file->filename().string());
    // A page without a marker is its file as it stands (a script of some
    // ten KiB is not copied on every request).
    if (large) {
      // Written from the file (AnswerFromFile).
    } else if (HasMarkers(file->filename().string()) && page.find("<%=") != std::string::npos) {
      context.answer.reserve(page.size());
      ExpandMarkers(page, tags, &ecb, &context);
    } else {
      context.answer = std::move(page);
      whole = true;
    }
  } else {
    action->handler(&ecb, &Write);
  }
  for (const auto& [name, value] : context.headers) {
    if (SameNoCase(name, "Content-Type")) {
      // An action's answer is data for the pages' reader: never a type that
      // a browser would render as a page.
      if (file) contentType = value;
    } else if (!SameNoCase(name, "Content-Length") && !SameNoCase(name, "Connection") &&
               !SameNoCase(name, "Transfer-Encoding")) {
      res.set_header(name, value);
    }
  }
  if (!file) contentType = "text/plain; charset=utf-8";
  res.status = 200;
  res.set_header("Content-Type", contentType);
  if (large) {
    AnswerFromFile(req, res, std::move(large));
    return;
  }
  res.body = std::move(context.answer);
  ShapeAnswer(req, res, contentType, whole);
}

// Reads a posted body into `body`, within the size bound. Multipart bodies
// are read and dropped: the pages post plain forms.
bool ReadBody(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader,
              std::string* body) {
  bool tooLarge = false;
  bool ok;
  if (req.is_multipart_form_data()) {
    size_t seen = 0;
    ok = reader([](const httplib::MultipartFormData&) { return true; },
                [&](const char*, size_t n) {
                  seen += n;
                  tooLarge = seen > kPexoMaxBodyBytes;
                  return !tooLarge;
                });
    if (ok) {
      res.status = 415;
      return false;
    }
  } else {
    ok = reader([&](const char* data, size_t n) {
      if (body->size() + n > kPexoMaxBodyBytes) {
        tooLarge = true;
        return false;
      }
      body->append(data, n);
      return true;
    });
  }
  if (!ok) {
    if (tooLarge) res.status = 413;
    else if (res.status < 400) res.status = 400;
    return false;
  }
  return true;
}

std::string StatusText(int status) {
  switch (status) {
    case 400: return "400 Bad Request";
    case 403: return "403 Forbidden";
    case 404: return "404 Not Found";
    case 413: return "413 Payload Too Large";
    case 414: return "414 URI Too Long";
    case 429: return "429 Too Many Requests";
    case 415: return "415 Unsupported Media Type";
    case 416: return "416 Range Not Satisfiable";
    case 500: return "500 Internal Server Error";
    case 503: return "503 Service Unavailable";
    default: return std::to_string(status);
  }
}

}  // namespace

bool AnsweringFor(const Instance* instance) { return t_servingInstance == instance; }

void InstallAnswers(Instance& instance) {
  httplib::Server& server = *instance.server;
  server.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                              {"X-Frame-Options", "SAMEORIGIN"},
                              {"Content-Security-Policy", "frame-ancestors 'self'"}});
  instance.allowedOrigins = AllowedOrigins();
  server.set_payload_max_length(kPexoMaxBodyBytes);
  server.set_keep_alive_timeout(kKeepAliveSec);
  server.set_keep_alive_max_count(GateLimits().requestsPerConnection);
  server.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unknown exception";
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    // A line of the server's, not why a start failed: the path is the
    // client's, and so may be what the handler made of it.
    ServerLine("request " + ShownRequestValue(req.path) + " failed: " + ShownRequestValue(what));
    res.status = 500;
    res.set_content("Internal Server Error", "text/plain");
  });
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) {
      // An error's text, whatever the answer meant to carry.
      res.headers.erase("Content-Type");
      res.set_content(StatusText(res.status), "text/plain");
    }
  });
  server.set_post_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (!EndsConnection(req, res)) return;
    t_closeAfterAnswer = true;
    res.headers.erase("Keep-Alive");
    res.headers.erase("Connection");
    res.set_header("Connection", "close");
  });
  Instance* raw = &instance;
  server.Get(".*",
             [raw](const httplib::Request& req, httplib::Response& res) { Answer(raw, req, res, std::string()); });
  server.Post(".*", [raw](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    if (!AllowedRequest(*raw, req, true, res)) return;
    std::string body;
    if (ReadBody(req, res, reader, &body)) Answer(raw, req, res, body);
  });
}

}  // namespace kzr::pexo
