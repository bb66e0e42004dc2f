// Displays asked as a window program's toolkit would open them, against
// servers that the test serves itself (an X server that lets in or refuses,
// a Wayland compositor that answers a round trip, listeners that close,
// stay silent or never take a connection) and a real X server (Xvfb) that
// refuses a client without its cookie.
#include "platform/display/Display.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/DisplayServers.h"
#include "tests/support/TestEnv.h"

using kzr::display::Answer;
using kzr::display::AskDisplays;
using kzr::display::Protocol;
using kzr::display::Question;
using kzr::test::FakeDisplay;

namespace {

// A variable set for a scope, then put back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::optional<std::string>& value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (m_old) {
      setenv(m_name, m_old->c_str(), 1);
    } else {
      unsetenv(m_name);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

const char* KindName(Answer::Kind kind) {
  switch (kind) {
    case Answer::kLetIn: return "lets in";
    case Answer::kNoServer: return "no server";
    case Answer::kClosed: return "closed";
    case Answer::kRefused: return "refused";
    case Answer::kNoAnswer: return "no answer";
    case Answer::kNoScreen: return "no screen";
    case Answer::kBadName: return "bad name";
    case Answer::kFailed: break;
  }
  return "failed";
}

// The bound that a program gives, and the most a call may take beside a
// busy machine.
constexpr std::chrono::seconds kBound(10);
constexpr std::chrono::seconds kMost(25);

int FirstNumber() { return 3000 + getpid() % 2000; }

}  // namespace

