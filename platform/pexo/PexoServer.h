#pragma once
// Server side of the HTTP server library layer.
//
// A program starts a server, registers one extension under a URL prefix with
// its page folder, exports a table of tags, then waits until it is told to
// shut down. While it runs, the server:
//
// - Serves the page folder's files under the prefix. The prefix is matched
//   without regard to case (/KZR and /kzr reach the same pages); each path
//   component is matched exactly first and without regard to case when the
//   exact name is missing, as Windows would. Paths with ".", "..", "\", ":"
//   or NUL components are refused (400); nothing outside the page folder is
//   served, not even through a symbolic link (404).
// - Expands tag markers: in a .htm, .html or .js page under the prefix of
//   at most 64 KiB, each marker "<%=TagName%>" whose name is in the
//   exported table is replaced by what that tag's handler writes for this
//   request (its query string and posted data); a marker with an unknown
//   name is left out of the answer. A larger page is served as it stands
//   (the pages' largest is 39 KiB): no request reads or scans more of a
//   page than 64 KiB.
// - Runs one action directly: a request whose last path component, without
//   its extension, equals an exported tag name (without regard to case) and
//   for which no such file exists answers with that handler's output alone.
//   "/KZR/GetStatusDetails?device_key=A&key=B" and
//   "/KZR/GetStatusDetails.htm?..." both call the "GetStatusDetails" handler;
//   a real file of that name wins over the tag.
// - Calls the extension's HttpExtensionProc once for every request that it
//   answers (a file or an action), before the answer is sent. The header
//   lines it sends with request code kPexoReqSendHeader become the answer's
//   headers ("Content-type: ..." sets the content type of a file). Without a
//   content type from the extension, a file gets the type of its extension.
//   An action's answer is always "text/plain; charset=utf-8": it is data for
//   the pages' reader, never a page a browser would render. Requests that
//   find nothing (404) or are refused do not reach the extension.
// - Sends on every answer "X-Content-Type-Options: nosniff",
//   "X-Frame-Options: SAMEORIGIN" and "Content-Security-Policy:
//   frame-ancestors 'self'".
// - Refuses (403, logged) a request that may change state (every POST, and a
//   direct action request) when its Origin, or without one its Referer,
//   names an origin other than the server's own (or one listed in the
//   setting HttpAllowedOrigins, blank- or comma-separated), or, with neither,
//   when the browser's Sec-Fetch-Site says another site. A server on loopback
//   answers only requests whose Host is a loopback name (403 otherwise).
// - HTTP and HTTPS alike: a connection holds a request thread only once its
//   whole request, head and body, has arrived, and the request thread never
//   touches the socket: the gate's loops write its answer as the socket
//   takes it, reading and writing each connection a bounded share at a
//   time; a request must arrive within 10 s of its connection's start or of
//   the answer before it (over HTTPS the first one with the TLS handshake),
//   with at most 100 header lines in 16 KiB; a body's first 64 KiB never
//   wait for other bodies, and one that sends nothing for 5 s gets 408; an
//   answer the client takes nothing of for 60 s ends the connection; a
//   connection carries at most 100 requests; at most 512 connections at
//   once (fewer where the open-file limit leaves less: see
//   PexoSetDescriptorReserve), of which one client address holds at most
//   HttpConnectionsPerAddress (64 when not set; of a gate made smaller by
//   that limit, the same part, but no fewer than six, what a browser opens
//   at once, unless set fewer); a connection is taken off the listening queue as it
//   comes, into a free slot, to wait a few seconds for one, or turned away
//   (closed with a reset: its address at its share, no room to wait, or
//   its wait over), and a request that makes progress is never given up
//   for a new connection (see RequestGate.h). An answer with "Connection: close" ends
//   its connection once written: the server closes its sending side and
//   reads and drops what the client still sends until it closes, so that
//   no reset cuts the answer. A file larger than 64 KiB is written from
//   the file a piece at a time.
// - Compresses an answer made in memory (a page of at most 64 KiB, as it
//   stands or expanded, and an action's answer) of a text type and 1 KiB or
//   more, with brotli or gzip as the request's Accept-Encoding weighs them,
//   at the levels of answers made as they are asked for (brotli quality 5,
//   gzip 6), at most 4 at once (an answer that finds none free goes as it
//   is); such an answer says "Vary: Accept-Encoding" (see AnswerCoding.h).
//   A larger file, and an answer to a request that asks a range, are never
//   compressed.
// - Answers the Range of a GET of a file as it stands, small or large, as
//   RFC 9110 section 14 has it (see ByteRanges.h): one range gets 206 with
//   its bytes, cut at the file's end, and a range that begins past the end
//   416 with "Content-Range: bytes */size"; several ranges, a range of
//   another unit or one that is none, two Range lines, or a Range under
//   If-Range (the server gives no validator) get the whole file with 200.
//   A page with its markers expanded, an action's answer and an error are
//   whole, whatever the Range.
// - A request head whose body length has no one plain reading is refused
//   (400) before any handler sees it: Content-Length together with
//   Transfer-Encoding, two Content-Length lines, a length that is not plain
//   digits, a coding other than one "chunked", a header line without a
//   colon or with a blank before it, a folded line, a bare CR, a NUL or
//   another control byte, a body on a GET (see RequestHead.h); a coding
//   before "chunked" gets 501. A request that declares a body over
//   kPexoMaxBodyBytes gets 413 as soon as its head has come, before any
//   "100 Continue".
// - After an error answer that may leave part of its request unread (a head
//   that does not parse, a URL too long, a body too large, a refusal before
//   the body was read) the connection is closed ("Connection: close").
//
// The server listens on the settings' HttpAddress (default 127.0.0.1) and the
// port chosen by the start-up block (HttpPort, default 2381, or
// PlaybackHttpPort, default 2382), under the analyser's settings key. It
// speaks HTTPS when both HttpsCertificate and HttpsKey (PEM file paths) are
// set, as the common "intermediate" profile has it: TLS 1.2 and 1.3, key
// exchange on elliptic curves only, ECDHE with AEAD suites in TLS 1.2, no
// renegotiation by the client; a ClientHello announced longer than 16 KiB
// ends its connection (see GateTls.h). Request bodies are limited to
// kPexoMaxBodyBytes (413 beyond).
//
// Logins: when HttpPasswordFile names a file of "user:hash" lines (crypt(3)
// hashes), every request must carry HTTP Basic credentials of one of its
// users (401 with WWW-Authenticate otherwise). The file is looked at at each
// login and read again when it has changed, so a change holds from the next
// login with no restart. A line that is not "user:hash" is skipped (said in
// the log once each time the file changes); while the file cannot be read
// (gone, no regular file, over 1 MiB) every request is answered 503 with
// Retry-After (said once in the log). The Base64 value is decoded
// strictly. A failed login is logged (user name, cut when long, and address;
// an address's further failures within a second folded into one line);
// from the third failure of a user name from an address on, that user name
// must wait before its next try from that address (1 s, doubled with each
// failure up to a minute; 429 with Retry-After meanwhile); other users from
// the same address are not held up, unless the address has failed ten
// times, with whatever names: then it waits as a whole. Password hashes run
// two at a time, one per address (429 for a second one; 503 when no turn
// comes within 3 s); a request with the same credentials as a hash under
// way, from any address, waits for its outcome. The failures are kept in a table of at most 4 MiB,
// whatever the names (see Logins.h). An HttpAddress other than
// loopback is refused unless the server speaks HTTPS and has a password
// file, so nothing reachable from other machines answers without a login.
//
// Handles are non-zero 32-bit numbers; several servers may run in one
// process. Every call with an unknown handle does nothing and returns false.
#include <cstddef>
#include <cstdint>
#include <string>

