// Reading a whole request, head and body: the first byte of an input says
// in what pieces the rest arrives. Read at once and read in pieces, a
// request gets the same outcome; one that passes is handed on with a head
// that passes the strict check with a plain length of exactly its body, and
// no body or buffer ever passes the bound, nor a request what it may take
// on the wire; the memory a body takes after a read is never more than the
// reader said it could be before.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pexo/RequestHead.h"
#include "platform/pexo/RequestReader.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// Small bounds, so that inputs reach them.
kzr::pexo::ReaderLimits Limits() {
  kzr::pexo::ReaderLimits limits;
  limits.maxHeadBytes = 512;
  limits.maxHeaderLines = 16;
  limits.maxBodyBytes = 256;
  return limits;
}

struct Outcome {
  int refusal = 0;
  bool done = false;
  size_t taken = 0;
  std::string head;
  std::string body;
};

Outcome Read(std::string_view bytes, size_t piece) {
  kzr::pexo::RequestReader reader(Limits());
  Outcome out;
  std::string pending;
  for (size_t at = 0; at < bytes.size() && !reader.Done() && reader.Refusal() == 0;) {
    const std::string_view more = bytes.substr(at, piece);
    pending.append(more);
    at += more.size();
    // As the gate reads: the head, then the body once it knows what that
    // may take.
    size_t used = reader.HeadDone() ? 0 : reader.Take(pending, false);
    if (reader.HeadDone()) {
      const size_t most = reader.BodyCapacityAfter(pending.size() - used);
      used += reader.Take(std::string_view(pending).substr(used));
      kzr::fuzz::Check(reader.Body().capacity() <= std::max(most, std::string().capacity()),
                       "a body takes no more memory than the reader said it could");
    }
    kzr::fuzz::Check(used <= pending.size(), "a reader takes only what it was given");
    pending.erase(0, used);
    out.taken += used;
    kzr::fuzz::Check(reader.BodyBytes() <= Limits().maxBodyBytes, "a body never holds more than the bound");
  }
  out.refusal = reader.Refusal();
  out.done = reader.Done();
  if (out.done) {
    out.head = reader.Head();
    out.body = reader.Body();
    kzr::fuzz::Check(reader.Body().capacity() <= Limits().maxBodyBytes, "a body never reserves more than the bound");
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = data[0] % 16 + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Outcome whole = Read(bytes, bytes.size() + 1);
  const Outcome pieces = Read(bytes, piece);
  kzr::fuzz::Check(whole.refusal == 0 || whole.refusal == 400 || whole.refusal == 413 || whole.refusal == 431 ||
                       whole.refusal == 501,
                   "a refusal is 400, 413, 431 or 501");
  // Read in pieces, a reader may wait for a few bytes more before it
  // refuses; where both have decided, they decide alike, and a request read
  // whole at once is read whole in pieces too.
  const bool decided = (whole.done || whole.refusal != 0) && (pieces.done || pieces.refusal != 0);
  kzr::fuzz::Check(!decided || whole.refusal == pieces.refusal, "the same refusal whatever the pieces");
  kzr::fuzz::Check(whole.done == pieces.done || !decided, "the same end whatever the pieces");
  if (!whole.done) return 0;
  kzr::fuzz::Check(pieces.done, "a request read whole at once is read whole in pieces");
  kzr::fuzz::Check(whole.taken == pieces.taken && whole.taken <= bytes.size(), "the same request taken");
  kzr::fuzz::Check(whole.taken <= Limits().MaxRequestBytes(), "a request takes no more than its bound on the wire");
  kzr::fuzz::Check(whole.head == pieces.head && whole.body == pieces.body, "the same request handed on");
  const kzr::pexo::HeadFraming framing = kzr::pexo::CheckRequestHead(whole.head, Limits().maxBodyBytes);
  kzr::fuzz::Check(framing.refuse == 0, "the head handed on passes the check");
  kzr::fuzz::Check(!framing.chunked && framing.length == whole.body.size(), "one plain length of the body");
  kzr::fuzz::Check(!framing.expectContinue, "no expectation handed on");
  return 0;
}
