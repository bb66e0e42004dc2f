// Which listening addresses count as loopback: only those may go without
// HTTPS and logins, so anything another machine can reach, and any text
// that is not plainly an address, must not.
#include <gtest/gtest.h>

#include <string>

#include "platform/pexo/LoopbackAddress.h"

namespace {

struct AddressCase {
  const char* address;
  bool loopback;
};

const AddressCase kCases[] = {
    {"127.0.0.1", true},
    {"127.255.0.9", true},
    {"127.0.0.0", true},
    {"::1", true},
    {"0:0:0:0:0:0:0:1", true},
    {"::ffff:127.0.0.1", true},
    {"::FFFF:127.1.2.3", true},
    {"localhost", true},
    {"LocalHost", true},
    {"LOCALHOST", true},
    // Reachable from other machines.
    {"::ffff:10.1.2.3", false},
    {"::ffff:0.0.0.0", false},
    {"::ffff:128.0.0.1", false},
    {"::127.0.0.1", false},  // IPv4-compatible, not mapped
    {"::2", false},
    {"0.0.0.0", false},
    {"::", false},
    {"10.1.2.3", false},
    {"128.0.0.1", false},
    {"126.255.255.255", false},
    {"192.168.0.1", false},
    {"fe80::1", false},
    // Not an address, or not only one.
    {"", false},
    {" 127.0.0.1", false},
    {"127.0.0.1 ", false},
    {"127.1", false},
    {"127.0.0.256", false},
    {"127.0.0.1.1", false},
    {"127.0.0.1/8", false},
    {"127.0.0.1:80", false},
    {"[::1]", false},
    {"::ffff:127.0.0.1x", false},
    {"localhost.example.com", false},
    {"127.0.0.1.example.com", false},
    {"local host", false},
};

TEST(LoopbackAddressTest, OnlyAddressesOfThisMachine) {
  for (const AddressCase& c : kCases) {
    EXPECT_EQ(kzr::pexo::IsLoopbackAddress(c.address), c.loopback) << "\"" << c.address << "\"";
  }
}

}  // namespace