TEST(AskDisplays, EachDisplaySaysWhetherItLetsTheProgramInWithinTheBound) {
  kzr::test::TempDir runtime("kzr-display-runtime");
  ScopedVariable xdg("XDG_RUNTIME_DIR", runtime.Path());
  ScopedVariable socket("WAYLAND_SOCKET", std::nullopt);
  ScopedVariable cookie("XAUTHORITY", runtime.File("no-cookie"));

  FakeDisplay x(FakeDisplay::kXLetsIn), refusing(FakeDisplay::kXRefuses, "No protocol specified\x1b[2J"),
      closing(FakeDisplay::kCloses), silent(FakeDisplay::kSilent), never(FakeDisplay::kNeverTakes);
  const int xNumber = x.ListenAsDisplay(FirstNumber());
  const int refusingNumber = refusing.ListenAsDisplay(xNumber + 1);
  const int closingNumber = closing.ListenAsDisplay(refusingNumber + 1);
  const int silentNumber = silent.ListenAsDisplay(closingNumber + 1);
  const int neverNumber = never.ListenAsDisplay(silentNumber + 1);
  int noneNumber = -1;
  {
    // Taken for a moment, so that no one else serves it either.
    FakeDisplay none(FakeDisplay::kCloses);
    noneNumber = none.ListenAsDisplay(neverNumber + 1);
  }
  for (int number : {xNumber, refusingNumber, closingNumber, silentNumber, neverNumber, noneNumber}) {
    ASSERT_GE(number, 0) << "no free display number";
  }
  auto name = [](int number, const std::string& host = "") { return host + ":" + std::to_string(number); };
  FakeDisplay wayland(FakeDisplay::kWaylandAnswers), waylandCloses(FakeDisplay::kCloses),
      waylandSilent(FakeDisplay::kSilent);
  ASSERT_TRUE(wayland.ListenLocal(runtime.File("kzr-wayland"), false));
  ASSERT_TRUE(waylandCloses.ListenLocal(runtime.File("kzr-closes"), false));
  ASSERT_TRUE(waylandSilent.ListenLocal(runtime.File("kzr-silent"), false));
  for (FakeDisplay* each : {&x, &refusing, &closing, &silent, &never, &wayland, &waylandCloses, &waylandSilent}) {
    ASSERT_TRUE(each->Serve());
  }

  struct Case {
    const char* what;
    Question question;
    Answer::Kind kind;
    std::string detail;  // what the answer carries, where it says more
  } cases[] = {
      {"an X server, at its local socket", {Protocol::kX, name(xNumber)}, Answer::kLetIn, ""},
      {"its first screen", {Protocol::kX, name(xNumber) + ".0"}, Answer::kLetIn, ""},
      {"a screen it has not", {Protocol::kX, name(xNumber) + ".3"}, Answer::kNoScreen, "3"},
      {"over TCP", {Protocol::kX, name(xNumber, "127.0.0.1")}, Answer::kLetIn, ""},
      {"over TCP, named so", {Protocol::kX, name(xNumber, "tcp/127.0.0.1")}, Answer::kLetIn, ""},
      {"an X server that refuses, with its reason",
       {Protocol::kX, name(refusingNumber)},
       Answer::kRefused,
       "No protocol specified\x1b[2J"},
      {"a listener that takes the connection and closes it",
       {Protocol::kX, name(closingNumber, "127.0.0.1")},
       Answer::kClosed,
       ""},
      {"the same at its local socket", {Protocol::kX, name(closingNumber)}, Answer::kClosed, ""},
      {"a listener that says nothing", {Protocol::kX, name(silentNumber, "127.0.0.1")}, Answer::kNoAnswer, ""},
      {"an address that never takes the connection",
       {Protocol::kX, name(neverNumber, "127.0.0.1")},
       Answer::kNoAnswer,
       ""},
      {"no server", {Protocol::kX, name(noneNumber)}, Answer::kNoServer, ""},
      {"no server over TCP", {Protocol::kX, name(noneNumber, "127.0.0.1")}, Answer::kNoServer, ""},
      {"the local socket only", {Protocol::kX, "unix/" + name(closingNumber)}, Answer::kClosed, ""},
      {"no X display's name", {Protocol::kX, "nowhere"}, Answer::kBadName, ""},
      {"a Wayland compositor", {Protocol::kWayland, "kzr-wayland"}, Answer::kLetIn, ""},
      {"by its path", {Protocol::kWayland, runtime.File("kzr-wayland")}, Answer::kLetIn, ""},
      {"a Wayland socket that closes", {Protocol::kWayland, "kzr-closes"}, Answer::kClosed, ""},
      {"one that says nothing", {Protocol::kWayland, "kzr-silent"}, Answer::kNoAnswer, ""},
      {"no compositor", {Protocol::kWayland, "kzr-gone"}, Answer::kNoServer, ""},
  };
  // Those that let the program in, each on its own; the others together,
  // all at once: the whole takes the bound, not the bound per display.
  std::vector<Question> together;
  for (const Case& c : cases) {
    if (c.kind != Answer::kLetIn) together.push_back(c.question);
  }
  const auto start = std::chrono::steady_clock::now();
  const std::vector<Answer> answersTogether = AskDisplays(together, kBound);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kMost);
  ASSERT_EQ(answersTogether.size(), together.size());
  size_t next = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Answer> alone =
        c.kind == Answer::kLetIn ? AskDisplays({c.question}, kBound) : std::vector<Answer>{answersTogether[next++]};
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_STREQ(KindName(alone[0].kind), KindName(c.kind)) << alone[0].detail;
    if (!c.detail.empty()) {
      EXPECT_EQ(alone[0].detail, c.detail);
    }
  }

  // In order; one that lets the program in ends the wait for the others.
  const auto firstStart = std::chrono::steady_clock::now();
  const std::vector<Answer> first = AskDisplays(
      {{Protocol::kX, name(silentNumber)}, {Protocol::kX, name(closingNumber)}, {Protocol::kWayland, "kzr-wayland"}},
      std::chrono::seconds(60));
  EXPECT_LT(std::chrono::steady_clock::now() - firstStart, kMost);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].kind, Answer::kNoAnswer);
  EXPECT_EQ(first[2].kind, Answer::kLetIn);

  // A Wayland connection handed over is the toolkit's, never used here.
  ScopedVariable handed("WAYLAND_SOCKET", "1000");
  const std::vector<Answer> handedOver = AskDisplays({{Protocol::kWayland, "kzr-gone"}}, kBound);
  ASSERT_EQ(handedOver.size(), 1u);
  EXPECT_EQ(handedOver[0].kind, Answer::kLetIn);
}

TEST(AskDisplays, ARealXServerLetsInOnlyTheClientThatHoldsItsCookie) {
  const kzr::test::VirtualX server;
  ASSERT_TRUE(server.Running()) << server.Problem();
  kzr::test::TempDir home("kzr-display-home");
  ScopedVariable homeVariable("HOME", home.Path());
  {
    ScopedVariable cookie("XAUTHORITY", server.ClientCookie());
    const std::vector<Answer> answers = AskDisplays({{Protocol::kX, server.Name()}}, kBound);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_STREQ(KindName(answers[0].kind), "lets in") << answers[0].detail;
  }
  ScopedVariable cookie("XAUTHORITY", home.File("none"));
  const std::vector<Answer> answers = AskDisplays({{Protocol::kX, server.Name()}}, kBound);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_STREQ(KindName(answers[0].kind), "refused") << answers[0].detail;
  EXPECT_FALSE(answers[0].detail.empty());
}
