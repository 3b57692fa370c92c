/*
 * Refuses each byte with an error code, so close releases nothing.
 */
#include "host/terminal_printer.h"

namespace idm::host {

int TerminalPrinter::write(std::uint8_t) { return DEVICE_UNAVAILABLE; }

void TerminalPrinter::close() {}

}  // namespace idm::host
