// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/terminal/pending_image.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "host/pass_code.h"

namespace idm::host {

namespace {

// True when the change can't be told from row marks and spans: a clear, a scroll, or no spans at
// all.
bool marks_all(const ScreenImage& image) {
  return image.cleared || image.scrolled > 0 || image.dirty_spans == nullptr;
}

}  // namespace

IDM_PASS_CODE bool PendingImage::joins(const ScreenImage& next) const {
  if (empty_) return true;
  // Must come before the span comparison below, which reads both dirty_spans and is only
  // meaningful for equal sizes.
  if (next.rows != image_.rows || next.cols != image_.cols || marks_all(next) || marks_all(image_))
    return false;
  // A visible cursor is placed after each drawing, and a new window colour
  // paints the window around the picture.
  if (next.cursor != CursorShape::Hidden || image_.cursor != CursorShape::Hidden) return false;
  if (next.window_attr != image_.window_attr) return false;
  if (next.dirty_rows == 0 || image_.dirty_rows == 0) return true;
  // Both masks are non-zero here, and bit r stands for row r. With rows 2 and 3 pending (0b1100),
  // last is 3; a next present starting on row 3 joins only if its span begins right of the pending
  // one.
  const int last = 31 - std::countl_zero(image_.dirty_rows);
  const int first = std::countr_zero(next.dirty_rows);
  return first > last || (first == last && next.dirty_spans[first].first > image_.dirty_spans[last].last);
}

IDM_PASS_CODE void PendingImage::add(const ScreenImage& next) {
  const std::size_t size = static_cast<std::size_t>(next.rows * next.cols);
  if (cells_.size() != size) cells_.assign(size, Cell{});
  if (marks_all(next)) {
    add_all(next);
  } else {
    if (empty_) {
      image_ = next;
      image_.cells = cells_.data();
      image_.dirty_rows = 0;
      image_.dirty_spans = spans_.data();
    }
    // Rows count from 1, so bit 0 is masked off; each step clears the lowest set bit, giving
    // ascending rows.
    for (std::uint32_t left = next.dirty_rows & ~1u; left != 0; left &= left - 1) {
      const int r = std::countr_zero(left);
      if (r > next.rows) break;
      const ColumnSpan span = next.dirty_spans[r];
      const int first = std::max<int>(span.first, 1), last = std::min<int>(span.last, next.cols);
      // A few cells: a plain loop rather than a call.
      const std::size_t row = static_cast<std::size_t>((r - 1) * next.cols - 1);
      // Columns count from 1 too: with 80 columns, row 2 column 1 is index 79 + 1 = 80. For row 1
      // the offset wraps around and adding c wraps it back.
      for (int c = first; c <= last; ++c)
        cells_[row + static_cast<std::size_t>(c)] = next.cells[row + static_cast<std::size_t>(c)];
      // Spans 3-5 and 10-12 become 3-12; cells 6-9 keep what cells_ already held. An unmarked
      // row's old span is stale and overwritten.
      ColumnSpan& joined = spans_[static_cast<std::size_t>(r)];
      if (image_.dirty_rows & (1u << r))
        joined = {std::min(joined.first, span.first), std::max(joined.last, span.last)};
      else
        joined = span;
      image_.dirty_rows |= 1u << r;
    }
  }
  image_.cursor_row = next.cursor_row;
  image_.cursor_col = next.cursor_col;
  image_.cursor = next.cursor;
  empty_ = false;
}

void PendingImage::add_all(const ScreenImage& next) {
  // Every cell may be looked at: all of them are kept.
  image_ = next;
  // The assignment copied the caller's pointer, whose cells go on changing.
  image_.cells = cells_.data();
  image_.dirty_spans = nullptr;
  std::memcpy(cells_.data(), next.cells, cells_.size() * sizeof(Cell));
}

}  // namespace idm::host
