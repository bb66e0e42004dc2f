#pragma once
// The request gate's TLS: the profile that its server contexts follow, the
// session it makes for a connection (with a guard on the client's hellos),
// and what OpenSSL holds for one session, which the gate counts with the
// connections' buffers.
#include <cstddef>
#include <cstdint>
#include <string>

// OpenSSL's context and session types (SSL_CTX, SSL).
struct ssl_ctx_st;
struct ssl_st;

namespace kzr::pexo {

// Sets a server context to the common "intermediate" profile: TLS 1.2 and
// 1.3 only; key exchange on elliptic curves only (X25519, P-256, P-384), so
// that no client can ask for a finite-field group, whose key exchange costs
// the server a core for a handshake that costs the client nothing; in TLS
// 1.2 only ECDHE suites with AEAD (AES-GCM, ChaCha20-Poly1305); no
// renegotiation started by the client; a session cache of kSessionCache
// sessions. A client that offers none of these is refused at its hello,
// before any key is made. False, with OpenSSL's reason in `why`, when
// OpenSSL refuses the profile.
bool SetServerTlsProfile(ssl_ctx_st* context, std::string* why);

// The largest ClientHello that the gate lets OpenSSL read. OpenSSL
// reserves room for the length that a hello announces (up to 128 KiB) as
// soon as it has read that length: a hello that announces more than this
// ends its connection before OpenSSL reads it, the first one and the
// second that a HelloRetryRequest asks for alike. Clients send a few KiB.
inline constexpr size_t kMaxClientHello = 16 * 1024;

// The sessions of TLS 1.2 full handshakes that the server context keeps
// for resumption (TLS 1.3 uses tickets and keeps none): the oldest go past
// this many.
inline constexpr long kSessionCache = 1024;

// A server session over the socket `fd`, reading through the guard of the
// client's hellos (kMaxClientHello), its buffers given back to OpenSSL
// whenever no record is under way; null when OpenSSL cannot make one.
ssl_st* NewServerSession(ssl_ctx_st* context, int fd);

// What OpenSSL holds for one session at most, as measured (TlsMemoryTest,
// OpenSSL's own allocations, every key exchange the profile takes, an RSA
// certificate): while its handshake runs, 71 KiB at its peak, 82 KiB with a
// hello of kMaxClientHello; once it is done, 13-16 KiB idle (its record
// buffers given back) and 29-33 KiB with a record under way both ways. The
// gate counts each of its sessions at these figures, with room for a
// longer certificate chain.
inline constexpr uint64_t kTlsHandshakeBytes = 96 * 1024;
inline constexpr uint64_t kTlsSessionBytes = 40 * 1024;
// And what the session cache holds for one session (1,014 bytes).
inline constexpr uint64_t kTlsCachedSessionBytes = 2 * 1024;

}  // namespace kzr::pexo