using PexoServerHandle = uint32_t;

// Connection identifier of one request; valid only while the request runs.
using PexoConnId = uint64_t;

// Request codes of the server-support function.
inline constexpr uint32_t kPexoReqSendHeader = 2012;    // buffer: one header line "Name: value"
inline constexpr uint32_t kPexoReqEndOfHeaders = 2001;  // no buffer; later header lines are refused

// Flags passed to TerminateExtension: the extension is being unloaded.
inline constexpr uint32_t kPexoTermMustUnload = 1;

// Largest accepted request body.
inline constexpr uint32_t kPexoMaxBodyBytes = 1024 * 1024;

using PexoServerSupportFn = int (*)(PexoConnId ConnID, uint32_t dwRequest, void* lpvBuffer, uint32_t* lpdwSize,
                                    uint32_t* lpdwDataType);

// The per-request control block handed to HttpExtensionProc and the tag
// handlers. Its texts live until the request's answer has been built.
struct PexoControlBlock {
  PexoConnId ConnID;
  const char* lpszMethod;       // "GET", "POST", ...
  const char* lpszQueryString;  // raw text after "?", not decoded; "" when none
  const char* lpszPathInfo;     // the decoded request path, prefix included
  uint32_t cbTotalBytes;        // size of the posted data
  const char* lpbData;          // the posted data, NUL-terminated; "" when none
  PexoServerSupportFn ServerSupportFunction;
};

