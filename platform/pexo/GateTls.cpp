#include "platform/pexo/GateTls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace kzr::pexo {
namespace {

// TLS 1.2: ECDHE key exchange with AEAD suites only, for RSA and ECDSA
// certificates alike. TLS 1.3's suites are all AEAD, and its key exchange
// is the groups'.
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* kTls13Suites = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kGroups = "X25519:P-256:P-384";

std::string OpenSslReason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown reason";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// ---- the guard of the client's hellos

// OpenSSL reserves room for the length that a handshake message announces
// as soon as it has read that length, and a ClientHello may announce up to
// 128 KiB. The client sends one ClientHello, and a second after a
// HelloRetryRequest (a TLS 1.3 server asks for it when the client's hello
// has no key share for a group that both offer); any other hello OpenSSL
// refuses at its header, before it reserves anything (renegotiation is
// off). So the guard reads the client's records, in plain text until then,
// up to the end of the last hello that may come, and refuses a hello that
// announces more than kMaxClientHello before OpenSSL has read it.

// The random of a ServerHello that is a HelloRetryRequest: SHA-256 of
// "HelloRetryRequest".
constexpr unsigned char kRetryRandom[32] = {0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C,
                                            0x02, 0x1E, 0x65, 0xB8, 0x91, 0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB,
                                            0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};

constexpr unsigned char kHandshake = 0x16;
constexpr unsigned char kCipherSwitch = 0x14;
constexpr unsigned char kAlert = 0x15;
constexpr unsigned char kClientHello = 0x01;
constexpr unsigned char kServerHello = 0x02;

struct Hellos {
  // The client's records: the header of the one being read, and the bytes
  // of its body still to come.
  unsigned char record[5] = {};
  size_t recordSeen = 0;
  size_t recordLeft = 0;
  // The handshake messages in them: the header of the one beginning, and
  // the bytes of the one under way still to come.
  unsigned char message[4] = {};
  size_t messageSeen = 0;
  size_t messageLeft = 0;
  bool inHello = false;  // the message under way is a ClientHello
  int hellos = 0;        // ClientHellos read whole
  bool watching = true;  // false once no hello can come any more
  bool refused = false;
  // The server's first bytes: a record header, a message header, the
  // version and the random of its hello.
  unsigned char server[43] = {};
  size_t serverSeen = 0;
};

bool RetryAsked(const Hellos& h) {
  return h.serverSeen == sizeof h.server && h.server[0] == kHandshake && h.server[5] == kServerHello &&
         std::memcmp(h.server + 11, kRetryRandom, sizeof kRetryRandom) == 0;
}

// A message read whole.
void MessageEnded(Hellos& h) {
  if (h.inHello) ++h.hellos;
  h.inHello = false;
}

// Follows `n` bytes that the client sent; false when they must not reach
// OpenSSL. What is no TLS handshake at all, OpenSSL refuses itself.
bool Follow(Hellos& h, const unsigned char* bytes, size_t n) {
  while (n > 0 && h.watching) {
    if (h.recordSeen < sizeof h.record) {
      // A record begins: past the first hello, a second comes only after
      // a HelloRetryRequest, and none past the second.
      if (h.recordSeen == 0 && h.messageLeft == 0 && (h.hellos >= 2 || (h.hellos == 1 && !RetryAsked(h)))) {
        h.watching = false;
        break;
      }
      h.record[h.recordSeen++] = *bytes++;
      --n;
      if (h.recordSeen < sizeof h.record) continue;
      h.recordLeft = static_cast<size_t>(h.record[3]) << 8 | h.record[4];
      if (h.record[0] == kHandshake) {
        // A message's header split over records: no client sends that, and
        // the length it announces would pass unseen.
        if (h.messageLeft == 0 && h.recordLeft < sizeof h.message) return false;
      } else if (h.record[0] != kCipherSwitch && h.record[0] != kAlert) {
        // Encrypted data (TLS 1.3), or no TLS: no hello comes in it.
        h.watching = false;
        break;
      }
      if (h.recordLeft == 0) h.recordSeen = 0;
      continue;
    }
    size_t take = std::min(n, h.recordLeft);
    if (h.record[0] == kHandshake && h.messageLeft == 0) {
      take = std::min(take, sizeof h.message - h.messageSeen);
      std::memcpy(h.message + h.messageSeen, bytes, take);
      h.messageSeen += take;
      if (h.messageSeen == sizeof h.message) {
        h.messageSeen = 0;
        h.messageLeft = static_cast<size_t>(h.message[1]) << 16 | static_cast<size_t>(h.message[2]) << 8 | h.message[3];
        h.inHello = h.message[0] == kClientHello;
        if (h.inHello && h.messageLeft > kMaxClientHello) return false;
        if (h.messageLeft == 0) MessageEnded(h);
      }
    } else if (h.record[0] == kHandshake) {
      take = std::min(take, h.messageLeft);
      h.messageLeft -= take;
      if (h.messageLeft == 0) MessageEnded(h);
    }
    bytes += take;
    n -= take;
    h.recordLeft -= take;
    if (h.recordLeft == 0) {
      h.recordSeen = 0;
      if (h.messageSeen != 0) return false;  // a message's header split over records
    }
  }
  return true;
}

int GuardRead(BIO* bio, char* out, size_t size, size_t* read) {
  auto* hellos = static_cast<Hellos*>(BIO_get_data(bio));
  BIO* next = BIO_next(bio);
  BIO_clear_retry_flags(bio);
  *read = 0;
  if (hellos == nullptr || next == nullptr || hellos->refused) return 0;
  const int got = BIO_read_ex(next, out, size, read);
  BIO_copy_next_retry(bio);
  if (got <= 0 || !hellos->watching) return got;
  if (Follow(*hellos, reinterpret_cast<const unsigned char*>(out), *read)) return got;
  // Refused before OpenSSL has seen the length: to it, the connection has
  // ended.
  hellos->refused = true;
  *read = 0;
  BIO_clear_retry_flags(bio);
  return 0;
}

int GuardWrite(BIO* bio, const char* in, size_t size, size_t* written) {
  auto* hellos = static_cast<Hellos*>(BIO_get_data(bio));
  BIO* next = BIO_next(bio);
  BIO_clear_retry_flags(bio);
  *written = 0;
  if (next == nullptr) return 0;
  const int put = BIO_write_ex(next, in, size, written);
  BIO_copy_next_retry(bio);
  // The server's first bytes tell whether its hello asks for another.
  if (put > 0 && hellos != nullptr && hellos->serverSeen < sizeof hellos->server) {
    const size_t n = std::min(*written, sizeof hellos->server - hellos->serverSeen);
    std::memcpy(hellos->server + hellos->serverSeen, in, n);
    hellos->serverSeen += n;
  }
  return put;
}

long GuardCtrl(BIO* bio, int command, long number, void* pointer) {
  BIO* next = BIO_next(bio);
  return next == nullptr ? 0 : BIO_ctrl(next, command, number, pointer);
}

int GuardCreate(BIO* bio) {
  BIO_set_data(bio, std::make_unique<Hellos>().release());
  BIO_set_init(bio, 1);
  return 1;
}

int GuardDestroy(BIO* bio) {
  std::unique_ptr<Hellos> hellos(static_cast<Hellos*>(BIO_get_data(bio)));
  BIO_set_data(bio, nullptr);
  return 1;
}

const BIO_METHOD* GuardMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_FILTER, "client hello guard");
    if (m != nullptr) {
      BIO_meth_set_read_ex(m, GuardRead);
      BIO_meth_set_write_ex(m, GuardWrite);
      BIO_meth_set_ctrl(m, GuardCtrl);
      BIO_meth_set_create(m, GuardCreate);
      BIO_meth_set_destroy(m, GuardDestroy);
    }
    return m;
  }();
  return method;
}

}  // namespace

