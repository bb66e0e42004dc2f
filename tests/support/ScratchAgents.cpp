/*
 * Prepares one temporary folder of agents for SnmpSimulator: the shared test server as an already
 * merged file, then a fragment folder for each community added.
 */
#include "tests/support/ScratchAgents.h"

#include <filesystem>

namespace kzr::test {

ScratchAgents::ScratchAgents() : m_dir("kzr-agents") {
  WriteFile(m_dir.File("testsrv.snmprec"), MergeRecordFragments(SnmpSimulator::AgentsFolder() + "/testsrv.d"));
}

void ScratchAgents::Add(const std::string& community, const std::vector<std::string>& records) {
  std::string text;
  for (const std::string& r : records) text += r + "\n";
  // A folder of one fragment: the simulator fixture sorts it.
  std::filesystem::remove_all(m_dir.File(community + ".d"));
  WriteFile(m_dir.File(community + ".d/records.snmprec"), text);
}

// The simulator copies the folder while it is constructed, so an agent added later is not served.
std::unique_ptr<SnmpSimulator> ScratchAgents::Start() const { return std::make_unique<SnmpSimulator>(m_dir.Path()); }

}  // namespace kzr::test
