#include "platform/pexo/AnswerCoding.h"

#include <brotli/encode.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/pexo/HttpText.h"

namespace kzr::pexo {
namespace {

constexpr int kBrotliQuality = 5;
// A window of 64 KiB holds a whole page: a larger one costs the encoder
// megabytes of tables and gains a page nothing.
constexpr int kBrotliWindowBits = 16;
constexpr int kGzipLevel = 6;

// The first item of a list up to `separator`, taken off the list.
std::string_view NextItem(std::string_view& list, char separator) {
  const size_t at = list.find(separator);
  const std::string_view item = list.substr(0, at);
  list.remove_prefix(at == std::string_view::npos ? list.size() : at + 1);
  return item;
}

// A weight ("0", "0.5", "1.000") in thousandths; -1 when it is none.
int Weight(std::string_view q) {
  if (q.empty() || (q[0] != '0' && q[0] != '1')) return -1;
  int value = (q[0] - '0') * 1000;
  if (q.size() == 1) return value;
  if (q[1] != '.' || q.size() > 5) return -1;
  int scale = 100;
  for (char c : q.substr(2)) {
    if (c < '0' || c > '9') return -1;
    value += (c - '0') * scale;
    scale /= 10;
  }
  return value <= 1000 ? value : -1;
}

// The memory of one encoder, through its allocation functions: a block of
// kCompressorBytes kept from its turn's first compression on, handed out
// in order (and taken back when the last piece handed out is given back);
// what does not fit comes from the system and goes back to it at once. So
// no request thread's allocator keeps an encoder's tables after it: the
// encoders hold their turns' blocks and, while they run, what did not fit.
class EncoderMemory {
 public:
  void Begin() {
    if (!m_Block) m_Block.reset(new unsigned char[kCompressorBytes]);
    m_Used = 0;
    m_Now = 0;
    m_Most = 0;
  }
  // The most it held at once in the compression since Begin.
  size_t Most() const { return m_Most; }

  void* Take(size_t bytes) {
    // Each piece has its length before it, and stays aligned as malloc's.
    const size_t size = (bytes + kAlign - 1) / kAlign * kAlign + kAlign;
    unsigned char* piece = nullptr;
    if (size <= kCompressorBytes - m_Used) {
      piece = m_Block.get() + m_Used;
      m_Used += size;
    } else {
      void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (mapped == MAP_FAILED) return nullptr;
      piece = static_cast<unsigned char*>(mapped);
    }
    *reinterpret_cast<size_t*>(piece) = size;
    m_Now += size;
    m_Most = std::max(m_Most, m_Now);
    return piece + kAlign;
  }

  void Give(void* p) {
    if (p == nullptr) return;
    unsigned char* piece = static_cast<unsigned char*>(p) - kAlign;
    const size_t size = *reinterpret_cast<size_t*>(piece);
    m_Now -= size;
    // A piece of the system's lies anywhere: compared as addresses, since
    // pointers into unrelated objects have no order.
    const auto at = reinterpret_cast<std::uintptr_t>(piece);
    const auto block = reinterpret_cast<std::uintptr_t>(m_Block.get());
    if (at < block || at - block >= kCompressorBytes) {
      ::munmap(piece, size);
    } else if (piece + size == m_Block.get() + m_Used) {
      m_Used -= size;
    }
  }

