#include "platform/service/Service.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/TestEnv.h"

using namespace kzr::service;

namespace {

std::atomic<int> g_stops{0};
std::atomic<bool> g_stopRequested{false};
StatusHandle g_handle = 0;

void Handler(uint32_t control) {
  if (control == kControlStop || control == kControlShutdown) {
    ++g_stops;
    g_stopRequested = true;
  }
}

void ServiceBody(int, char**) {
  g_handle = RegisterServiceCtrlHandler("test", &Handler);
  ServiceStatus st;
  st.dwCurrentState = kStateRunning;
  SetServiceStatus(g_handle, st);
  // Raise the stop signal from inside, as an administrator would from outside.
  kill(getpid(), SIGTERM);
  while (!g_stopRequested) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  st.dwCurrentState = kStateStopped;
  SetServiceStatus(g_handle, st);
}

void QuickBody(int, char**) {}

// Registers its handler only a while after it starts, and waits for the
// stop 30 s at most.
void LateBody(int, char**) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  g_handle = RegisterServiceCtrlHandler("test", &Handler);
  for (int i = 0; i < 3000 && !g_stopRequested; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

// A stop signal that comes before the service has registered its handler
// (a Ctrl-C at its very start) is handed to the handler once it has, once.
TEST(ServiceDispatcher, AStopBeforeTheHandlerIsRegisteredIsHandedOverOnce) {
  g_stops = 0;
  g_stopRequested = false;
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigset_t previous;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &stopSignals, &previous), 0);
  // Waits for the dispatcher, which takes it at once.
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  const ServiceTableEntry table[] = {{"test", &LateBody}, {nullptr, nullptr}};
  EXPECT_TRUE(StartServiceCtrlDispatcher(table));
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  EXPECT_TRUE(g_stopRequested.load()) << "the stop was lost";
  EXPECT_EQ(g_stops.load(), 1);
  g_stops = 0;
  g_stopRequested = false;
}

TEST(ServiceDispatcher, SigtermBecomesTheStopControl) {
  const ServiceTableEntry table[] = {{"test", &ServiceBody}, {nullptr, nullptr}};
  ASSERT_TRUE(StartServiceCtrlDispatcher(table));
  EXPECT_EQ(g_stops.load(), 1);
  EXPECT_EQ(CurrentStatus().dwCurrentState, kStateStopped);
  // Outside a dispatcher there is no handler to register or call.
  EXPECT_EQ(RegisterServiceCtrlHandler("test", &Handler), 0u);
  EXPECT_FALSE(SendControl(kControlStop));
  EXPECT_FALSE(SetServiceStatus(0, ServiceStatus{}));
}

TEST(ServiceDispatcher, ReturnsWhenTheMainRoutineReturns) {
  const ServiceTableEntry table[] = {{"test", &QuickBody}, {nullptr, nullptr}};
  EXPECT_TRUE(StartServiceCtrlDispatcher(table));
  const ServiceTableEntry empty[] = {{nullptr, nullptr}};
  EXPECT_FALSE(StartServiceCtrlDispatcher(empty));
}

TEST(ServiceUnit, InstallWritesAUnitWithoutSecretsAndDeleteRemovesIt) {
  kzr::test::TempDir dir;
  kzr::test::ScopedRegistry reg("[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\n"
                                "ServiceUnitFolder=" +
                                dir.Path() + "/units\n");
  UnitDefinition unit;
  unit.unitName = "kzr";
  unit.description = "Brenmar Performance Analyzer";
  unit.command = "/opt/kzr dir/bin/kzr";
  unit.dependencies = {"caldervz"};
  unit.user = "nobody";
  unit.environment = {{"KZR_REGISTRY_FILE", "/etc/kzr/registry 100%.ini"}};
  unit.openFiles = 4096;
  std::string error;
  ASSERT_TRUE(InstallUnit(unit, &error)) << error;
  const std::string path = dir.Path() + "/units/kzr.service";
  EXPECT_EQ(UnitFilePath("kzr"), path);
  const std::string text = kzr::test::ReadFile(path);
  EXPECT_NE(text.find("Description=Brenmar Performance Analyzer\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Requires=caldervz.service\nAfter=caldervz.service\n"), std::string::npos);
  EXPECT_NE(text.find("User=nobody\n"), std::string::npos);
  EXPECT_NE(text.find("ExecStart=\"/opt/kzr dir/bin/kzr\"\n"), std::string::npos);
  EXPECT_NE(text.find("Environment=\"KZR_REGISTRY_FILE=/etc/kzr/registry 100%%.ini\"\n"), std::string::npos);
  EXPECT_EQ(text.find("assword"), std::string::npos);
  // Failed starts are retried 30 s apart, at most five times in ten minutes.
  const size_t unitSection = text.find("[Unit]\n");
  const size_t serviceSection = text.find("\n[Service]\n");
  const size_t installSection = text.find("\n[Install]\n");
  ASSERT_EQ(unitSection, 0u) << text;
  ASSERT_LT(serviceSection, installSection) << text;
  struct Directive {
    const char* line;
    size_t from, to;  // the section that must hold it
  };
  for (const Directive& d : {Directive{"\nStartLimitIntervalSec=600\n", unitSection, serviceSection},
                             Directive{"\nStartLimitBurst=5\n", unitSection, serviceSection},
                             Directive{"\nRestart=on-failure\n", serviceSection, installSection},
                             Directive{"\nRestartSec=30\n", serviceSection, installSection},
                             Directive{"\nLimitNOFILE=4096\n", serviceSection, installSection}}) {
    const size_t at = text.find(d.line);
    EXPECT_TRUE(at > d.from && at < d.to) << d.line << text;
  }

  // A line break could add directives: refused.
  UnitDefinition bad = unit;
  bad.description = "x\nExecStartPre=/bin/rm -rf /";
  EXPECT_FALSE(InstallUnit(bad, &error));

  EXPECT_TRUE(StopUnit("kzr"));
  EXPECT_TRUE(DeleteUnitIfStopped("kzr"));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(DeleteUnitIfStopped("kzr"));  // nothing left to remove
  EXPECT_TRUE(EnsureServiceUser("nobody"));
}
