// The program: the command line, the installation, the agent, the checks
// against the service's catalogue, then the management rows.
#include "setup/addserver/AddServer.h"

#include <set>

#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/ServerIdentity.h"
#include "analyser/foundation/ServerCatalogue.h"
#include "analyser/foundation/SnmpSession.h"
#include "platform/snmp/SnmpMgr.h"
#include "platform/text/LogText.h"
#include "setup/addserver/Installation.h"

namespace addserver {

// The help text is a file of its own, which scripts/add-server prints without
// building this program.
const char* const kUsage =
#include "setup/addserver/Usage.inc"
    ;

namespace {

std::string Or(const std::string& text) { return text.empty() ? "(none)" : text; }

// The words of the command line, by place.
constexpr const char* kWords[] = {"DIR", "NAME", "HOST[:PORT]", "COMMUNITY"};
constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];

bool IsOption(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

// What is wrong with the command line's words, as the first line before the
// usage; "" when there are four and no option stands in the folder's place.
// Any text is a name or a community, one that begins with "-" too; in any
// other place, and among more or fewer words, such a word is an option, and
// the program has none but --help.
std::string WrongWords(const std::vector<std::string>& args) {
  const bool counted = args.size() == kWordCount;
  for (size_t i = 0; i < args.size(); ++i) {
    if (IsOption(args[i]) && (!counted || i == 0)) return "the option " + LogSafeText(args[i]) + " is unknown.";
  }
  if (args.size() > kWordCount) {
    return "'" + LogSafeText(args[kWordCount]) + "' is one word too many (a name or a community with blanks is " +
           "given in quotes).";
  }
  if (args.size() < kWordCount) {
    std::string missing;
    for (size_t i = args.size(); i < kWordCount; ++i) {
      if (i > args.size()) missing += i + 1 == kWordCount ? " and " : ", ";
      missing += kWords[i];
    }
    return missing + (kWordCount - args.size() == 1 ? " is" : " are") + " missing.";
  }
  return "";
}

int Register(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const std::string& folder = args[0];
  const std::string& name = args[1];
  const std::string& community = args[3];
  CheckName(name);
  CheckCommunity(community);
  // The folder before the host: a wrong folder is said without a wait for
  // the host name's look-up.
  const Installation installation(folder);
  const AgentAddress address = ParseAddress(args[2]);
  const std::string version = kzr::snmp::SnmpMgrSettingsVersion() == kzr::snmp::SnmpVersion::kV2c ? "2c" : "1";

  ManagementStandIn management(installation);
  if (const std::optional<Device> same = management.FindByName(name)) {
    throw WrongInput("a server named '" + same->name + "' is registered already in " + installation.ManagementFile() +
                     " (device " + std::to_string(same->key) + ", serial number " + same->serial + ", address " +
                     same->address + "); choose another name.");
  }

  const std::string stored = address.Stored();
  const std::string where = address.host == address.Dotted() ? stored : stored + " (" + address.host + ")";
  out << "add-server: reading the agent at " << where << " (SNMP v" << version << ")..." << std::endl;
  const std::optional<AgentReport> agent = ReadAgent(address.Reached(), community);
  if (!agent) {
    throw Refused("the agent at " + address.Reached() + " did not answer (SNMP v" + version + ", " +
                  std::to_string(SnmpSession::kDefaultRetries + 1) + " tries of " +
                  std::to_string(SnmpSession::kDefaultTimeoutMs / 1000) +
                  " s). Check the address and the port, that the agent runs, and the community: an agent does not "
                  "answer a community it does not know.");
  }
  out << "  serial number  " << Or(agent->serial) << "\n"
      << "  model          " << Or(agent->model) << "\n"
      << "  system         " << Or(agent->osName) << "\n"
      << "  version        " << Or(agent->osVersion) << "\n"
      << "  description    " << Or(agent->osDescription) << "\n"
      << "  host agent     " << Or(agent->hostAgent) << std::endl;

  if (agent->serial.empty()) {
    throw Refused("the agent at " + stored + " reports no serial number (" + std::string(kServerSerialNumberOid + 1) +
                  "): the service monitors a server by its serial number and does not offer one without.");
  }
  installation.CheckOwnDatabaseFile();
  KZRDatabase own;
  std::set<std::string> supported;
  bool read = own.OpenGlocalConnection() && ReadSupportedSystems(own, supported);
  const std::string why = own.GetErrorDescription().empty() ? own.GetErrorMessage() : own.GetErrorDescription();
  own.CloseConnection();
  ServerModelLimits limits;
  const int32_t models = read ? LookUpServerModel(agent->model, limits) : 0;
  if (!read || models < 0) {
    throw Refused("the own database on " + installation.OwnDatabase() +
                  " could not be read: " + (why.empty() ? "see the service's log" : why) + ".");
  }
  if (supported.count(ComparableName(agent->osName)) == 0) {
    throw Refused("the agent at " + stored + " reports the operating system '" + agent->osName +
                  "', which the service does not support (it is not in the table Supported_Software), so the "
                  "service would not offer it.");
  }
  if (models != 1) {
    err << "add-server: warning: the catalogue (Supported_Servers) knows no single model '" << agent->model
        << "'; the service monitors the server without the model's limits." << std::endl;
  }

  const int64_t device = management.Register(name, address, community, *agent);
  out << "add-server: registered '" << name << "' (device " << device << ", serial number " << agent->serial
      << ", address " << stored << ") in " << installation.ManagementFile() << ".\n"
      << "The service offers it from its next start, or at once after \"Update Server List\" on its\n"
         "monitored-server page; start monitoring it there (Start Selected, or Modify Selected for the\n"
         "mode of operation)."
      << std::endl;
  return kRegistered;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    out << kUsage;
    return kRegistered;
  }
  if (const std::string wrong = WrongWords(args); !wrong.empty()) {
    const std::string usage = kUsage;
    err << "add-server: " << wrong << " Nothing was changed.\n" << usage.substr(0, usage.find("\n\n") + 1);
    return kWrongInput;
  }
  // The SNMP library sets the process's locale as it starts: before any
  // database driver reads it.
  kzr::snmp::SnmpMgrInitialize();
  try {
    return Register(args, out, err);
  } catch (const Refusal& r) {
    out.flush();
    err << "add-server: " << r.message << std::endl;
    return r.status;
  }
}

}  // namespace addserver
