#pragma once
// Configuration-issue bits with the page texts that explain them: a device
// lists its bits and texts in a table, in the order its page shows them.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct IssueText {
  int32_t bit;
  const char* text;
};

// Appends the text of every bit of `mask` that `table` lists, in the table's
// order; true when at least one was appended.
bool AppendIssueLines(std::vector<std::string>& lines, int32_t mask, std::span<const IssueText> table);
