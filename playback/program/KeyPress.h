#pragma once
// One key press read from a terminal, as the refused second copy waits for
// it: without a line and without echo, the terminal put back as it was
// afterwards, also when SIGINT, SIGTERM or SIGHUP ends the program while it
// waits.

// Waits for one key on the terminal `fd`. What else came with it (the rest
// of an arrow key's sequence) is dropped, not left to the shell. A terminal
// whose settings cannot be read or set is read as it stands, a line.
void WaitForOneKey(int fd);
