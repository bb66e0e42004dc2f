#pragma once
// A storage branch loaded from one agent and bound to that agent's PCI
// subsystem, as the server object loads them; shared by the storage
// families' test programs.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "analyser/devices/pci/PCISubsystem.h"
#include "analyser/foundation/HostAgentVersion.h"
#include "analyser/foundation/SnmpSession.h"
#include "analyser/storage/StorageSubsystem.h"
#include "tests/support/TestEnv.h"

namespace storagetest {

struct LoadedStorage {
  std::unique_ptr<SnmpSession> session;
  HostAgentVersion agent;
  std::unique_ptr<PCISubsystem> pci = std::make_unique<PCISubsystem>();
  std::unique_ptr<StorageSubsystem> storage = std::make_unique<StorageSubsystem>();
  bool loaded = false;

  // Collect, compute and analyse, as one sample of the server.
  bool Sample() {
    return storage->CollectMetrics(*session) && storage->ComputeMetrics() && storage->AnalyzePerformance();
  }
  // The storage branch's tree file text.
  std::string TreeText() {
    kzr::test::TempDir dir;
    const std::string path = dir.File("tree.txt");
    std::FILE* file = std::fopen(path.c_str(), "w");
    EXPECT_NE(file, nullptr);
    storage->WriteTreeRecord(file);
    std::fclose(file);
    return kzr::test::ReadFile(path);
  }
};

// Loads the storage through `session` with history length `history`; with
// `withPci` the PCI subsystem is loaded first and the controllers bound.
inline std::unique_ptr<LoadedStorage> LoadStorage(std::unique_ptr<SnmpSession> session, int32_t history = 2,
                                                  bool withPci = true) {
  auto l = std::make_unique<LoadedStorage>();
  l->session = std::move(session);
  l->agent.SetOsType(15);
  l->agent.m_iVersion = 63000;  // meets the storage agents' minimums
  if (withPci && !l->pci->LoadConfig(*l->session)) return l;
  l->storage->SetHistoryLength(history);
  l->loaded = l->storage->Discover(*l->session, &l->agent);
  if (l->loaded) {
    l->storage->AttachToPciSubsystem(withPci ? l->pci.get() : nullptr);
    // The server tells its tree the history length once the tree is built.
    l->storage->SetHistoryLength(history);
  }
  return l;
}

}  // namespace storagetest
