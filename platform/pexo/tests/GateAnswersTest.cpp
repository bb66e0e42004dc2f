// The writing of answers: a large file goes from the file a piece at a
// time, however many clients ask for it without reading, and a file that
// ends early ends its connection; the kernel holds a bounded part of what
// a connection sends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/pexo/RequestGate.h"
#include "tests/support/RawClient.h"
#include "tests/support/TestEnv.h"

namespace {

using kzr::pexo::GateConnection;
using kzr::pexo::GateLimits;
using kzr::pexo::RequestGate;
using kzr::test::Receive;
using kzr::test::SendAll;

constexpr size_t kFileBytes = 2 * 1024 * 1024;

// A file of kFileBytes whose every 8-byte group names its offset, so that
// a piece out of place shows.
std::string FileText() {
  std::string text;
  text.reserve(kFileBytes);
  char group[32];
  for (size_t at = 0; at < kFileBytes; at += 8) {
    std::snprintf(group, sizeof group, "%07zx.", at / 8 % 0x10000000);
    text.append(group, 8);
  }
  return text;
}

// Answers "GET /file/OFFSET/LENGTH" with those bytes of `path`, written from
// the file.
class FileServer {
 public:
  explicit FileServer(std::string path) : m_Path(std::move(path)) {}
  bool operator()(GateConnection& conn) const {
    std::string head;
    char buf[4096];
    for (ssize_t n; (n = conn.Read(buf, sizeof buf)) > 0;) head.append(buf, static_cast<size_t>(n));
    unsigned long long offset = 0;
    unsigned long long length = 0;
    if (std::sscanf(head.c_str(), "GET /file/%llu/%llu ", &offset, &length) != 2) return false;
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    if (conn.Write(answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) return false;
    const int fd = ::open(m_Path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd >= 0 && conn.WriteFile(fd, offset, length);
  }

 private:
  std::string m_Path;
};

std::string Head(size_t length) { return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n"; }

class GateAnswersTest : public ::testing::Test {
 protected:
  GateAnswersTest() {
    m_limits.requestDeadline = std::chrono::milliseconds(8000);
    m_limits.requestThreads = 4;
    kzr::test::WriteFile(m_file, m_text);
  }
  int Connect(RequestGate& gate) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    gate.HandOver(fds[1]);
    return fds[0];
  }
  GateLimits m_limits;
  kzr::test::TempDir m_dir{"kzr-gate-answers"};
  std::string m_file = m_dir.File("large.bin");
  std::string m_text = FileText();
};

// Clients that pipeline requests for a 2 MiB file and never read hold a
// piece of it each in the gate, not the file; a client that reads gets
// every byte, whole or a part, in its place.
TEST_F(GateAnswersTest, ALargeFileIsWrittenAPieceAtATime) {
  RequestGate gate(m_limits, FileServer(m_file));
  const std::string whole = "GET /file/0/" + std::to_string(kFileBytes) + " HTTP/1.1\r\nHost: h\r\n\r\n";
  std::vector<int> unread;
  for (int i = 0; i < 16; ++i) {
    unread.push_back(Connect(gate));
    std::string five;
    for (int j = 0; j < 5; ++j) five += whole;
    ASSERT_TRUE(SendAll(unread.back(), five));
  }
  struct Part {
    size_t offset;
    size_t length;
  };
  for (const Part part : {Part{0, kFileBytes}, Part{1000, 70000}, Part{kFileBytes - 5, 5}, Part{65536, 65536}}) {
    const int reader = Connect(gate);
    ASSERT_TRUE(SendAll(reader, "GET /file/" + std::to_string(part.offset) + "/" + std::to_string(part.length) +
                                    " HTTP/1.1\r\nHost: h\r\n\r\n"));
    const std::string expected = Head(part.length) + m_text.substr(part.offset, part.length);
    const std::string got = Receive(reader, 5, expected.size());
    EXPECT_EQ(got.size(), expected.size()) << part.offset << "+" << part.length;
    EXPECT_TRUE(got == expected) << part.offset << "+" << part.length;
    close(reader);
  }
  // Each connection that does not read holds its read buffer, a head and
  // two pieces at most (the one being written and the next).
  const uint64_t perConnection = m_limits.maxHeadBytes + GateLimits::kReadBytes + 2 * GateLimits::kWriteBytes + 4096;
  EXPECT_LE(gate.PeakBufferedBytes(), (unread.size() + 1) * perConnection);
  std::printf("16 clients that never read answers of 2 MiB, and a reader: the gate held at most %llu KiB\n",
              static_cast<unsigned long long>(gate.PeakBufferedBytes() / 1024));
  for (int fd : unread) close(fd);
}

// A file that turns out shorter than its answer said ends the connection
// once what it had is written: the client sees the answer cut, never
// bytes of another.
TEST_F(GateAnswersTest, AFileThatEndsEarlyEndsItsConnection) {
  RequestGate gate(m_limits, FileServer(m_file));
  const int fd = Connect(gate);
  ASSERT_EQ(truncate(m_file.c_str(), 100000), 0);
  ASSERT_TRUE(SendAll(fd, "GET /file/0/" + std::to_string(kFileBytes) +
                              " HTTP/1.1\r\nHost: h\r\n\r\nGET /file/0/10 "
                              "HTTP/1.1\r\nHost: h\r\n\r\n"));
  const std::string got = Receive(fd, 5, kFileBytes * 2);
  const std::string head = Head(kFileBytes);
  ASSERT_GE(got.size(), head.size());
  EXPECT_EQ(got.substr(0, head.size()), head);
  EXPECT_LE(got.size(), head.size() + 100000);
  EXPECT_TRUE(m_text.compare(0, got.size() - head.size(), got, head.size(), std::string::npos) == 0);
  close(fd);
}

// A client that does not read: the kernel holds no more of the answer for
// it than the connection's send buffer, not the megabytes that the system
// would let the buffer grow to.
TEST_F(GateAnswersTest, TheKernelHoldsABoundedPartOfAnAnswer) {
  RequestGate gate(m_limits, FileServer(m_file));
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), size), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &size), 0);
  const int client = kzr::test::RawClient::Connect(ntohs(addr.sin_port));
  const int accepted = accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  std::string pipelined;
  for (int i = 0; i < 4; ++i) pipelined += "GET /file/0/" + std::to_string(kFileBytes) + " HTTP/1.1\r\nHost: h\r\n\r\n";
  ASSERT_TRUE(SendAll(client, pipelined));
  gate.HandOver(accepted);
  // Until the socket holds what it takes: the same for half a second (ten
  // seconds at most, for a busy machine).
  int queued = 0;
  for (int same = 0, i = 0; same < 5 && i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int now = 0;
    ASSERT_EQ(ioctl(accepted, SIOCOUTQ, &now), 0);
    same = now > 0 && now == queued ? same + 1 : 0;
    queued = now;
  }
  EXPECT_GT(queued, 0);
  EXPECT_LE(queued, 2 * GateLimits::kSendBuffer);
  int buffer = 0;
  socklen_t length = sizeof buffer;
  ASSERT_EQ(getsockopt(accepted, SOL_SOCKET, SO_SNDBUF, &buffer, &length), 0);
  // The kernel doubles what it is asked for.
  EXPECT_EQ(buffer, 2 * GateLimits::kSendBuffer);
  std::printf("a client that does not read: %d bytes wait in the server's socket\n", queued);
  close(client);
  close(listener);
}

}  // namespace
