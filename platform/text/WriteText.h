#pragma once
// A text written whole to a descriptor (a file, a pipe), as the one-copy
// lock writes its holder's description and a display's question in a child
// writes its answer back. It calls write(2) only, so a child between fork
// and exit may use it.
#include <string_view>

// Writes every byte of `text` to `fd`, again after an interrupted or partial
// write; false when a write fails or takes nothing (errno says why).
bool WriteAll(int fd, std::string_view text);