// The writer handed to tag handlers: formats like printf and appends to the
// answer of the request that the control block belongs to.
typedef void (*PexoWriter)(PexoControlBlock* ecb, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A tag handler: called on one of the server's request threads; several may
// run at once. Its result is not looked at (handlers return 0).
using PexoTagHandler = int (*)(PexoControlBlock* ecb, PexoWriter write);

// One entry of an exported tag table; a table ends with {nullptr, nullptr}.
struct PexoHtmlTag {
  const char* tag;
  PexoTagHandler handler;
};

// Filled by the extension's GetExtensionVersion.
struct PexoVersionInfo {
  uint32_t dwExtensionVersion;
  char lpszExtensionDesc[256];
};

using PexoGetExtensionVersionFn = int (*)(PexoVersionInfo* version);
using PexoHttpExtensionProcFn = uint32_t (*)(PexoControlBlock* ecb);
using PexoTerminateExtensionFn = int (*)(uint32_t flags);

// Which setting gives the listening port.
enum PexoPortChoice : uint32_t {
  kPexoPortHttp = 0,      // HttpPort, default 2381 (the analyser service)
  kPexoPortPlayback = 1,  // PlaybackHttpPort, default 2382 (the playback program)
  kPexoPortAnyFree = 2,   // a free port chosen by the system (tests); see PexoGetServerPort
};

// Start-up block. The size word, the flags and the name are kept as the
// caller writes them; only dwPortChoice steers the server. A zeroed block
// listens on HttpPort.
struct PexoStartupBlock {
  uint32_t cbSize;
  uint32_t dwFlags;
  char szServerName[516];
  char szFolder[1055];
  uint32_t dwPortChoice;  // a PexoPortChoice
};

// Language entry that an extension record points at (kept, not used).
struct PexoLanguageEntry {
  uint32_t cbSize;
  const char* pszLanguage;
  const char* pszLinkText;
  uint32_t reserved[3];
};

// Extension record. The page folder field has room for any Linux path; a
// relative folder is taken from the current directory at registration.
// The option word and the version word are kept, not used.
struct PexoExtensionRecord {
  uint32_t cbSize;
  char szUrlPrefix[780];
  char szPageFolder[4096];
  uint32_t dwOptions;
  uint32_t dwVersion;
  const PexoLanguageEntry* pLanguage;
  uint8_t reserved[16];
  PexoGetExtensionVersionFn pfnGetExtensionVersion;
  PexoHttpExtensionProcFn pfnHttpExtensionProc;
  PexoTerminateExtensionFn pfnTerminateExtension;
};

// Starts a server as the block and the settings say and writes its handle
// (non-zero) to `handle`; writes 0 and returns false when it cannot start
// (bad port or address setting, port taken, certificate unreadable, an
// address other than loopback without HTTPS and logins, password file
// unreadable, a share per address that is no number, an open-file limit
// too low: see PexoSetDescriptorReserve). The reason goes to
// standard error and to PexoGetStartupError;
// a port it cannot listen on is named with the setting that chose it and the
// settings file.
bool PexoStartupHTTPServer(const PexoStartupBlock* block, PexoServerHandle* handle);

// Registers an extension under the record's URL prefix ("/KZR"; trailing "/"
// ignored). Calls its GetExtensionVersion once; false (nothing registered)
// when that returns 0, the prefix is empty or already registered.
bool PexoRegisterIsapiExtension(PexoServerHandle handle, const PexoExtensionRecord* record);

// Makes the table's tags callable from the pages under `prefix` (matched
// without regard to case). The table is copied; a later export for the same
// prefix replaces it.
bool PexoExportHtmlTags(PexoServerHandle handle, const char* prefix, const PexoHtmlTag* tags);

// Names the server's home page, a path ("/KZR/AdminHome.htm"). Then a GET
// or HEAD of its folder ("/KZR" or "/KZR/", the prefix in any case) or of
// "/", which name no file, is answered "302 Found" with the home page as
// its Location: the address of the folder that a start line names opens
// the home page. False (nothing changed) for an unknown handle, or a path
// that does not begin with "/" or holds a blank or a control character.
bool PexoSetHomePage(PexoServerHandle handle, const char* path);

// Blocks until PexoSignalShutdown or PexoShutdownHTTPServer is called for the
// handle (or its listener ends on its own).
bool PexoWaitForShutdown(PexoServerHandle handle);

// Ends the wait above; callable from any thread. The server keeps serving
// until PexoShutdownHTTPServer.
bool PexoSignalShutdown(PexoServerHandle handle);

// Stops the listener, waits for requests in progress, calls each extension's
// TerminateExtension and frees the handle. Must not be called from one of
// the server's own request threads (returns false there after signalling).
// Says, as its other lines (through the sink, else on standard error),
// what its connections held at the most, as the request gate counts it, the most one client address held, and what it
// gave up and turned away: "HTTP server: stopped; its connections held at
// most N KiB at once (M connections, P of one client address); G given up
// to make room, T turned away as they came or after their wait for a
// slot".
bool PexoShutdownHTTPServer(PexoServerHandle handle);

// Where the server writes its own log lines: a refused request (403), a
// failed login (user name and address, never the password), what is wrong
// with the password file (a line skipped, a file that cannot be read), and
// the lines it always says: why a start failed, a request or the acceptor
// that failed, its stop. Texts in them come from requests and settings:
// the sink escapes them for its file (LogSafeText); a value that a request
// chose comes cut past 128 bytes, with its length and digest. Null (the
// default) drops the lines about requests and logins, and writes the others
// as PexoWriteServerLine does.
using PexoLogSink = void (*)(const std::string& line);
void PexoSetLogSink(PexoLogSink sink);
// A line of the server's own on standard error, as the programs say them
// (where an operator looks: the console, or the journal of a systemd
// unit): "HTTP server: " and the line, escaped as a log line is
// (LogSafeText), written whole in one write, after any that another thread
// writes so at once. A sink, or a part of one.
void PexoWriteServerLine(const std::string& line);

// The descriptors that every server started from now on leaves to the rest
// of the program (its own files and sockets, its database connections, its
// log), kPexoDescriptorReserve by default, and what they are kept for, as
// its lines say it ("the recording"; "the rest of the program" by default).
// At its start a server raises the process's soft open-file limit to cover
// what it can use (two descriptors for each of its connections, what its
// request threads hold while they answer) beside these, up to the hard
// limit; where the hard limit leaves less, it takes fewer connections than
// 512 and runs fewer request threads than 64, so that it never takes them
// (see OpenFileLimit.h). A limit that leaves less than its smallest gate (8
// connections, 4 request threads) beside them is a start refused, which
// says the limit needed and where to set it: "the open-file limit of 128
// (the hard limit) leaves the web server no room beside the 152
// descriptors kept for <keptFor>: it needs an open-file limit of 220 at
// least (8 open at its start, those 152, and 60 for the web server at its
// smallest, 8 connections and 4 request threads); the hard limit is
// LimitNOFILE in the systemd unit that starts the program, or ulimit -Hn in
// the shell that starts it". A page that cannot be opened for want of descriptors all
// the same is answered 503 with "Retry-After: 1".
inline constexpr size_t kPexoDescriptorReserve = 64;
void PexoSetDescriptorReserve(size_t descriptors, const std::string& keptFor);

// What a started server made of the open-file limit, for its program to
// say at start: "open-file limit 1713 (raised from 1024): 512 connections
// at most, 64 of one client address, 152 descriptors kept for <keptFor>",
// or, where the hard limit left less, "at most 281 connections at once,
// not 512, 35 of one client address, not 64: the open-file limit of 1024
// (the hard limit) leaves no more beside the 152 descriptors kept for
// <keptFor> (35 request threads, not 64)"; the request threads alone cut,
// "at most 63 request threads at once, not 64 (512 connections, 64 of one
// client address): ..." (OpenFilesText). Whatever the limit cuts, the line
// begins "at most", which the programs print; "" for an unknown handle.
std::string PexoGetOpenFilesText(PexoServerHandle handle);

// Why the last PexoStartupHTTPServer on the calling thread failed; "" after
// a successful start.
std::string PexoGetStartupError();

// The port the server listens on; 0 for an unknown handle.
int PexoGetServerPort(PexoServerHandle handle);

// "http://127.0.0.1:2381" or "https://...": where a browser on this machine
// reaches the server (the scheme, address and port it really serves; a
// wildcard address shows as 127.0.0.1, or ::1 for IPv6 alone); "" for an
// unknown handle.
std::string PexoGetServerUrl(PexoServerHandle handle);

// "https://0.0.0.0:2381": the scheme, the address the server listens on and
// its port. The address is the setting's, except that a wildcard (any
// spelling) shows as "0.0.0.0" or "[::]"; "" for an unknown handle.
std::string PexoGetListenUrl(PexoServerHandle handle);

// What a wildcard address covers, with the machine's addresses at this call
// (IPv6 link-local ones left out): "every IPv4 address of this machine, now
// 127.0.0.1, 192.0.2.2", "every IPv6 address ...", or "every IPv6 and IPv4
// address ..." when an IPv6 socket takes IPv4 too. "" for one address and
// for an unknown handle.
std::string PexoGetListenScope(PexoServerHandle handle);

// Where the pages under `path` are served, as a program says it at its start
// (the service's "KZR: serving" line, Playback's console): the listen URL
// with `path`, and for a wildcard what it covers, "https://0.0.0.0:2381/KZR/
// (every IPv4 address of this machine, now 127.0.0.1, 192.0.2.2)"; "" for an
// unknown handle.
std::string PexoGetServingText(PexoServerHandle handle, const std::string& path);
