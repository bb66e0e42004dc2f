#include "playback/tests/support/PlaybackTestFiles.h"

#include <cstdio>

#include "tests/support/TestEnv.h"

namespace playback_test {

std::string SampleSessionPath() { return kzr::test::SourceDir() + "/playback/tests/data/session.xml"; }

std::string SampleSessionText() { return kzr::test::ReadFile(SampleSessionPath()); }

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string SessionWithSampleTimes(const std::vector<std::string>& times) {
  const std::string whole = SampleSessionText();
  const size_t first = whole.find("   <Sample>");
  const size_t firstEnd = whole.find("   </Sample>\r\n", first) + 14;
  const size_t metricsEnd = whole.find("\r\n</Metrics>");
  const std::string block = whole.substr(first, firstEnd - first);
  std::string samples;
  for (const std::string& time : times) {
    samples += Replace(block, "12/14/2026 09:01:00 AM", time);
  }
  return whole.substr(0, first) + samples + whole.substr(metricsEnd);
}

std::string TimeAfterNine(int seconds) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "12/14/2026 %02d:%02d:%02d AM", 9 + seconds / 3600, seconds / 60 % 60, seconds % 60);
  return buf;
}

}  // namespace playback_test
