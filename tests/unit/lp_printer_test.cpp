// Printer echo through a spooler client, with stand-in clients for the failures.
#include "host/lp_printer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace idm::host {
namespace {

struct LpPrinterTest : ::testing::Test {
  std::string dir;
  void SetUp() override {
    char templ[] = "/tmp/idm-lp-XXXXXX";
    dir = mkdtemp(templ);
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
  std::string script(const std::string& name, const std::string& body) {
    const std::string path = dir + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::system(("chmod +x " + path).c_str());
    return path;
  }
};

TEST_F(LpPrinterTest, OneJobGetsEveryByteAndTheTextReachesNoShell) {
  const std::string out = dir + "/job";
  LpPrinter printer(script("fake-lp", "cat > " + out));
  const std::string text = "W1AW; rm -rf / $(reboot) `id`\r\n";
  for (char c : text) ASSERT_EQ(printer.write(static_cast<std::uint8_t>(c)), 0);
  printer.close();
  std::stringstream job;
  job << std::ifstream(out).rdbuf();
  EXPECT_EQ(job.str(), text);
}

TEST_F(LpPrinterTest, MissingPrintSystemIsDeviceUnavailable) {
  LpPrinter printer(dir + "/no-such-client");
  EXPECT_EQ(printer.write('A'), 68);
}

TEST_F(LpPrinterTest, NoDefaultDestinationIsDeviceUnavailable) {
  LpPrinter printer(
      script("no-destination", "echo 'lp: Error - no default destination available.' >&2; exit 1"));
  int failure = 0;
  for (int i = 0; i < 100000 && failure == 0; ++i) failure = printer.write('\n');
  EXPECT_EQ(failure, 68);
}

}  // namespace
}  // namespace idm::host
