#pragma once
// The forms in which texts of a recorded file reach a page's script. Groups
// that the page reads as code (the arguments of a constructor call, a tree
// line) are checked against what the export writes and rewritten with every
// quoted text escaped; a group that does not fit gives nothing, so a
// tampered file cannot put script into a page.
#include <string>
#include <vector>

// The comma-separated arguments of a call as the export writes them: quoted
// texts ('...' or "...", backslash escapes), numbers and plain words (letters,
// digits, blanks, "_", ".", "+", "-"). Writes them to `out` with every quoted
// text escaped for the script (ScriptText) and returns true; false when the
// text is anything else.
bool ScriptArguments(const std::string& text, std::string& out);

// A group of the form " (arguments) " (a status or graph group) rewritten as
// " (checked arguments)"; false when it has another form.
bool ScriptCallGroup(const std::string& group, std::string& out);

// An inventory or static-analysis group (" "text" ", blanks where the export's
// "$" and "|" stood) as one double-quoted script literal of its text; the
// backslash that the export put before a quote followed by ")" is dropped
// first. Anything else in the group becomes a literal of the whole group.
std::string ScriptLineGroup(const std::string& group);

// The quoted texts of a status or graph group (" ('label','value',...,val)")
// in order, their escapes undone; words and numbers between them are passed
// over. Stops at the first text that does not close.
std::vector<std::string> QuotedFields(const std::string& group);

// A configuration line of a schema-1 file converted into tree-node arguments.
// Stays within the line: a step that would reach past its end is left out.
std::string FormatLogicalDrive(std::string line);
