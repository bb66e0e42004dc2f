#pragma once
// The descriptors of a program that serves pages. At its start a server
// raises the process's soft open-file limit to what it can use, up to the
// hard limit: what the process holds already, the gate's own, two for each
// of its connections (the socket and the file of a large answer, which the
// connection writes from the file) and one for each connection that may
// wait for a slot (GateSlots::MostWaiting), what each request thread holds
// at once while it answers, and a reserve that the program keeps for the
// rest of its work (the service: its recording). Where the hard limit
// leaves less, the gate shrinks as a whole, its request threads, its
// connections and the share of one client address in the proportion of
// its own bounds (eight connections a thread; of 512 connections, 64 an
// address), so that it never takes the reserve and no address holds a
// larger part of a small gate than of a full one, but for what a browser
// opens at once (kFewestPerAddress). A limit that leaves less than the
// smallest gate (kFewestConnections, kFewestRequestThreads) beside the
// reserve is not enough: the server does not start (Enough), rather than
// let its clients take the reserve.
#include <cstddef>
#include <string>

#include "platform/pexo/GateConnection.h"

namespace kzr::pexo {

// What one request thread holds open at once while it answers, at most.
// The page it reads is closed before a handler runs (a large file's
// descriptor goes to its connection, which counts it); a handler holds
// what it opens: the service's hold at most two database connections at
// once (discovery reads the management database while it holds its own;
// on SQLite three descriptors each: the file, its write-ahead log and its
// shared memory), or a server's tree file; Playback's one recorded file.
inline constexpr size_t kFilesPerRequestThread = 6;
// The gate's own: the listening socket, the acceptor's wake-up, each
// loop's wait and wake-up.
inline constexpr size_t kGateOwnFiles = 16;
// The fewest connections a gate takes, whatever the limit (a browser opens
// six at once).
inline constexpr size_t kFewestConnections = 8;
// The fewest request threads a gate runs, whatever the limit.
inline constexpr size_t kFewestRequestThreads = 4;
// The fewest connections one address holds of a smaller gate (unless the
// setting's share is less): a browser opens six at once to one server, for
// a page and its scripts and images, and one of them may be a POST.
inline constexpr size_t kFewestPerAddress = 6;

struct OpenFilePlan {
  size_t held = 0;            // open when the server started
  size_t reserve = 0;         // kept for the rest of the program
  size_t wanted = 0;          // what the server and the reserve can use
  size_t before = 0;          // the soft limit found
  size_t limit = 0;           // the soft limit now
  size_t hard = 0;            // the hard limit
  size_t connections = 0;     // the connections the gate takes at most
  size_t most = 0;            // ... of the gate's own bound (GateLimits::maxConnections)
  size_t threads = 0;         // the request threads the gate runs
  size_t mostThreads = 0;     // ... of the gate's own bound (GateLimits::requestThreads)
  size_t perAddress = 0;      // the connections one client address holds at most
  size_t mostPerAddress = 0;  // ... of the gate's own bound (GateLimits::connectionsPerAddress)
  size_t least = 0;           // the least limit it starts with: the smallest gate beside the reserve
  size_t leastGate = 0;       // ... of which the smallest gate's own (LeastGateFiles)
  // Whether the limit leaves the smallest gate beside the reserve.
  bool Enough() const { return limit >= least; }
};

// The descriptors of the connections of a gate that takes `connections`:
// two each, and one for each that may wait for a slot.
size_t ConnectionFiles(size_t connections);

// The descriptors of the smallest gate of `limits`: its own, its fewest
// request threads' and its fewest connections'.
size_t LeastGateFiles(const GateLimits& limits);

// The plan for a gate of `limits` beside `reserve` descriptors, when the
// process holds `held` and its limits are `soft` and `hard`.
OpenFilePlan PlanOpenFiles(const GateLimits& limits, size_t reserve, size_t held, size_t soft, size_t hard);

// What a program says of the plan, its reserve kept for `keptFor`: where
// the limit cuts anything of the gate, a line that begins "at most" and
// names what it cuts, each beside its own bound ("at most 8 connections at
// once, not 512, 6 of one client address, not 64: the open-file limit of
// ... leaves no more beside the ... (4 request threads, not 64)"; a share
// that the setting gives and the limit leaves whole, without a "not"; the
// request threads alone: "at most 63 request threads at once, not 64 (512
// connections, 64 of one client address): ..."); else "open-file limit L
// (raised from S): C connections at most, P of one client address, R
// descriptors kept for ...".
std::string OpenFilesText(const OpenFilePlan& plan, const std::string& keptFor);

// Counts the descriptors the process holds, plans, and raises the soft
// limit as planned (a limit that cannot be raised stays, and the plan
// follows it).
OpenFilePlan TakeOpenFiles(const GateLimits& limits, size_t reserve);

}  // namespace kzr::pexo
