#include "platform/pexo/PexoServer.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/pexo/AnswerCoding.h"
#include "platform/pexo/BasicAuth.h"
#include "platform/pexo/ByteRanges.h"
#include "platform/pexo/GateTls.h"
#include "platform/pexo/OpenFileLimit.h"
#include "platform/pexo/RequestGate.h"
#include "platform/registry/Registry.h"

namespace fs = std::filesystem;

namespace kzr::pexo {
namespace {

constexpr const char* kSettingsKey = "software\\Orvan\\Brenmar Performance Analyzer";

// What the answers' Keep-Alive header says: the gate closes a connection
// that has sent nothing of its next request for 10 s, and after its 100th.
constexpr time_t kKeepAliveSec = 10;

// ---------------------------------------------------------------- text helpers

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool EqualNoCase(const std::string& a, const std::string& b) { return a.size() == b.size() && Lower(a) == Lower(b); }

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  const size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// The items of a list setting, separated by blanks or commas.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  std::string item;
  for (char c : text + ",") {
    if (c == ',' || c == ' ' || c == '\t') {
      if (!item.empty()) items.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  return items;
}

std::string Setting(const char* name) {
  std::optional<std::string> v = kzr::registry::ReadValue(kzr::registry::kLocalMachine, kSettingsKey, name);
  return v ? Trim(*v) : std::string();
}

// Where the server's own log lines go (refused requests, failed logins).
std::atomic<PexoLogSink> g_logSink{nullptr};

void ServerLog(const std::string& line) {
  if (PexoLogSink sink = g_logSink.load()) sink(line);
}

// Copies a fixed-size text field, stopping at its NUL or at its end.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

std::string ContentTypeFor(const std::string& path) {
  const size_t dot = path.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : Lower(path.substr(dot + 1));
  static const std::map<std::string, std::string> kTypes = {
      {"htm", "text/html"},  {"html", "text/html"},   {"js", "application/javascript"},
      {"css", "text/css"},   {"gif", "image/gif"},    {"png", "image/png"},
      {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"},  {"txt", "text/plain"},
      {"xml", "text/xml"},   {"ico", "image/x-icon"}, {"svg", "image/svg+xml"},
  };
  auto it = kTypes.find(ext);
  return it != kTypes.end() ? it->second : "application/octet-stream";
}

bool HasMarkers(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = Lower(path.substr(dot + 1));
  return ext == "htm" || ext == "html" || ext == "js";
}

// ------------------------------------------------------ connections

// What a request asks of its answer's form, taken out of its head before
// the library reads it: the library would compress an answer at brotli's
// slowest quality, and cut the range of any answer (compressed, an
// error's) into a 200. The answers take them from here (Answer,
// AnswerFromFile).
struct AskedForm {
  std::string acceptEncoding;  // its lines joined by ","
  std::string range;
  int rangeLines = 0;
  bool ifRange = false;
};
thread_local AskedForm t_askedForm;

// The library's stream over a gate connection. The head, which the gate
// has framed whole, is read first, and its lines of the answer's form go
// to t_askedForm instead of the library.
class GateStream : public httplib::Stream {
 public:
  explicit GateStream(GateConnection& conn) : m_Conn(conn) {}
  bool is_readable() const override { return !m_HeadTaken || m_At < m_Head.size() || m_Conn.Readable(); }
  bool is_writable() const override { return m_Conn.Writable(); }
  ssize_t read(char* ptr, size_t size) override {
    if (!m_HeadTaken) TakeHead();
    if (m_At == m_Head.size()) return m_Conn.Read(ptr, size);
    const size_t n = std::min(size, m_Head.size() - m_At);
    std::memcpy(ptr, m_Head.data() + m_At, n);
    m_At += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override { return m_Conn.Write(ptr, size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { m_Conn.Peer(ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { m_Conn.Local(ip, port); }
  int socket() const override { return m_Conn.Fd(); }

 private:
  // Reads the head (its lines end with CRLF, the gate has checked it) and
  // what came with it, keeping every line but those of the answer's form.
  void TakeHead() {
    m_HeadTaken = true;
    std::string raw;
    size_t end = std::string::npos;
    char piece[4096];
    for (ssize_t n; end == std::string::npos && (n = m_Conn.Read(piece, sizeof piece)) > 0;) {
      raw.append(piece, static_cast<size_t>(n));
      end = raw.find("\r\n\r\n");
    }
    if (end == std::string::npos) {
      m_Head = std::move(raw);
      return;
    }
    AskedForm& asked = t_askedForm;
    for (size_t at = 0; at < end + 2;) {
      const size_t next = raw.find("\r\n", at) + 2;
      const std::string line = raw.substr(at, next - at);
      const size_t colon = line.find(':');
      const std::string name = at == 0 || colon == std::string::npos ? "" : line.substr(0, colon);
      const std::string value = colon == std::string::npos ? "" : Trim(line.substr(colon + 1));
      if (EqualNoCase(name, "Accept-Encoding")) {
        asked.acceptEncoding += (asked.acceptEncoding.empty() ? "" : ",") + value;
      } else if (EqualNoCase(name, "Range")) {
        asked.range = value;
        ++asked.rangeLines;
      } else if (EqualNoCase(name, "If-Range")) {
        asked.ifRange = true;
      } else {
        m_Head += line;
      }
      at = next;
    }
    m_Head.append(raw, end + 2, std::string::npos);
  }

  GateConnection& m_Conn;
  bool m_HeadTaken = false;
  std::string m_Head;  // the head as the library reads it, and what came with it
  size_t m_At = 0;
};

// A request read from memory; its answer is dropped.
class TextStream : public httplib::Stream {
 public:
  explicit TextStream(std::string request) : m_In(std::move(request)) {}
  bool is_readable() const override { return m_At < m_In.size(); }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    const size_t n = std::min(size, m_In.size() - m_At);
    std::memcpy(ptr, m_In.data() + m_At, n);
    m_At += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* /*ptr*/, size_t size) override { return static_cast<ssize_t>(size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 0;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override { get_remote_ip_and_port(ip, port); }
  int socket() const override { return -1; }

 private:
  std::string m_In;
  size_t m_At = 0;
};

// Set by the answer of the request that the current thread serves when the
// connection must close after it.
thread_local bool t_closeAfterAnswer = false;

// A file's bytes that the answer of the request that the current thread
// serves carries, written from the file once the library has written the
// head (GateConnection::WriteFile): a large file is never read whole.
class FileAnswer {
 public:
  FileAnswer(int fd, uint64_t size) : m_Fd(fd), m_Size(size) {}
  ~FileAnswer() {
    if (m_Fd >= 0) ::close(m_Fd);
  }
  FileAnswer(const FileAnswer&) = delete;
  FileAnswer& operator=(const FileAnswer&) = delete;
  uint64_t Size() const { return m_Size; }
  // The descriptor, no longer closed here.
  int Release() { return std::exchange(m_Fd, -1); }

  bool send = false;    // the answer carries bytes of it (not a HEAD) ...
  uint64_t offset = 0;  // ... these
  uint64_t length = 0;

 private:
  int m_Fd;
  uint64_t m_Size;
};
thread_local std::unique_ptr<FileAnswer> t_fileAnswer;

// What the server layer asks of a guarded server, plain or TLS.
class GuardedListener {
 public:
  virtual ~GuardedListener() = default;
  virtual RequestGate& Gate() = 0;
  // The bound socket; -1 before it is bound or once closed.
  virtual int Socket() const = 0;
  // Hands the bound socket to the gate, which accepts on it; `ended` is
  // called should the socket fail. False when it cannot listen.
  virtual bool Listen(std::function<void()> ended) = 0;
  // Stops the gate (connections, request threads) and closes the socket.
  virtual void Close() = 0;
};

// A server of the library (plain or TLS) whose connections a RequestGate
// accepts and keeps, so that slow, idle or non-reading clients hold no
// request thread; over TLS the gate also does the handshake, within the
// request's deadline. The library only answers whole requests.
template <class Library>
class GuardedServer : public Library, public GuardedListener {
 public:
  template <class... Args>
  explicit GuardedServer(const GateLimits& limits, Args&&... args)
      : Library(std::forward<Args>(args)...),
        m_Primed(Prime()),
        m_Gate(
            limits, [this](GateConnection& conn) { return ServeOne(conn); }, TlsContext()) {}
  ~GuardedServer() override { Close(); }
  RequestGate& Gate() override { return m_Gate; }
  int Socket() const override { return this->svr_sock_; }

  bool Listen(std::function<void()> ended) override {
    const int sock = this->svr_sock_;
    // The library listens with a backlog of 5; a browser opens six
    // connections at once, and connections wait here while the gate is
    // full. Listening again only widens the queue.
    if (sock < 0 || ::listen(sock, SOMAXCONN) != 0) return false;
    m_Gate.Listen(sock, std::move(ended));
    return true;
  }

  void Close() override {
    m_Gate.Stop();
    const int sock = this->svr_sock_.exchange(INVALID_SOCKET);
    if (sock >= 0) ::close(sock);
  }

 private:
  ssl_ctx_st* TlsContext() {
    if constexpr (std::is_base_of_v<httplib::SSLServer, Library>) {
      return this->ssl_context();
    } else {
      return nullptr;
    }
  }
  // The library makes some tables in statics of its functions at the first
  // request that needs them (the request methods, the pattern of a range).
  // One request here, before the request threads start, makes them. The
  // library is built without the thread sanitizer: were they made by the
  // first requests on two threads at once, the sanitizer would see them
  // made but not the check of their guard before the next reads them, and
  // report a race. The request finds no answer (none is installed yet).
  bool Prime() {
    TextStream stream("GET / HTTP/1.1\r\nHost: localhost\r\nRange: bytes=0-1\r\n\r\n");
    bool closed = false;
    this->process_request(stream, true, closed, nullptr);
    return true;
  }
  // Answers one request; true when the connection may carry another.
  bool ServeOne(GateConnection& conn) {
    GateStream stream(conn);
    bool closed = false;
    t_closeAfterAnswer = false;
    t_fileAnswer.reset();
    t_askedForm = AskedForm();
    // The last request of the connection is answered "Connection: close".
    const bool ok = this->process_request(stream, conn.LastRequest(), closed, nullptr);
    bool keep = ok && !closed && !t_closeAfterAnswer;
    // A large file's bytes follow the head that the library wrote.
    if (std::unique_ptr<FileAnswer> file = std::move(t_fileAnswer); file && file->send) {
      if (!ok || !conn.WriteFile(file->Release(), file->offset, file->length)) keep = false;
    }
    return keep;
  }
  bool m_Primed;  // before the gate, whose request threads use the tables
  RequestGate m_Gate;
};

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

// ------------------------------------------------------ per-request state

struct RequestContext {
  std::string answer;
  std::vector<std::pair<std::string, std::string>> headers;
  bool headersDone = false;
};

std::mutex g_liveMutex;
std::unordered_map<PexoConnId, RequestContext*> g_live;
std::atomic<PexoConnId> g_nextConnId{1};

RequestContext* LiveContext(PexoConnId id) {
  std::lock_guard<std::mutex> lock(g_liveMutex);
  auto it = g_live.find(id);
  return it != g_live.end() ? it->second : nullptr;
}

// --------------------------------------------------------- server state

struct Extension {
  std::string prefix;  // "/KZR", no trailing "/"; "" for the root
  fs::path pageFolder;
  PexoHttpExtensionProcFn proc = nullptr;
  PexoTerminateExtensionFn terminate = nullptr;
};

struct Tag {
  std::string name;
  PexoTagHandler handler;
};

// What requests read; replaced as a whole when an extension or a tag table
// arrives, so that a request works on one consistent snapshot.
struct Config {
  std::vector<Extension> extensions;
  std::map<std::string, std::vector<Tag>> tags;  // by lower-case prefix
};

struct Instance {
  std::unique_ptr<httplib::Server> server;
  GuardedListener* guard = nullptr;  // the server's
  OpenFilePlan files;                // the descriptors it planned at its start
  std::string address;
  int port = 0;
  bool https = false;
  // Which addresses a wildcard bind covers; kNone for one address.
  enum class Wildcard { kNone, kIpv4, kIpv6, kIpv6AndIpv4 } wildcard = Wildcard::kNone;
  // Origins other than the server's own that may send state-changing
  // requests ("http://host:port", lower case).
  std::vector<std::string> allowedOrigins;

  std::mutex configMutex;
  std::shared_ptr<const Config> config = std::make_shared<Config>();

  std::mutex stateMutex;
  std::condition_variable stateChanged;
  bool shutdownSignalled = false;
  std::atomic<bool> listenerEnded{false};

  Instance() = default;
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  // A server still running when the process ends is stopped here, before
  // what its requests read goes.
  ~Instance() {
    if (guard != nullptr) guard->Close();
  }

  std::shared_ptr<const Config> Snapshot() {
    std::lock_guard<std::mutex> lock(configMutex);
    return config;
  }

  void Signal() {
    {
      std::lock_guard<std::mutex> lock(stateMutex);
      shutdownSignalled = true;
    }
    stateChanged.notify_all();
  }
};

std::mutex g_registryMutex;
std::map<PexoServerHandle, std::shared_ptr<Instance>> g_servers;
PexoServerHandle g_nextHandle = 1;

std::shared_ptr<Instance> Find(PexoServerHandle handle) {
  std::lock_guard<std::mutex> lock(g_registryMutex);
  auto it = g_servers.find(handle);
  return it != g_servers.end() ? it->second : nullptr;
}

// The instance whose request the current thread is serving, if any.
thread_local const Instance* t_servingInstance = nullptr;

// Registers a request's context under a fresh connection id for as long as
// the request runs; a handler that keeps a control block past its request
// finds nothing behind it.
class LiveRequest {
 public:
  explicit LiveRequest(RequestContext* context) : m_id(g_nextConnId.fetch_add(1)) {
    std::lock_guard<std::mutex> lock(g_liveMutex);
    g_live.emplace(m_id, context);
  }
  ~LiveRequest() {
    std::lock_guard<std::mutex> lock(g_liveMutex);
    g_live.erase(m_id);
  }
  LiveRequest(const LiveRequest&) = delete;
  LiveRequest& operator=(const LiveRequest&) = delete;
  PexoConnId Id() const { return m_id; }

 private:
  PexoConnId m_id;
};

int ServerSupport(PexoConnId connId, uint32_t request, void* buffer, uint32_t* /*size*/, uint32_t* /*type*/) {
  RequestContext* context = LiveContext(connId);
  if (context == nullptr) return 0;
  if (request == kPexoReqEndOfHeaders) {
    context->headersDone = true;
    return 1;
  }
  if (request != kPexoReqSendHeader || buffer == nullptr || context->headersDone) return 0;
  std::string line(static_cast<const char*>(buffer));
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  const size_t colon = line.find(':');
  if (colon == std::string::npos || colon == 0) return 0;
  const std::string name = Trim(line.substr(0, colon));
  const std::string value = Trim(line.substr(colon + 1));
  // A header line must stay one line, with a plain token as its name.
  if (name.empty() || value.find_first_of("\r\n") != std::string::npos) return 0;
  for (char c : name) {
    if (c <= ' ' || c >= 127 || c == ':') return 0;
  }
  context->headers.emplace_back(name, value);
  return 1;
}

__attribute__((format(printf, 2, 3))) void Write(PexoControlBlock* ecb, const char* format, ...) {
  if (ecb == nullptr || format == nullptr) return;
  RequestContext* context = LiveContext(ecb->ConnID);
  if (context == nullptr) return;
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int needed = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (needed > 0) {
    const size_t start = context->answer.size();
    context->answer.resize(start + static_cast<size_t>(needed) + 1);
    std::vsnprintf(context->answer.data() + start, static_cast<size_t>(needed) + 1, format, again);
    context->answer.resize(start + static_cast<size_t>(needed));
  }
  va_end(again);
}

// --------------------------------------------------------------- paths

// Splits the part of the URL path after the prefix into components; false
// for any that could leave the page folder or name something else.
bool SplitPath(const std::string& rest, std::vector<std::string>* parts) {
  std::string part;
  std::istringstream in(rest);
  while (std::getline(in, part, '/')) {
    if (part.empty()) continue;
    if (part == "." || part == ".." || part.find_first_of(std::string("\\:\0", 3)) != std::string::npos) {
      return false;
    }
    parts->push_back(part);
  }
  return true;
}

// The entry of `folder` named `name`, exactly or else without regard to case
// (the smallest such name, so that the choice does not depend on the order
// of the folder's entries).
std::optional<fs::path> FindEntry(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  fs::path exact = folder / name;
  if (fs::symlink_status(exact, ec).type() != fs::file_type::not_found && !ec) return exact;
  std::optional<std::string> best;
  const std::string wanted = Lower(name);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (Lower(entry) == wanted && (!best || entry < *best)) best = entry;
  }
  if (!best) return std::nullopt;
  return folder / *best;
}

// The regular file inside `root` that the components name, or nothing.
std::optional<fs::path> ResolveFile(const fs::path& root, const std::vector<std::string>& parts) {
  if (parts.empty()) return std::nullopt;
  fs::path current = root;
  for (const std::string& part : parts) {
    std::optional<fs::path> next = FindEntry(current, part);
    if (!next) return std::nullopt;
    current = *next;
  }
  std::error_code ec;
  const fs::path real = fs::canonical(current, ec);
  if (ec || !fs::is_regular_file(real, ec)) return std::nullopt;
  const fs::path realRoot = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  // Nothing outside the page folder, whatever links lie inside it.
  auto mismatch = std::mismatch(realRoot.begin(), realRoot.end(), real.begin(), real.end());
  if (mismatch.first != realRoot.end()) return std::nullopt;
  return real;
}

// A file larger than one piece of an answer is not read into its answer:
// the connection writes it from the file, a piece at a time as the socket
// takes it, so that neither a request thread nor a connection holds more of
// any file than a piece, whatever the page folder holds and however many
// clients ask for it. Such a file is served as it stands, a page's markers
// too (the pages' largest is 39 KiB): no request reads, scans or expands
// more of a page than this. It is not compressed (a smaller answer is, for
// a browser that asks).
constexpr uint64_t kWholeFileBytes = GateLimits::kWriteBytes;

// Reads `size` bytes from `fd` into `out`; false when it cannot.
bool ReadAll(int fd, uint64_t size, std::string* out) {
  out->assign(static_cast<size_t>(size), '\0');
  for (size_t got = 0; got < out->size();) {
    const ssize_t n = ::pread(fd, out->data() + got, out->size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// The page's bytes, read into one buffer of its size (a page is served from
// it as it stands, or once expanded); or, for a large file, the open file
// itself in `large`. False when it cannot be read.
bool ReadPage(const fs::path& path, std::string* out, std::unique_ptr<FileAnswer>* large) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  auto file = std::make_unique<FileAnswer>(fd, regular ? static_cast<uint64_t>(info.st_size) : 0);
  if (!regular) return false;
  if (file->Size() > kWholeFileBytes) {
    *large = std::move(file);
    return true;
  }
  return ReadAll(fd, file->Size(), out);
}

// The range that a request asks of a file as it stands, of `size` bytes:
// only a GET's, given on one line, and not under If-Range (the server
// gives no validator that it could match, so the whole file goes).
ByteRange AskedRange(const httplib::Request& req, uint64_t size) {
  const AskedForm& asked = t_askedForm;
  if (req.method != "GET" || asked.rangeLines != 1 || asked.ifRange) return ByteRange();
  return ChooseRange(asked.range, size);
}

// Gives a range's status and Content-Range to the answer; false when the
// range cannot be served (416, the answer's body the error's).
bool TakeRange(const ByteRange& range, uint64_t size, httplib::Response& res) {
  if (range.kind == ByteRange::Kind::kWhole) return true;
  res.set_header("Content-Range", range.ContentRange(size));
  res.status = range.kind == ByteRange::Kind::kPart ? 206 : 416;
  return res.status == 206;
}

// The answer of a large file (ReadPage): the whole file, or the range the
// request asks (206, or 416 when it begins past the end). The connection
// writes the bytes once the library has written the head (ServeOne); a
// HEAD gets the head alone.
void AnswerFromFile(const httplib::Request& req, httplib::Response& res, std::unique_ptr<FileAnswer> file) {
  const uint64_t size = file->Size();
  const ByteRange range = AskedRange(req, size);
  if (!TakeRange(range, size, res)) return;
  file->offset = range.kind == ByteRange::Kind::kPart ? range.first : 0;
  file->length = range.kind == ByteRange::Kind::kPart ? range.length : size;
  res.set_header("Content-Length", std::to_string(file->length));
  file->send = req.method != "HEAD" && file->length > 0;
  t_fileAnswer = std::move(file);
}

// The form of an answer made in memory (status 200): a range of a file as
// it stands (`whole`, its bytes unchanged), else compressed as the request
// accepts, when its type and length make that worth it. An answer that a
// compression could change says so to caches (Vary).
void ShapeAnswer(const httplib::Request& req, httplib::Response& res, const std::string& contentType, bool whole) {
  const AskedForm& asked = t_askedForm;
  if (whole) {
    const uint64_t size = res.body.size();
    const ByteRange range = AskedRange(req, size);
    if (!TakeRange(range, size, res)) {
      res.body.clear();
      return;
    }
    if (range.kind == ByteRange::Kind::kPart) {
      res.body = res.body.substr(static_cast<size_t>(range.first), static_cast<size_t>(range.length));
      return;
    }
  }
  // A request that asks a range gets bytes as they are, whole or in part:
  // never a compressed answer, whose bytes no range names.
  if (asked.rangeLines > 0 || res.body.size() < kMinCompressedBytes || !CompressibleType(contentType) ||
      res.has_header("Content-Encoding")) {
    return;
  }
  res.set_header("Vary", "Accept-Encoding");
  const AnswerCoding coding = ChooseCoding(asked.acceptEncoding);
  std::string compressed;
  if (!Compress(coding, res.body, &compressed)) return;
  res.body = std::move(compressed);
  res.set_header("Content-Encoding", CodingName(coding));
}

const Tag* FindTag(const std::vector<Tag>* tags, const std::string& name) {
  if (tags == nullptr) return nullptr;
  for (const Tag& tag : *tags) {
    if (EqualNoCase(tag.name, name)) return &tag;
  }
  return nullptr;
}

// Copies `page` into the answer, replacing each "<%=Name%>" by what the tag's
// handler writes; unknown names add nothing.
void ExpandMarkers(const std::string& page, const std::vector<Tag>* tags, PexoControlBlock* ecb,
                   RequestContext* context) {
  size_t pos = 0;
  while (pos < page.size()) {
    const size_t open = page.find("<%=", pos);
    if (open == std::string::npos) break;
    const size_t close = page.find("%>", open + 3);
    if (close == std::string::npos) break;
    context->answer.append(page, pos, open - pos);
    const std::string name = Trim(page.substr(open + 3, close - open - 3));
    if (const Tag* tag = FindTag(tags, name)) tag->handler(ecb, &Write);
    pos = close + 2;
  }
  context->answer.append(page, pos, std::string::npos);
}

const Extension* FindExtension(const Config& config, const std::string& path, std::string* rest) {
  const Extension* best = nullptr;
  const std::string lowerPath = Lower(path);
  for (const Extension& ext : config.extensions) {
    const std::string prefix = Lower(ext.prefix);
    if (lowerPath.compare(0, prefix.size(), prefix) != 0) continue;
    if (lowerPath.size() > prefix.size() && lowerPath[prefix.size()] != '/') continue;
    if (best == nullptr || ext.prefix.size() > best->prefix.size()) best = &ext;
  }
  if (best != nullptr) *rest = path.substr(best->prefix.size());
  return best;
}

// "host:port" in lower case, with the scheme's port when none is given;
// "" when the text is not "host[:port]".
std::string HostAndPort(std::string host, bool https) {
  host = Lower(Trim(host));
  if (host.empty()) return "";
  size_t colon = std::string::npos;
  if (host[0] == '[') {
    const size_t close = host.find(']');
    if (close == std::string::npos) return "";
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':') return "";
      colon = close + 1;
    }
  } else {
    colon = host.find(':');
  }
  // An empty port is the scheme's, as no port is.
  if (colon == std::string::npos || colon + 1 == host.size()) {
    return host.substr(0, colon) + (https ? ":443" : ":80");
  }
  for (size_t i = colon + 1; i < host.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(host[i]))) return "";
  }
  return host;
}

// The origin ("scheme://host:port") of an Origin or Referer value; "" when
// it names none.
std::string OriginOf(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return "";
  const std::string name = Lower(url.substr(0, scheme));
  if (name != "http" && name != "https") return "";
  const size_t end = url.find_first_of("/?#", scheme + 3);
  std::string authority = url.substr(scheme + 3, end == std::string::npos ? std::string::npos : end - scheme - 3);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  const std::string hostPort = HostAndPort(authority, name == "https");
  return hostPort.empty() ? "" : name + "://" + hostPort;
}

bool IsLoopbackHostName(const std::string& hostPort) {
  std::string host = hostPort;
  if (!host.empty() && host[0] == '[') {
    host = host.substr(1, host.find(']') - 1);
  } else {
    host = host.substr(0, host.rfind(':'));
  }
  return IsLoopbackAddress(host);
}

// Whether a request may change state: refused (403, logged) when its Origin,
// or without one its Referer, names another origin than the one the browser
// reached, or the browser says it comes from another site. A request with
// none of these (a program, a typed address) passes. On a loopback server
// the Host must be a loopback name, so that a page of another site whose
// name was pointed at this machine cannot pass as this server's own.
bool AllowedRequest(const Instance& instance, const httplib::Request& req, bool changesState, httplib::Response& res) {
  const std::string scheme = instance.https ? "https" : "http";
  const std::string host = HostAndPort(req.get_header_value("Host"), instance.https);
  std::string why;
  if (IsLoopbackAddress(instance.address) && !host.empty() && !IsLoopbackHostName(host)) {
    why = "the host name " + host + " is not this server's";
  } else if (changesState) {
    const std::string own = scheme + "://" + host;
    std::string claimed;
    if (req.has_header("Origin")) {
      claimed = req.get_header_value("Origin");
    } else if (req.has_header("Referer")) {
      claimed = req.get_header_value("Referer");
    }
    if (!claimed.empty() || req.has_header("Origin")) {
      const std::string origin = OriginOf(claimed);
      const bool allowed = std::find(instance.allowedOrigins.begin(), instance.allowedOrigins.end(), origin) !=
                           instance.allowedOrigins.end();
      if (origin.empty() || (origin != own && !allowed)) why = "it comes from " + claimed;
    } else {
      const std::string site = Lower(req.get_header_value("Sec-Fetch-Site"));
      if (site == "cross-site" || site == "same-site") why = "it comes from another site";
    }
  }
  if (why.empty()) return true;
  res.status = 403;
  ServerLog("Refused " + req.method + " " + req.path + " from " + req.remote_addr + ": " + why);
  return false;
}

void Answer(Instance* instance, const httplib::Request& req, httplib::Response& res, const std::string& body) {
  t_servingInstance = instance;
  struct Reset {
    ~Reset() { t_servingInstance = nullptr; }
  } reset;

  std::shared_ptr<const Config> config = instance->Snapshot();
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
  auto tagsIt = config->tags.find(Lower(ext->prefix));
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
    if (EqualNoCase(name, "Content-Type")) {
      // An action's answer is data for the pages' reader: never a type that
      // a browser would render as a page.
      if (file) contentType = value;
    } else if (!EqualNoCase(name, "Content-Length") && !EqualNoCase(name, "Connection") &&
               !EqualNoCase(name, "Transfer-Encoding")) {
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

bool IgnoreSigpipe() {
  // A browser that goes away mid-answer must not end the process.
  struct sigaction current {};
  if (sigaction(SIGPIPE, nullptr, &current) != 0) return false;
  if (current.sa_handler == SIG_DFL) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return sigaction(SIGPIPE, &ignore, nullptr) == 0;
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

// Why the last start on this thread failed (PexoGetStartupError).
thread_local std::string t_startupError;

void Complain(const std::string& text) {
  t_startupError = text;
  std::fprintf(stderr, "HTTP server: %s\n", text.c_str());
}

bool ParsePort(const std::string& text, int* port) {
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return false;
  *port = value;
  return true;
}

// What the listening socket is bound to: a wildcard (every address of one
// family, or of both when an IPv6 socket also takes IPv4) or one address.
Instance::Wildcard BoundWildcard(int sock) {
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  if (sock < 0 || getsockname(sock, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    return Instance::Wildcard::kNone;
  }
  if (bound.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&bound);
    return a->sin_addr.s_addr == htonl(INADDR_ANY) ? Instance::Wildcard::kIpv4 : Instance::Wildcard::kNone;
  }
  if (bound.ss_family != AF_INET6) return Instance::Wildcard::kNone;
  const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_addr;
  if (IN6_IS_ADDR_V4MAPPED(&a)) {
    static const uint8_t kAny[4] = {0, 0, 0, 0};
    return std::memcmp(a.s6_addr + 12, kAny, 4) == 0 ? Instance::Wildcard::kIpv4 : Instance::Wildcard::kNone;
  }
  if (!IN6_IS_ADDR_UNSPECIFIED(&a)) return Instance::Wildcard::kNone;
  int v6only = 0;
  socklen_t size = sizeof v6only;
  if (getsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &size) != 0) v6only = 1;
  return v6only != 0 ? Instance::Wildcard::kIpv6 : Instance::Wildcard::kIpv6AndIpv4;
}

// The addresses of this machine's interfaces that are up, of one family, as
// numbers. IPv6 link-local addresses are left out: a URL cannot name them
// without the interface.
std::vector<std::string> MachineAddresses(int family) {
  std::vector<std::string> found;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return found;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != family || (i->ifa_flags & IFF_UP) == 0) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    } else {
      const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr;
      if (IN6_IS_ADDR_LINKLOCAL(&a)) continue;
      inet_ntop(AF_INET6, &a, text, sizeof text);
    }
    if (text[0] != '\0' && std::find(found.begin(), found.end(), text) == found.end()) found.emplace_back(text);
  }
  freeifaddrs(list);
  return found;
}

}  // namespace
// ------------------------------------------------------------- start-up

constexpr size_t kDefaultConnectionsPerAddress = 64;

// What the servers started from now on leave to the rest of the program.
std::atomic<size_t> g_descriptorReserve{kPexoDescriptorReserve};

// What the settings say of where and how the server listens.
struct StartupSettings {
  std::string address;
  int port = 0;             // 0: a free port (tests)
  std::string portSetting;  // the setting that chose the port ("" for a free port), and its default
  std::string portDefault;
  std::shared_ptr<PasswordFile> users;
  std::string certificate;
  std::string key;
  size_t perAddress = kDefaultConnectionsPerAddress;
  OpenFilePlan files;  // and with it the connections at most
};

namespace {

// A setting of the analyser's key that the server cannot use: what is
// wrong, and where to change it (told).
void RefuseSetting(const std::string& what, const std::string& thing, const std::vector<std::string>& names,
                   const std::string& unset) {
  Complain(kzr::registry::SettingMessage(what, thing, kSettingsKey, names, unset));
}

// The certificate or the key, refused (told) when its file cannot be read.
bool Readable(const std::string& path, const char* what, const char* name) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file != nullptr) {
    std::fclose(file);
    return true;
  }
  RefuseSetting(std::string("cannot read the ") + what + " " + path + ": " + std::strerror(errno),
                std::string("the ") + what + " is", {name}, "HTTP");
  return false;
}

}  // namespace

// The gate's limits as the settings and the open files have them.
GateLimits ServerLimits(const StartupSettings& settings) {
  GateLimits limits;
  limits.maxBodyBytes = kPexoMaxBodyBytes;
  limits.connectionsPerAddress = settings.perAddress;
  if (settings.files.connections != 0) limits.maxConnections = settings.files.connections;
  return limits;
}

// Reads the address, the port of the block's choice, the password file,
// the certificate and the share of one address; false (told, with the
// setting and where it lives) when one is unusable.
bool ReadStartupSettings(const PexoStartupBlock& block, StartupSettings* settings) {
  settings->address = Setting("HttpAddress");
  if (settings->address.empty()) settings->address = "127.0.0.1";
  // Logins: required for any address that other machines can reach, and
  // checked on loopback too once a password file is set.
  const std::string passwordFile = Setting("HttpPasswordFile");
  if (!passwordFile.empty()) {
    settings->users = std::make_shared<PasswordFile>();
    std::string why;
    if (!settings->users->Load(passwordFile, &why)) {
      RefuseSetting(why, "the password file is", {"HttpPasswordFile"}, "no logins");
      return false;
    }
  }
  if (block.dwPortChoice == kPexoPortHttp || block.dwPortChoice == kPexoPortPlayback) {
    const bool playback = block.dwPortChoice == kPexoPortPlayback;
    settings->portSetting = playback ? "PlaybackHttpPort" : "HttpPort";
    settings->portDefault = playback ? "2382" : "2381";
    const std::string text = Setting(settings->portSetting.c_str());
    if (text.empty()) {
      settings->port = std::stoi(settings->portDefault);
    } else if (!ParsePort(text, &settings->port)) {
      RefuseSetting(settings->portSetting + "=" + text + " is not a port (a number from 1 to 65535)", "the port is",
                    {settings->portSetting}, settings->portDefault);
      return false;
    }
  } else if (block.dwPortChoice != kPexoPortAnyFree) {
    Complain("unknown port choice in the start-up block");
    return false;
  }
  const std::string share = Setting("HttpConnectionsPerAddress");
  if (!share.empty()) {
    int value = 0;
    if (!ParsePort(share, &value)) {
      RefuseSetting("HttpConnectionsPerAddress=" + share + " is not a number from 1 to 65535",
                    "the connections of one client address are", {"HttpConnectionsPerAddress"},
                    std::to_string(kDefaultConnectionsPerAddress));
      return false;
    }
    settings->perAddress = static_cast<size_t>(value);
  }
  // HTTPS takes both; one without the other is refused rather than served
  // as plain HTTP, which the one set did not ask for.
  settings->certificate = Setting("HttpsCertificate");
  settings->key = Setting("HttpsKey");
  if (settings->certificate.empty() != settings->key.empty()) {
    const bool certificate = !settings->certificate.empty();
    RefuseSetting(certificate ? "HttpsCertificate is set without HttpsKey: HTTPS needs both"
                              : "HttpsKey is set without HttpsCertificate: HTTPS needs both",
                  certificate ? "the key is" : "the certificate is", {certificate ? "HttpsKey" : "HttpsCertificate"},
                  "HTTP");
    return false;
  }
  if (!settings->certificate.empty() && (!Readable(settings->certificate, "certificate", "HttpsCertificate") ||
                                         !Readable(settings->key, "key", "HttpsKey"))) {
    return false;
  }
  return true;
}

namespace {

// Why no server can listen on `address`, whatever the port: "" when one can
// (a port in use is then why it could not).
std::string AddressTrouble(const std::string& address) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(address.c_str(), "0", &hints, &found);
  if (rc != 0) return std::string("it is no address of this machine (") + gai_strerror(rc) + ")";
  std::string why = "no address";
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int sock = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (sock < 0) {
      why = std::strerror(errno);
      continue;
    }
    const bool bound = bind(sock, a->ai_addr, a->ai_addrlen) == 0;
    if (!bound) why = std::strerror(errno);
    close(sock);
    if (bound) {
      freeaddrinfo(found);
      return std::string();
    }
  }
  freeaddrinfo(found);
  return "it is no address of this machine (" + why + ")";
}

}  // namespace

// The server, HTTPS when both the certificate and the key are set; null
// (told) when it cannot serve as the settings ask.
std::shared_ptr<Instance> MakeInstance(const StartupSettings& settings) {
  auto instance = std::make_shared<Instance>();
  if (!settings.certificate.empty() && !settings.key.empty()) {
    auto tls = std::make_unique<GuardedServer<httplib::SSLServer>>(ServerLimits(settings), settings.certificate.c_str(),
                                                                   settings.key.c_str());
    instance->guard = tls.get();
    instance->server = std::move(tls);
    instance->https = true;
  } else {
    auto plain = std::make_unique<GuardedServer<httplib::Server>>(ServerLimits(settings));
    instance->guard = plain.get();
    instance->server = std::move(plain);
  }
  instance->files = settings.files;
  if (!instance->server->is_valid()) {
    RefuseSetting("the certificate " + settings.certificate + " and the key " + settings.key +
                      " cannot be loaded (a PEM certificate and its own PEM key)",
                  "the certificate and its key are", {"HttpsCertificate", "HttpsKey"}, "HTTP");
    return nullptr;
  }
  std::string why;
  if (instance->https &&
      !SetServerTlsProfile(static_cast<httplib::SSLServer&>(*instance->server).ssl_context(), &why)) {
    Complain("cannot set up TLS: " + why);
    return nullptr;
  }
  if (!IsLoopbackAddress(settings.address) && (!instance->https || !settings.users)) {
    RefuseSetting("refusing to listen on " + settings.address +
                      ": an address other than loopback needs HTTPS (HttpsCertificate and HttpsKey) and logins "
                      "(HttpPasswordFile)",
                  "the address is", {"HttpAddress"}, "127.0.0.1");
    return nullptr;
  }
  return instance;
}

// Every request must carry the credentials of one of `users`.
void RequireLogins(httplib::Server& server, std::shared_ptr<PasswordFile> users) {
  auto logins = std::make_shared<Logins>(std::move(users), &ServerLog);
  server.set_pre_routing_handler([logins](const httplib::Request& req, httplib::Response& res) {
    const Logins::Answer answer = logins->Check(req.remote_addr, req.get_header_value("Authorization"));
    switch (answer.verdict) {
      case Logins::Verdict::kIn: return httplib::Server::HandlerResponse::Unhandled;
      case Logins::Verdict::kWait:
      case Logins::Verdict::kBusy:
        res.status = 429;
        res.set_header("Retry-After", std::to_string(answer.retryAfter.count()));
        res.set_content("429 Too Many Requests", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
      case Logins::Verdict::kFull:
        // Every password hash the server runs at once is taken: not the
        // client's fault, and over in a moment.
        res.status = 503;
        res.set_header("Retry-After", std::to_string(answer.retryAfter.count()));
        res.set_content("503 Service Unavailable", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
      case Logins::Verdict::kNone:
      case Logins::Verdict::kWrong: break;
    }
    res.status = 401;
    res.set_header("WWW-Authenticate", "Basic realm=\"Performance Analyzer\", charset=\"UTF-8\"");
    res.set_content("401 Unauthorized", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
}

// The answers: the pages and actions of the registered extensions, the
// headers every answer carries, and what an error or an exception answers.
void InstallAnswers(Instance& instance) {
  httplib::Server& server = *instance.server;
  server.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                              {"X-Frame-Options", "SAMEORIGIN"},
                              {"Content-Security-Policy", "frame-ancestors 'self'"}});
  for (std::string origin : SplitList(Setting("HttpAllowedOrigins"))) {
    origin = OriginOf(origin);
    if (!origin.empty()) instance.allowedOrigins.push_back(origin);
  }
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
    Complain("request " + req.path + " failed: " + what);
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

// Binds the address and port and lets the gate accept there; false (told)
// when it cannot.
bool StartListening(Instance& instance, const StartupSettings& settings) {
  httplib::Server& server = *instance.server;
  // Only SO_REUSEADDR: the library's default SO_REUSEPORT would let a second
  // server start on a port in use and share its requests.
  server.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  int port = settings.port;
  if (port == 0) {
    port = server.bind_to_any_port(settings.address);
    if (port < 0) {
      Complain("cannot listen on " + settings.address);
      return false;
    }
  } else if (!server.bind_to_port(settings.address, port)) {
    const std::string trouble = AddressTrouble(settings.address);
    if (!trouble.empty()) {
      RefuseSetting("cannot listen on " + settings.address + ": " + trouble, "the address is", {"HttpAddress"},
                    "127.0.0.1");
    } else {
      RefuseSetting("cannot listen on " + settings.address + ":" + std::to_string(port) + " (is the port in use?)",
                    "the port is", {settings.portSetting}, settings.portDefault);
    }
    return false;
  }
  instance.address = settings.address;
  instance.port = port;
  instance.wildcard = BoundWildcard(instance.guard->Socket());
  Instance* raw = &instance;
  const bool listening = instance.guard->Listen([raw] {
    raw->listenerEnded = true;
    raw->Signal();
  });
  if (!listening) {
    Complain("the listener on " + settings.address + ":" + std::to_string(port) + " did not start");
    return false;
  }
  return true;
}

}  // namespace kzr::pexo

using namespace kzr::pexo;

bool PexoStartupHTTPServer(const PexoStartupBlock* block, PexoServerHandle* handle) {
  t_startupError.clear();
  if (handle != nullptr) *handle = 0;
  if (block == nullptr || handle == nullptr) return false;
  IgnoreSigpipe();
  StartupSettings settings;
  if (!ReadStartupSettings(*block, &settings)) return false;
  // Enough descriptors for the gate beside the reserve, or fewer
  // connections where the hard limit leaves no more.
  settings.files = TakeOpenFiles(ServerLimits(settings), g_descriptorReserve.load());
  std::shared_ptr<Instance> instance = MakeInstance(settings);
  if (!instance) return false;
  if (settings.users) RequireLogins(*instance->server, settings.users);
  InstallAnswers(*instance);
  if (!StartListening(*instance, settings)) return false;
  std::lock_guard<std::mutex> lock(g_registryMutex);
  while (g_nextHandle == 0 || g_servers.count(g_nextHandle) != 0) ++g_nextHandle;
  *handle = g_nextHandle++;
  g_servers.emplace(*handle, std::move(instance));
  return true;
}

bool PexoRegisterIsapiExtension(PexoServerHandle handle, const PexoExtensionRecord* record) {
  std::shared_ptr<Instance> instance = Find(handle);
  if (!instance || record == nullptr) return false;
  std::string prefix = FieldText(record->szUrlPrefix);
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  const std::string folder = FieldText(record->szPageFolder);
  if (folder.empty() || (!prefix.empty() && prefix.front() != '/') ||
      (prefix.empty() && FieldText(record->szUrlPrefix).empty())) {
    return false;
  }
  Extension ext;
  ext.prefix = prefix;
  std::error_code ec;
  ext.pageFolder = fs::absolute(folder, ec);
  if (ec) return false;
  ext.proc = record->pfnHttpExtensionProc;
  ext.terminate = record->pfnTerminateExtension;

  auto taken = [&] {
    for (const Extension& existing : instance->config->extensions) {
      if (EqualNoCase(existing.prefix, prefix)) return true;
    }
    return false;
  };
  {
    std::lock_guard<std::mutex> lock(instance->configMutex);
    if (taken()) return false;
  }
  // Called without the lock: the extension may call back into the server.
  if (record->pfnGetExtensionVersion != nullptr) {
    PexoVersionInfo version{};
    if (record->pfnGetExtensionVersion(&version) == 0) return false;
  }
  std::lock_guard<std::mutex> lock(instance->configMutex);
  if (taken()) return false;
  auto next = std::make_shared<Config>(*instance->config);
  next->extensions.push_back(std::move(ext));
  instance->config = std::move(next);
  return true;
}

bool PexoExportHtmlTags(PexoServerHandle handle, const char* prefix, const PexoHtmlTag* tags) {
  std::shared_ptr<Instance> instance = Find(handle);
  if (!instance || prefix == nullptr || tags == nullptr) return false;
  std::string key = prefix;
  while (!key.empty() && key.back() == '/') key.pop_back();
  std::vector<Tag> table;
  for (const PexoHtmlTag* t = tags; t->tag != nullptr || t->handler != nullptr; ++t) {
    if (t->tag != nullptr && t->handler != nullptr && *t->tag != '\0') {
      table.push_back(Tag{t->tag, t->handler});
    }
  }
  std::lock_guard<std::mutex> lock(instance->configMutex);
  auto next = std::make_shared<Config>(*instance->config);
  next->tags[Lower(key)] = std::move(table);
  instance->config = std::move(next);
  return true;
}

bool PexoWaitForShutdown(PexoServerHandle handle) {
  std::shared_ptr<Instance> instance = Find(handle);
  if (!instance) return false;
  std::unique_lock<std::mutex> lock(instance->stateMutex);
  instance->stateChanged.wait(lock, [&] { return instance->shutdownSignalled; });
  return true;
}

bool PexoSignalShutdown(PexoServerHandle handle) {
  std::shared_ptr<Instance> instance = Find(handle);
  if (!instance) return false;
  instance->Signal();
  return true;
}

bool PexoShutdownHTTPServer(PexoServerHandle handle) {
  std::shared_ptr<Instance> instance = Find(handle);
  if (!instance) return false;
  instance->Signal();
  // Joining the request threads from one of them would never end.
  if (t_servingInstance == instance.get()) return false;
  {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    if (g_servers.erase(handle) == 0) return false;  // another thread got here first
  }
  // No more connections; requests in progress end before the extension is
  // told to unload.
  instance->guard->Close();
  // What the connections held at the most, as the gate counts it: the
  // figure that the bound of the whole process rests on (README).
  const RequestGate& gate = instance->guard->Gate();
  std::fprintf(stderr, "HTTP server: stopped; its connections held at most %llu KiB at once (%zu connections)\n",
               static_cast<unsigned long long>((gate.PeakBufferedBytes() + 1023) / 1024), gate.PeakConnections());
  for (const Extension& ext : instance->Snapshot()->extensions) {
    if (ext.terminate != nullptr) ext.terminate(kPexoTermMustUnload);
  }
  return true;
}

int PexoGetServerPort(PexoServerHandle handle) {
  std::shared_ptr<Instance> instance = Find(handle);
  return instance ? instance->port : 0;
}

std::string PexoGetStartupError() { return t_startupError; }

void PexoSetLogSink(PexoLogSink sink) { g_logSink.store(sink); }

void PexoSetDescriptorReserve(size_t descriptors) { g_descriptorReserve.store(descriptors); }

std::string PexoGetOpenFilesText(PexoServerHandle handle, const std::string& keptFor) {
  std::shared_ptr<Instance> instance = Find(handle);
  if (!instance) return "";
  const OpenFilePlan& files = instance->files;
  const std::string reserve = std::to_string(files.reserve) + " descriptors kept for " + keptFor;
  if (files.connections < files.most) {
    return "at most " + std::to_string(files.connections) + " connections at once, not " + std::to_string(files.most) +
           ": the open-file limit of " + std::to_string(files.limit) +
           (files.limit == files.hard ? " (the hard limit)" : "") + " leaves no more beside the " + reserve;
  }
  return "open-file limit " + std::to_string(files.limit) +
         (files.limit > files.before ? " (raised from " + std::to_string(files.before) + ")" : std::string()) + ": " +
         std::to_string(files.connections) + " connections at most, " + reserve;
}

std::string PexoGetServerUrl(PexoServerHandle handle) {
  std::shared_ptr<Instance> instance = Find(handle);
  if (!instance) return "";
  std::string host = instance->address;
  if (instance->wildcard == Instance::Wildcard::kIpv6) {
    host = "::1";
  } else if (instance->wildcard != Instance::Wildcard::kNone || host.empty()) {
    host = "127.0.0.1";
  }
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return std::string(instance->https ? "https" : "http") + "://" + host + ":" + std::to_string(instance->port);
}

std::string PexoGetListenUrl(PexoServerHandle handle) {
  std::shared_ptr<Instance> instance = Find(handle);
  if (!instance) return "";
  std::string host = instance->address;
  if (instance->wildcard == Instance::Wildcard::kIpv4) {
    host = "0.0.0.0";
  } else if (instance->wildcard != Instance::Wildcard::kNone) {
    host = "::";
  }
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return std::string(instance->https ? "https" : "http") + "://" + host + ":" + std::to_string(instance->port);
}

std::string PexoGetListenScope(PexoServerHandle handle) {
  std::shared_ptr<Instance> instance = Find(handle);
  if (!instance || instance->wildcard == Instance::Wildcard::kNone) return "";
  std::vector<std::string> addresses;
  std::string scope;
  switch (instance->wildcard) {
    case Instance::Wildcard::kIpv4:
      scope = "every IPv4 address of this machine";
      addresses = MachineAddresses(AF_INET);
      break;
    case Instance::Wildcard::kIpv6:
      scope = "every IPv6 address of this machine";
      addresses = MachineAddresses(AF_INET6);
      break;
    default: {
      scope = "every IPv6 and IPv4 address of this machine";
      addresses = MachineAddresses(AF_INET6);
      const std::vector<std::string> v4 = MachineAddresses(AF_INET);
      addresses.insert(addresses.end(), v4.begin(), v4.end());
      break;
    }
  }
  for (size_t i = 0; i < addresses.size(); ++i) scope += (i == 0 ? ", now " : ", ") + addresses[i];
  return scope;
}