bool SetServerTlsProfile(ssl_ctx_st* context, std::string* why) {
  ERR_clear_error();
  if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 || SSL_CTX_set1_groups_list(context, kGroups) != 1 ||
      SSL_CTX_set_cipher_list(context, kTls12Suites) != 1 || SSL_CTX_set_ciphersuites(context, kTls13Suites) != 1) {
    if (why != nullptr) *why = OpenSslReason();
    return false;
  }
  SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_sess_set_cache_size(context, kSessionCache);
  return true;
}

ssl_st* NewServerSession(ssl_ctx_st* context, int fd) {
  struct Free {
    void operator()(SSL* tls) const { SSL_free(tls); }
    void operator()(BIO* bio) const { BIO_free(bio); }
  };
  ERR_clear_error();
  std::unique_ptr<SSL, Free> tls(SSL_new(context));
  std::unique_ptr<BIO, Free> guard(GuardMethod() != nullptr ? BIO_new(GuardMethod()) : nullptr);
  std::unique_ptr<BIO, Free> socket(BIO_new_socket(fd, BIO_NOCLOSE));
  if (!tls || !guard || !socket) {
    ERR_clear_error();
    return nullptr;
  }
  // The guard reads from the socket, and writes to it as it is; the
  // session takes both (one reference for the same BIO as reader and
  // writer), and frees them with itself.
  BIO_push(guard.get(), socket.release());
  SSL_set_bio(tls.get(), guard.get(), guard.get());
  guard.release();
  // Writes may end part way (the socket is full) and go on from where they
  // stopped, with the rest of the same data. The record buffers go back
  // whenever no record is under way: an idle session holds only its state.
  SSL_set_mode(tls.get(),
               SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
  // A read takes one record at most: one that carries no data (a handshake
  // message, an alert) ends it too, rather than reading on for as long as
  // the client sends such records.
  SSL_clear_mode(tls.get(), SSL_MODE_AUTO_RETRY);
  return tls.release();
}

}  // namespace kzr::pexo
