#pragma once
// A simulator of agents that a test program writes itself, beside the shared
// test server: each agent is a list of "OID|tag|value" records in any order
// (sorted here), served under its own community.
//
//   kzr::test::ScratchAgents agents;          // holds "testsrv" already
//   agents.Add("oneproc", {"1.3.6.1...|2|5", ...});
//   auto sim = agents.Start();
#include <memory>
#include <string>
#include <vector>

#include "tests/support/SnmpSimulator.h"
#include "tests/support/TestEnv.h"

namespace kzr::test {

class ScratchAgents {
 public:
  // Starts with the shared test server tests/agents/testsrv.d (community "testsrv").
  ScratchAgents();
  // Adds an agent; a community given twice replaces the first.
  void Add(const std::string& community, const std::vector<std::string>& records);
  // A simulator serving every agent added so far (start it once per program).
  std::unique_ptr<SnmpSimulator> Start() const;

 private:
  TempDir m_dir;
};

}  // namespace kzr::test
