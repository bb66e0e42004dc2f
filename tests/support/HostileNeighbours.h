#pragma once
// Clients that try to keep a web server from its other clients, every kind
// at once, and a client of the pages beside them: for the tests of the
// service and of Playback as programs, over HTTP and HTTPS.
//
// The hostile ones: heads sent a line a second, bodies sent a byte a
// second, bodies of 990,000 bytes of 1,000,000 that then stop (and again
// on a new connection once answered) so that they fill the server's room
// for bodies, streams of chunk lines with 8,000-byte extensions and of
// empty lines that never end, pipelined page requests as fast as they are
// answered, 600 connections that send nothing and are opened again as soon
// as the server drops them, 70 connections that pipeline requests and never
// read an answer (over HTTPS without credentials), and (over HTTPS) TLS
// handshakes that stop after their first bytes, and connections that leave
// a TLS record half sent or send one byte a record; besides, (over HTTPS)
// handshakes that offer only the finite-field group ffdhe8192, first
// records that announce a ClientHello of 131,000 bytes and second hellos
// that announce as much after a HelloRetryRequest, (with logins) failed
// logins with user names of 5,400 bytes against a yescrypt password file,
// 64 connections of eight addresses pipelining them besides, a client
// that pipelines 120 requests for the page and reads the 100th answer
// slowly, and pipelined requests for a script that ask it compressed with
// br, as fast as they are answered. A client that logs in as the page
// client does asks ranges of the large page and of the script meanwhile,
// and checks each answer against the whole file. And those that move, but
// slower than a client: 128 connections from two addresses lingering after
// a bad line or "Connection: close", never reading and sending a byte
// every 0.5 s, 256 heads sent a byte every 0.5 s or 0.9 s from four
// addresses, 128 readers of the large page at 512 bytes a second; beside
// them 32 readers of 100 pipelined requests for it at 8 KiB a second, and
// whole bodies of 72 KiB that wait for the room the stalled bodies hold.
// Each is opened again once the server lets it go.
// The page client
// meanwhile asks, each on a fresh connection from another address (another
// user's machine), for a page and for a small POST whose 12-byte body
// comes 50 ms after its head.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/TestEnv.h"

namespace kzr::test {

struct NeighbourTarget {
  int port = 0;
  bool tls = false;
  std::string page;         // a page to GET ("/KZR/1.gif")
  std::string big;          // a large page that the clients that never read ask for ("" for `page`)
  std::string script;       // a script under 64 KiB, asked compressed ("" for `page`)
  std::string post;         // an action that takes a POST, with its query
  std::string credentials;  // "user:password" of the page client; "" without logins
};

struct NeighbourFigures {
  int pages = 0;  // pages and POSTs asked for
  int posts = 0;
  std::chrono::milliseconds slowestPage{0};
  std::chrono::milliseconds slowestPost{0};
  std::chrono::milliseconds medianPage{0};
  std::chrono::milliseconds medianPost{0};
  // What was not answered 200 within the bound ("page 3: 408 after 10002 ms").
  std::vector<std::string> failures;
  // The answers the hostile clients got, by kind ("stalled body 408").
  std::map<std::string, int> hostileAnswers;
  // The server's resident memory, KiB: before, at the peak, and after the
  // hostile clients have gone.
  size_t residentBefore = 0;
  size_t residentPeak = 0;
  size_t residentAfter = 0;
  // The CPU time of the server's gate loops: beside the hostile clients,
  // and in the quiet after them with only connections held that leave a
  // record half sent, send one byte a record (HTTPS) or half a head (HTTP).
  std::chrono::milliseconds gateCpuCrowd{0};
  std::chrono::milliseconds gateCpuQuiet{0};
  std::chrono::milliseconds quiet{0};
  // The quiet in quarter seconds: the share of each that the gate loops
  // used. A loop that turned on a half record uses a part of every one;
  // the work of anything else on the machine comes in bursts.
  std::vector<double> quietShares;
  // How much longer than its CPU time a small piece of work took before
  // the hostile clients came (1 on an idle machine): the bound of the
  // pages grows with it, so that a busy machine is not taken for a slow
  // gate.
  double crowding = 1;
};

// The CPU time (user and system) of the threads of process `pid` named
// `name`, from /proc.
std::chrono::milliseconds ThreadCpu(pid_t pid, const std::string& name);

// The resident memory of process `pid` in KiB; 0 when it cannot be read.
size_t ResidentKib(pid_t pid);

// Runs the hostile clients against `target` for `duration` while the page
// client asks every half second; a page or POST not answered 200 within
// `bound`, grown by the crowding of the machine, is a failure. The memory
// is that of `pid`.
NeighbourFigures RunBesideHostileNeighbours(const NeighbourTarget& target, pid_t pid, std::chrono::seconds duration,
                                            std::chrono::milliseconds bound);

// The figures as lines for the test's output.
std::string Describe(const NeighbourFigures& figures);

// Runs RunBesideHostileNeighbours for 12 s with a bound of 5 s (generous for
// a busy machine: held up by the hostile clients, the page client would
// wait for their 10 s) and checks what it found: every page and POST
// answered in time, the memory within the README's bound (with logins, the
// password hashes' part too; loose in a sanitizer build), the gate's loops
// near idle in the quiet after them, no finite-field handshake taken, no
// 100th answer cut and every range answered right. Then `stopped`
// stops the server and gives what it wrote (its standard error): the peak
// of the gate's own count of the bytes it held, which the server says as
// it stops, must be within the gate's part of the README's bound, in every
// build. Prints the figures and records them as the test's properties.
void ExpectAnsweredBesideHostileNeighbours(const NeighbourTarget& target, pid_t pid,
                                           const std::function<std::string()>& stopped);

// The gate's part of the README's bound: at most 512 connections, each its
// read buffer (32 KiB), one head (16 KiB), its body's own 64 KiB, one
// answer's 64 KiB and its TLS session (40 KiB), and the bodies past their
// own 16 MiB and one body of 1 MiB; in KiB.
inline constexpr long long kGateBoundKib = 512 * (32 + 16 + 64 + 64 + 40) + 17 * 1024;

// The peak that the server said as it stopped ("HTTP server: stopped; its
// connections held at most N KiB at once"), in KiB; -1 when `output` has
// no such line.
long long GatePeakKib(const std::string& output);
// The most connections one client address held at once, as the server said
// it as it stopped ("(M connections, P of one client address)"); -1 when
// `output` has no such line.
long long HeldByOneAddress(const std::string& output);

// Clients that each ask for a large file (`path`, over plain HTTP) and read
// nothing of its answer, `perAddress` connections from each of `addresses`
// addresses (127.0.10.1 and on), every one opened again once the server
// ends it: each holds a socket of the server and the file it answers from.
// Until the object goes.
class LargeFileCrowd {
 public:
  LargeFileCrowd(int port, const std::string& path, int addresses, int perAddress);
  ~LargeFileCrowd();
  LargeFileCrowd(const LargeFileCrowd&) = delete;
  LargeFileCrowd& operator=(const LargeFileCrowd&) = delete;
  // Connections opened so far, and those of them the server has ended.
  int Opened() const { return m_Opened.load(); }
  int Ended() const { return m_Ended.load(); }

