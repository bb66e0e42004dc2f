/*
 * Reads the committed session from the source tree and edits copies of text in memory.
 */
#include "playback/tests/PlaybackTestFiles.h"

#include "tests/support/TestEnv.h"

namespace playback_test {

std::string SampleSessionPath() {
  return kzr::test::SourceDir() + "/playback/tests/data/session.xml";
}

std::string SampleSessionText() { return kzr::test::ReadFile(SampleSessionPath()); }

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // Resumes after the inserted text, so "a" to "aa" turns "aba" into "aabaa" and ends.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace playback_test
