// SPDX-License-Identifier: GPL-3.0-or-later
// A grid of screen cells, rows by columns, 1-based as on the screen: for a
// picture a test expects, one it hands to the renderer, or one it took from
// the simulated display.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/cell.h"

namespace idm::test {

struct CellGrid {
  int rows, cols;
  std::vector<host::Cell> cells;

  explicit CellGrid(int r = 25, int c = 80, host::Cell fill = host::Cell{})
      : rows(r), cols(c), cells(static_cast<std::size_t>(r * c), fill) {}
  CellGrid(std::vector<host::Cell> taken, int c)
      : rows(static_cast<int>(taken.size()) / c), cols(c), cells(std::move(taken)) {}

  host::Cell& at(int row, int col) { return cells[static_cast<std::size_t>((row - 1) * cols + col - 1)]; }
  const host::Cell& at(int row, int col) const {
    return cells[static_cast<std::size_t>((row - 1) * cols + col - 1)];
  }
  // `text` from (row, col) on, one byte a cell, in `attr`.
  void put(int row, int col, std::string_view text, std::uint8_t attr) {
    for (char ch : text) at(row, col++) = host::Cell{static_cast<std::uint8_t>(ch), attr};
  }
  void fill(std::uint8_t attr) {
    for (host::Cell& c : cells) c = host::Cell{' ', attr};
  }
  // The bytes of a row.
  std::string row_text(int row) const {
    std::string text;
    for (int c = 1; c <= cols; ++c) text += static_cast<char>(at(row, c).ch);
    return text;
  }
};

}  // namespace idm::test
