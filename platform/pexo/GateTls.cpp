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

// ---- the guard of the first record

// The first bytes of the connection: the record header (5 bytes) and the
// header of the handshake message in it (4 bytes).
struct FirstBytes {
  unsigned char bytes[9] = {};
  size_t seen = 0;
  bool refused = false;
};

// Whether the bytes seen so far may begin a ClientHello that OpenSSL may
// read. What is no TLS handshake at all, OpenSSL refuses itself.
bool Acceptable(const FirstBytes& first) {
  if (first.seen < 5 || first.bytes[0] != 0x16) return true;
  const size_t record = static_cast<size_t>(first.bytes[3]) << 8 | first.bytes[4];
  // The message's header split over records: no client sends that, and the
  // length it announces would pass unseen.
  if (record < 4) return false;
  if (first.seen < 9 || first.bytes[5] != 1) return true;
  const size_t announced =
      static_cast<size_t>(first.bytes[6]) << 16 | static_cast<size_t>(first.bytes[7]) << 8 | first.bytes[8];
  return announced <= kMaxClientHello;
}

int GuardRead(BIO* bio, char* out, size_t size, size_t* read) {
  auto* first = static_cast<FirstBytes*>(BIO_get_data(bio));
  BIO* next = BIO_next(bio);
  BIO_clear_retry_flags(bio);
  *read = 0;
  if (first == nullptr || next == nullptr || first->refused) return 0;
  const int got = BIO_read_ex(next, out, size, read);
  BIO_copy_next_retry(bio);
  if (got <= 0 || first->seen >= sizeof first->bytes) return got;
  const size_t n = std::min(*read, sizeof first->bytes - first->seen);
  std::memcpy(first->bytes + first->seen, out, n);
  first->seen += n;
  if (Acceptable(*first)) return got;
  // Refused before OpenSSL has seen the length: to it, the connection has
  // ended.
  first->refused = true;
  *read = 0;
  BIO_clear_retry_flags(bio);
  return 0;
}

int GuardWrite(BIO* bio, const char* in, size_t size, size_t* written) {
  BIO* next = BIO_next(bio);
  BIO_clear_retry_flags(bio);
  *written = 0;
  if (next == nullptr) return 0;
  const int put = BIO_write_ex(next, in, size, written);
  BIO_copy_next_retry(bio);
  return put;
}

long GuardCtrl(BIO* bio, int command, long number, void* pointer) {
  BIO* next = BIO_next(bio);
  return next == nullptr ? 0 : BIO_ctrl(next, command, number, pointer);
}

int GuardCreate(BIO* bio) {
  BIO_set_data(bio, std::make_unique<FirstBytes>().release());
  BIO_set_init(bio, 1);
  return 1;
}

int GuardDestroy(BIO* bio) {
  std::unique_ptr<FirstBytes> first(static_cast<FirstBytes*>(BIO_get_data(bio)));
  BIO_set_data(bio, nullptr);
  return 1;
}

const BIO_METHOD* GuardMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_FILTER, "first record guard");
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
