#pragma once
// Where a server's tree file lies in the installation's "htm" folder. The
// server's name is any text (the management database's, or a page's), so the
// file's name is derived from it such that every name has a file of its own
// inside the folder:
//
// - A plain name, one that already gave a working file name as it stands,
//   keeps it: "<name>.txt". Plain means: not empty; no "/", "\", ":" or "..";
//   no control character (C0, DEL, U+0080 to U+009F); well-formed UTF-8; and
//   "<name>.txt" within the file system's 255 bytes; and not "EventLog",
//   whose file is the status events' log. A leading dot is plain (".web"
//   gives ".web.txt", as it always did).
// - Any other name has its file in the folder "trees": "trees/<encoded>.txt".
//   The encoded name keeps printable characters and writes every other byte
//   as "%" and two upper-case hex digits: control bytes, bytes of no UTF-8
//   character, "%", "/", "\", ":", "~" and a leading ".". The empty name is
//   "%". Plain names never have a "/", so the two sets of files never meet,
//   and the encoding is reversed by ServerNameOfTreeFile.
// - An encoded name too long for the file system (more than 251 bytes before
//   ".txt") is cut, at a character or "%HH" boundary, to at most 218 bytes,
//   followed by "~" and the first 32 hex digits of the SHA-256 of the whole
//   name, so that two long names that begin alike still have files of their
//   own. Only cut names hold a "~".
#include <string>

// The folder under "htm" for the tree files of names that are not plain.
inline constexpr const char* kEncodedTreeFolder = "trees";

// Whether the name is its own tree file's name (see above).
bool IsPlainTreeName(const std::string& serverName);

// The tree file's path relative to the "htm" folder: "<name>.txt" or
// "trees/<encoded>.txt". Every component is a single file name (no "." or
// ".." component, no NUL, at most 255 bytes), so the path stays in "htm".
std::string TreeFileName(const std::string& serverName);

// The server name whose tree file `relativePath` is; false for a cut name
// (only its hash tells the rest) and for a path that TreeFileName does not
// make.
bool ServerNameOfTreeFile(const std::string& relativePath, std::string* serverName);
