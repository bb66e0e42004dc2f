#pragma once

#include <cstdint>

namespace kzr::test {

// The bytes of a TCP connection that its peer has acknowledged: what reached
// the peer while its end was open (an end already closed answers bytes that
// come after with a reset, which acknowledges nothing). 0 when not known.
uint64_t BytesAcked(int fd);

}  // namespace kzr::test
