#pragma once
// The playback actions on the HTTP layer, on a free loopback port, for tests
// over real HTTP: requests to "/kzrplayback/<Tag>".
#include <gtest/gtest.h>

#include <string>

#include "tests/support/HttpClient.h"

namespace playback_test {

class ActionEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
  static int Port();
};

class ActionTest : public ::testing::Test {
 protected:
  // Stops any session a test left.
  void TearDown() override;
  // The answer of a GET (query already encoded) or a POST of form data.
  static std::string Get(const std::string& tag, const std::string& query = "");
  static std::string Post(const std::string& tag, const std::string& body);
  // StartPlay for a file at a rate, "server_id=1 ;" expected.
  static void Play(const std::string& path, int rate, const std::string& extra = "");
  // Waits (bounded) until the playback thread has stopped the session.
  static bool WaitForStop();
};

// "name=value&..." with the values encoded.
std::string Form(std::initializer_list<std::pair<std::string, std::string>> pairs);

}  // namespace playback_test
