/*
 * Sizes the gate to the descriptors the process may open. TakeOpenFiles reads the system's limits
 * and the descriptors held, has PlanOpenFiles do the arithmetic, which makes no system call, and
 * then raises the soft limit to the plan's. If the raise fails, it plans again within the old
 * limit, so the plan returned fits the limit in force. OpenFilesText only words a finished plan.
 */
#include "platform/pexo/OpenFileLimit.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace kzr::pexo {
namespace {

// No limit becomes the largest size_t, so that the plan's min and max need no special case for it.
size_t AsSize(rlim_t value) {
  return value == RLIM_INFINITY || value > std::numeric_limits<size_t>::max() ? std::numeric_limits<size_t>::max()
                                                                              : static_cast<size_t>(value);
}

// The descriptors the process holds (the listing's own not counted); 64
// when /proc cannot say.
size_t HeldDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 64;
  size_t count = 0;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  // One less for the descriptor that opendir itself holds, which is listed too.
  return count > 0 ? count - 1 : 0;
}

}  // namespace

size_t ConnectionFiles(size_t connections) { return 2 * connections + GateSlots::MostWaiting(connections); }

size_t LeastGateFiles(const GateLimits& limits) {
  // A setting below the smallest gate counts as it is: 2 request threads need 2 * 6 = 12
  // descriptors, not 4 * 6 = 24.
  return kGateOwnFiles + std::min(kFewestRequestThreads, limits.requestThreads) * kFilesPerRequestThread +
         ConnectionFiles(std::min(kFewestConnections, limits.maxConnections));
}

OpenFilePlan PlanOpenFiles(const GateLimits& limits, size_t reserve, size_t held, size_t soft, size_t hard) {
  OpenFilePlan plan;
  plan.held = held;
  plan.reserve = reserve;
  plan.before = soft;
  plan.hard = hard;
  plan.most = limits.maxConnections;
  plan.mostThreads = limits.requestThreads;
  plan.mostPerAddress = limits.connectionsPerAddress;
  plan.leastGate = LeastGateFiles(limits);
  plan.least = held + reserve + plan.leastGate;
  const size_t beside = held + kGateOwnFiles + reserve;
  const size_t gate = limits.requestThreads * kFilesPerRequestThread + ConnectionFiles(limits.maxConnections);
  plan.wanted = beside + gate;
  // Never below the soft limit found: with 2000 wanted, soft 1024 and hard 4096 give 2000, hard
  // 1500 gives 1500, and soft 4096 stays 4096.
  plan.limit = std::max(soft, std::min(plan.wanted, hard));
  // The sizes are unsigned: without the test, a limit below what is held beside the gate would
  // wrap to a huge room.
  const size_t room = plan.limit > beside ? plan.limit - beside : 0;
  // A gate of 0 descriptors returns here as well, so the division by it below is never reached.
  if (room >= gate) {
    plan.threads = plan.mostThreads;
    plan.connections = plan.most;
    plan.perAddress = plan.mostPerAddress;
    return plan;
  }
  // The gate in proportion to the room: as many threads of its own bound
  // as the room is of what it would use, the connections what the threads
  // leave, and an address's share the part of them that it is of a full
  // gate.
  plan.threads = std::clamp(limits.requestThreads * room / gate, std::min(kFewestRequestThreads, plan.mostThreads),
                            plan.mostThreads);
  const size_t threadFiles = plan.threads * kFilesPerRequestThread;
  const size_t left = room > threadFiles ? room - threadFiles : 0;
  const size_t fewest = std::min(kFewestConnections, plan.most);
  // Half of what is left is the upper bound, since each connection takes two descriptors; the loop
  // then steps down until the waiting ones fit as well, or the fewest is reached.
  plan.connections = std::clamp(left / 2, fewest, plan.most);
  while (plan.connections > fewest && ConnectionFiles(plan.connections) > left) --plan.connections;
  // An address's share in proportion, but never less than what a browser
  // opens at once: a lone browser is served whole by the smallest gate.
  const size_t mostPerAddress = std::max<size_t>(plan.mostPerAddress, 1);
  // The least of the three, so that the floor exceeds neither the setting nor the connections
  // there are, and clamp gets its bounds in order.
  const size_t fewestPerAddress = std::min({kFewestPerAddress, mostPerAddress, plan.connections});
  // With 64 of 512 as the full share, 100 connections give 64 * 100 / 512 = 12 an address; 40
  // would give 5, which the floor lifts to 6.
  plan.perAddress = std::clamp(plan.mostPerAddress * plan.connections / std::max<size_t>(plan.most, 1),
                               fewestPerAddress, mostPerAddress);
  return plan;
}

std::string OpenFilesText(const OpenFilePlan& files, const std::string& keptFor) {
  const std::string reserve = std::to_string(files.reserve) + " descriptors kept for " + keptFor;
  const std::string why = ": the open-file limit of " + std::to_string(files.limit) +
                          (files.limit == files.hard ? " (the hard limit)" : "") + " leaves no more beside the " +
                          reserve;
  const std::string share =
      std::to_string(files.perAddress) + " of one client address" +
      (files.perAddress < files.mostPerAddress ? ", not " + std::to_string(files.mostPerAddress) : std::string());
  const std::string threads =
      std::to_string(files.threads) + " request threads" +
      (files.threads < files.mostThreads ? ", not " + std::to_string(files.mostThreads) : std::string());
  // Fewer connections are told first, with any cut of the threads in brackets at the end; the next
  // case is for threads cut alone.
  if (files.connections < files.most) {
    return "at most " + std::to_string(files.connections) + " connections at once, not " + std::to_string(files.most) +
           ", " + share + why + (files.threads < files.mostThreads ? " (" + threads + ")" : std::string());
  }
  if (files.threads < files.mostThreads) {
    return "at most " + std::to_string(files.threads) + " request threads at once, not " +
           std::to_string(files.mostThreads) + " (" + std::to_string(files.connections) + " connections, " + share +
           ")" + why;
  }
  return "open-file limit " + std::to_string(files.limit) +
         (files.limit > files.before ? " (raised from " + std::to_string(files.before) + ")" : std::string()) + ": " +
         std::to_string(files.connections) + " connections at most, " + share + ", " + reserve;
}

OpenFilePlan TakeOpenFiles(const GateLimits& limits, size_t reserve) {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) {
    // Soft and hard alike, so the plan's limit comes out as 1024 and no raise is tried.
    files.rlim_cur = files.rlim_max = 1024;
  }
  const size_t held = HeldDescriptors();
  OpenFilePlan plan = PlanOpenFiles(limits, reserve, held, AsSize(files.rlim_cur), AsSize(files.rlim_max));
  if (plan.limit > plan.before) {
    // A copy, so that the hard limit is handed back unchanged and only the soft one moves.
    rlimit raised = files;
    raised.rlim_cur = static_cast<rlim_t>(plan.limit);
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
      // The old soft limit stands in for the hard one too, which keeps the new plan's limit at it.
      // The real hard limit is put back afterwards, as OpenFilesText compares the two to say which
      // one binds.
      plan = PlanOpenFiles(limits, reserve, held, plan.before, plan.before);
      plan.hard = AsSize(files.rlim_max);
    }
  }
  return plan;
}

}  // namespace kzr::pexo
