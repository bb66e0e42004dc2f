/*
 * Turns an issue mask into page lines; a table entry counts when it shares at least one bit with
 * the mask, and unlisted bits are ignored.
 */
#include "analyser/foundation/IssueTexts.h"

bool AppendIssueLines(std::vector<std::string>& lines, int32_t mask, std::span<const IssueText> table) {
  bool appended = false;
  for (const IssueText& issue : table) {
    if ((mask & issue.bit) != 0) {
      lines.push_back(issue.text);
      appended = true;
    }
  }
  return appended;
}
