#include <gtest/gtest.h>

#include "analyser/foundation/IssueTexts.h"

namespace {

// The table's order, not the bits' order, is the page's order.
const IssueText kTable[] = {{0x04, "four"}, {0x01, "one"}, {0x02, "two"}};

TEST(IssueTexts, AppendsTheTextsOfTheSetBitsInTheTablesOrder) {
  struct Case {
    int32_t mask;
    std::vector<std::string> lines;
    bool appended;
  };
  const Case cases[] = {
      {0x00, {}, false},
      {0x08, {}, false},  // a bit the table does not list
      {0x01, {"one"}, true},
      {0x07, {"four", "one", "two"}, true},
      {0x0E, {"four", "two"}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines{"before"};
    EXPECT_EQ(AppendIssueLines(lines, c.mask, kTable), c.appended) << c.mask;
    std::vector<std::string> expected{"before"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(lines, expected) << c.mask;
  }
}

}  // namespace
