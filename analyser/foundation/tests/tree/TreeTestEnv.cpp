#include "analyser/foundation/tests/tree/TreeTestEnv.h"

#include <gtest/gtest.h>

#include "tests/support/DeviceTestEnv.h"

namespace treetest {

namespace {

kzr::test::DeviceTestEnv* const g_env = kzr::test::AddDeviceTestEnv({
    .installPrefix = "kzr-tree-install",
    .engine = kzr::test::Engine::kSqlite,
    .loadMoreData = [](kzr::test::DeviceTestEnv& env) { ASSERT_EQ(env.Database().LoadData("en"), ""); },
});

}  // namespace

kzr::test::SnmpSimulator& Simulator() { return g_env->Simulator(); }

kzr::test::DbFixture& Database() { return g_env->Database(); }

std::unique_ptr<SnmpSession> OpenSession(const std::string& community) { return g_env->OpenSession(community); }

}  // namespace treetest

// The ODBC driver manager unloads a driver when its last connection goes, and
// the fast unwinder cannot walk through code that is no longer mapped: the
// driver's own leaks then show no library name to suppress. The full unwinder
// still sees the driver manager's frames below them.
extern "C" const char* __lsan_default_options() { return "fast_unwind_on_malloc=0"; }
