// What the agent reports, read as the service reads it.
#include <cerrno>
#include <cstring>

#include "analyser/foundation/HostAgentVersion.h"
#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/ServerIdentity.h"
#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/SnmpSession.h"
#include "setup/addserver/AddServer.h"

namespace addserver {

std::optional<AgentReport> ReadAgent(const std::string& agent, const std::string& community) {
  SnmpSession session;
  session.SetAgent(agent);
  session.SetCommunity(community);
  try {
    session.OpenSession();
  } catch (const CKZRException& e) {
    throw Refused("the agent at " + agent + " cannot be asked: " + std::strerror(static_cast<int>(e.OsError())) + ".");
  }
  // A text the agent does not report (or reports as another type) is "".
  auto text = [&session](const char* oid, size_t width) {
    try {
      return FitColumn(session.SNMPGetString(oid), width);
    } catch (const CKZRException&) {
      return std::string();
    }
  };
  AgentReport report;
  report.serial = text(kServerSerialNumberOid, kSerialChars);
  if (!session.LastRequestAnswered()) return std::nullopt;
  report.model = text(kServerModelOid, kTextChars);
  report.osName = text(kServerOsNameOid, kTextChars);
  report.osVersion = text(kServerOsVersionOid, kTextChars);
  report.osDescription = text(kServerOsDescriptionOid, kTextChars);
  // The host agent's version as the service finds it: the row of its process
  // in the agent's running-software table.
  HostAgentVersion hostAgent;
  static_cast<void>(hostAgent.UpdateAgentVersion(session));  // false also for a version of other characters
  report.hostAgent = FitColumn(hostAgent.GetVersionText(), kVersionChars);
  return report;
}

}  // namespace addserver
