#pragma once
// Registers a server in an installation's management stand-in, as the
// management software would on finding it, so that the service offers it
// among the servers it may monitor (the program kzr-add-server, which
// scripts/add-server runs).
//
// What it shares with the service is the service's own code: the settings
// and data sources it opens, the SNMP session that reads the agent (version,
// time-out, retries, how a text with stray bytes reads), the column cut
// (FitColumn: characters, never inside one), the catalogue look-up of the
// model and the supported systems (ServerCatalogue.h). Only the management
// rows themselves are written here.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace addserver {

// Exit statuses.
inline constexpr int kRegistered = 0;
inline constexpr int kRefused = 1;     // by what the agent or the databases say
inline constexpr int kWrongInput = 2;  // the command line, the folder, a name that is there already

// Why nothing was registered, and the exit status it ends with. Every
// message ends with " Nothing was changed."
struct Refusal {
  std::string message;
  int status;
};
Refusal WrongInput(const std::string& message);
Refusal Refused(const std::string& message);

// Widths of the management tables' columns (data/sql/mgmt_schema.sql), in
// characters as the service counts them.
inline constexpr size_t kNameChars = 255;
inline constexpr size_t kSerialChars = 64;
inline constexpr size_t kTextChars = 255;
inline constexpr size_t kAddressChars = 64;
inline constexpr size_t kVersionChars = 64;

// ---- the command line (each throws a Refusal with kWrongInput) ----

// A name the service's lists show as given: not empty, no blank at either
// end, UTF-8, and whole in the name columns (kNameChars characters).
void CheckName(const std::string& name);
// A community the service's SNMP sessions take: not empty, UTF-8 without
// control characters, at most SnmpSession::kMaxTextLength bytes.
void CheckCommunity(const std::string& community);

// HOST[:PORT]: an IPv4 address or a host name that resolves to one.
struct AgentAddress {
  std::string host;  // as given
  uint32_t ipv4 = 0;
  std::optional<uint16_t> port;

  std::string Dotted() const;
  // As the management stand-in holds it and the service reaches it: the
  // address, with the port when one was given.
  std::string Stored() const;
  // The address and the port the agent is asked at (161 when none was given).
  std::string Reached() const;
};
AgentAddress ParseAddress(const std::string& text);

// ---- the agent ----

// What an agent reports, each text as the service reads it and cut to its
// column as the service cuts it; "" for what it does not report.
struct AgentReport {
  std::string serial, model, osName, osVersion, osDescription;
  std::string hostAgent;  // the host agent's version, from its running-software row
};
// Reads the agent through the service's SNMP session; nothing when it did
// not answer. Throws a Refusal (kRefused) when no session can be opened.
std::optional<AgentReport> ReadAgent(const std::string& agent, const std::string& community);

// ---- the program ----

// Usage: the first paragraph is what a wrong command line shows.
extern const char* const kUsage;

// Runs the whole program on its arguments (without the program's name):
// what it read and what it did on `out`, refusals and warnings on `err`.
// Points this process's settings and data sources at the installation
// folder it is given: run it once per process. The exit status.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace addserver
