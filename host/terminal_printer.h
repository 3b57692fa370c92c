// The printer device of the terminal host. No print queue is reached yet:
// every write fails as an unavailable device.
#pragma once

#include "host/host.h"

namespace idm::host {

class TerminalPrinter : public Printer {
 public:
  static constexpr int DEVICE_UNAVAILABLE = 68;

  int write(std::uint8_t byte) override;
  void close() override;
};

}  // namespace idm::host