 private:
  void Run(int port, const std::string& request, int addresses, int perAddress);
  std::atomic<bool> m_Stop{false};
  std::atomic<int> m_Opened{0};
  std::atomic<int> m_Ended{0};
  std::thread m_Thread;
};

// Clients that each ask for `path` and read nothing of its answer, through
// a receive buffer of 4 KiB: `perAddress` from each of `addresses`
// addresses (127.0.<group>.1 and on, in turn), every one opened again 0.2 s after
// the server ends it or turns it away. Their connects and (over TLS) their
// handshakes go on side by side, none waiting on another, so that those
// the server has not taken wait in its listening queue as a crowd's do.
// Until the object goes.
class UnreadingCrowd {
 public:
  UnreadingCrowd(const NeighbourTarget& target, const std::string& path, int group, int addresses, int perAddress);
  ~UnreadingCrowd();
  UnreadingCrowd(const UnreadingCrowd&) = delete;
  UnreadingCrowd& operator=(const UnreadingCrowd&) = delete;
  // Connections opened so far; of them, those whose request went out, and
  // those the server ended (closed, or reset: turned away among them).
  int Opened() const { return m_Opened.load(); }
  int Asked() const { return m_Asked.load(); }
  int Ended() const { return m_Ended.load(); }

 private:
  void Run(const NeighbourTarget& target, const std::string& request, int group, int addresses, int perAddress);
  std::atomic<bool> m_Stop{false};
  std::atomic<int> m_Opened{0};
  std::atomic<int> m_Asked{0};
  std::atomic<int> m_Ended{0};
  std::thread m_Thread;
};

// What a server says at its start of a gate that the open-file limit made
// smaller ("at most N connections at once, not 512, S of one client
// address, not 64: ..."), found in `said`: N in `connections` and S in
// `perAddress`; false when it says no such thing (`perAddress` is then 64,
// the default share).
bool SaidSmallerGate(const std::string& said, size_t* connections, size_t* perAddress);

// Starts an UnreadingCrowd of `addresses` x `perAddress` clients (from
// 127.0.<group>.x) asking for the large page, and 3 s later asks for the
// page and the small POST from another address every half second for 10 s:
// each must be answered 200 within 3 s, and half of them within 1 s, both
// grown by the crowding of the machine (answered as though the crowd were
// not there, not after the crowd's connections). Then `stopped` stops the
// server and gives what it wrote: its stop line (what it gave up and turned
// away) is printed with the figures, and no address held more than `share`
// connections at once (a crowd's address with more clients than that held
// as many).
void ExpectAnsweredBesideUnreadingCrowd(const NeighbourTarget& target, int group, int addresses, int perAddress,
                                        size_t share, const std::function<std::string()>& stopped);

// A browser's six connections at once from the page client's address, as
// for a page and its scripts: the page asked on five and the small POST
// (its body with its head) on the sixth, every request sent before any
// answer is read. Each is answered 200 within 10 s, grown by the crowding
// of the machine.
void ExpectABrowsersSixConnectionsAnswered(const NeighbourTarget& target);

// How many addresses, and clients of each, a crowd has beside a server
// that says it takes `connections` at once, `share` of one address.
using CrowdShape = std::function<std::pair<int, int>(size_t connections, size_t share)>;

// Twice as many clients as the connections taken, each address within its
// share: together they hold every connection the server takes.
std::pair<int, int> TwiceTheGate(size_t connections, size_t share);

// Clients of one address, 60 and more than the connections taken: they
// hold its share, a small part of them, and no more.
std::pair<int, int> OneAddressPastTheGate(size_t connections, size_t share);

// How much longer than its CPU time a small piece of work takes now (1 on
// an idle machine): the factor by which a test's bound of a time grows.
double Crowding();

// The settings of HTTPS without logins: the certificate and its key that
// MakeCertificate wrote into `dir`.
std::string HttpsSettings(const TempDir& dir);

// The settings of HTTPS with logins: a certificate, its key and a password
// file of the user "admin" with the password "secret" (a yescrypt hash at
// the system's default cost), written into `dir`.
std::string HttpsWithLogins(const TempDir& dir);

}  // namespace kzr::test
