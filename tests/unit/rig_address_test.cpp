// SPDX-License-Identifier: GPL-3.0-or-later
// --rig's address: HOST:PORT in its forms, resolved before anything starts.
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "host/rig/rig_client.h"

namespace idm::host::rig {
namespace {

// A missing port becomes 4532, and an empty host is accepted as an IPv4 address. An IPv6 host
// stands in brackets, which keep its own colons apart from the one before the port.
TEST(RigAddress, FormsAndFailures) {
  struct Case {
    const char* written;
    int family;  // 0: refused
    int port;
    // Matched as a part of the message, so the full wording may say more. Accepted forms leave it
    // empty.
    const char* error = "";
  };
  // The name under .invalid is reserved never to resolve, so this case fails on any network.
  const Case cases[] = {
      {"", AF_INET, 4532},
      {"127.0.0.1:45001", AF_INET, 45001},
      {"127.0.0.1", AF_INET, 4532},
      {":4999", AF_INET, 4999},
      {"[::1]:4534", AF_INET6, 4534},
      {"[::1]", AF_INET6, 4532},
      {"127.0.0.1:0", 0, 0, "invalid port '0': a number from 1 to 65535"},
      {"127.0.0.1:65536", 0, 0, "invalid port '65536'"},
      {"127.0.0.1:http", 0, 0, "invalid port 'http'"},
      {"[::1", 0, 0, "no closing ']'"},
      {"no-such-host.invalid:4532", 0, 0, "cannot find the rig's host 'no-such-host.invalid'"},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto address = resolve_rig_address(c.written, error);
    if (c.family == 0) {
      EXPECT_FALSE(address) << c.written;
      EXPECT_NE(error.find(c.error), std::string::npos) << c.written << ": " << error;
      continue;
    }
    ASSERT_TRUE(address) << c.written << ": " << error;
    EXPECT_EQ(address->address.ss_family, c.family) << c.written;
    // The family tells which socket address structure the storage holds, and so where the port
    // lies. It is kept in network byte order, hence ntohs below.
    const auto port = c.family == AF_INET ? reinterpret_cast<const sockaddr_in&>(address->address).sin_port
                                          : reinterpret_cast<const sockaddr_in6&>(address->address).sin6_port;
    EXPECT_EQ(ntohs(port), c.port) << c.written;
  }
}

}  // namespace
}  // namespace idm::host::rig