 private:
  static constexpr size_t kAlign = alignof(std::max_align_t);
  std::unique_ptr<unsigned char[]> m_Block;
  size_t m_Used = 0;  // of the block, handed out in order
  size_t m_Now = 0;   // held now, the block's pieces and the system's
  size_t m_Most = 0;
};

void* Take(void* opaque, size_t bytes) { return static_cast<EncoderMemory*>(opaque)->Take(bytes); }

void Give(void* opaque, void* p) { static_cast<EncoderMemory*>(opaque)->Give(p); }

voidpf ZlibTake(voidpf opaque, uInt items, uInt size) { return Take(opaque, static_cast<size_t>(items) * size); }

void ZlibGive(voidpf opaque, voidpf p) { Give(opaque, p); }

// The turns: kCompressionsAtOnce, each with its encoder's memory, taken by
// one compression at a time.
struct TurnSlot {
  std::atomic<bool> taken{false};
  EncoderMemory memory;
};
TurnSlot g_turns[kCompressionsAtOnce];

class Turn {
 public:
  Turn() {
    for (TurnSlot& slot : g_turns) {
      bool free = false;
      if (slot.taken.compare_exchange_strong(free, true, std::memory_order_acquire)) {
        m_Slot = &slot;
        m_Slot->memory.Begin();
        return;
      }
    }
  }
  ~Turn() {
    if (m_Slot != nullptr) m_Slot->taken.store(false, std::memory_order_release);
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  // Its encoder's memory; null when every turn was taken.
  EncoderMemory* Memory() const { return m_Slot != nullptr ? &m_Slot->memory : nullptr; }

 private:
  TurnSlot* m_Slot = nullptr;
};

// Each writes into `out`, which has room for one byte less than `in`:
// false when the compressed answer does not fit.
bool Brotli(std::string_view in, std::string& out, EncoderMemory* memory) {
  BrotliEncoderState* state = BrotliEncoderCreateInstance(&Take, &Give, memory);
  if (state == nullptr) return false;
  BrotliEncoderSetParameter(state, BROTLI_PARAM_QUALITY, kBrotliQuality);
  BrotliEncoderSetParameter(state, BROTLI_PARAM_LGWIN, kBrotliWindowBits);
  BrotliEncoderSetParameter(state, BROTLI_PARAM_MODE, BROTLI_MODE_TEXT);
  BrotliEncoderSetParameter(state, BROTLI_PARAM_SIZE_HINT, static_cast<uint32_t>(in.size()));
  size_t inLeft = in.size();
  const auto* next = reinterpret_cast<const uint8_t*>(in.data());
  size_t outLeft = out.size();
  auto* to = reinterpret_cast<uint8_t*>(out.data());
  bool ok = true;
  while (ok && BrotliEncoderIsFinished(state) == BROTLI_FALSE) {
    ok = BrotliEncoderCompressStream(state, BROTLI_OPERATION_FINISH, &inLeft, &next, &outLeft, &to, nullptr) ==
             BROTLI_TRUE &&
         (outLeft > 0 || BrotliEncoderIsFinished(state) == BROTLI_TRUE);
  }
  BrotliEncoderDestroyInstance(state);
  if (ok) out.resize(out.size() - outLeft);
  return ok;
}

bool Gzip(std::string_view in, std::string& out, EncoderMemory* memory) {
  z_stream stream{};
  stream.zalloc = &ZlibTake;
  stream.zfree = &ZlibGive;
  stream.opaque = memory;
  // 15 + 16: a window of 32 KiB, written as gzip.
  if (deflateInit2(&stream, kGzipLevel, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  stream.avail_in = static_cast<uInt>(in.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const bool ok = deflate(&stream, Z_FINISH) == Z_STREAM_END;
  const size_t written = stream.total_out;
  deflateEnd(&stream);
  if (ok) out.resize(written);
  return ok;
}

}  // namespace

AnswerCoding ChooseCoding(std::string_view acceptEncoding) {
  int brotli = -1;  // the weights named, in thousandths; -1 when not named
  int gzip = -1;
  int any = -1;
  while (!acceptEncoding.empty()) {
    std::string_view parameters = NextItem(acceptEncoding, ',');
    const std::string_view name = Trimmed(NextItem(parameters, ';'));
    int weight = 1000;
    while (!parameters.empty()) {
      const std::string_view parameter = Trimmed(NextItem(parameters, ';'));
      // A weight that is none refuses the coding.
      if (StartsNoCase(parameter, "q=")) {
        weight = std::max(0, Weight(parameter.substr(2)));
      }
    }
    int* named = SameNoCase(name, "br")                                   ? &brotli
                 : SameNoCase(name, "gzip") || SameNoCase(name, "x-gzip") ? &gzip
                 : name == "*"                                            ? &any
                                                                          : nullptr;
    if (named != nullptr && *named < 0) *named = weight;
  }
  if (brotli < 0) brotli = std::max(0, any);
  if (gzip < 0) gzip = std::max(0, any);
  if (brotli > 0 && brotli >= gzip) return AnswerCoding::kBrotli;
  if (gzip > 0) return AnswerCoding::kGzip;
  return AnswerCoding::kIdentity;
}

const char* CodingName(AnswerCoding coding) {
  switch (coding) {
    case AnswerCoding::kBrotli: return "br";
    case AnswerCoding::kGzip: return "gzip";
    default: return "";
  }
}

bool CompressibleType(std::string_view contentType) {
  const std::string_view type = Trimmed(contentType.substr(0, contentType.find(';')));
  if (type.size() > 5 && StartsNoCase(type, "text/")) return !SameNoCase(type, "text/event-stream");
  for (std::string_view text : {"application/javascript", "application/x-javascript", "application/json",
                                "application/xml", "application/xhtml+xml", "image/svg+xml"}) {
    if (SameNoCase(type, text)) return true;
  }
  return false;
}

bool Compress(AnswerCoding coding, std::string_view in, std::string* out, size_t* held) {
  if (coding == AnswerCoding::kIdentity || in.size() < 2 || in.size() > UINT_MAX) return false;
  const Turn turn;
  EncoderMemory* memory = turn.Memory();
  if (memory == nullptr) return false;
  std::string compressed(in.size() - 1, '\0');
  const bool ok = coding == AnswerCoding::kBrotli ? Brotli(in, compressed, memory) : Gzip(in, compressed, memory);
  if (held != nullptr) *held = memory->Most();
  if (ok) *out = std::move(compressed);
  return ok;
}

}  // namespace kzr::pexo
