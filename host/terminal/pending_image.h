// SPDX-License-Identifier: GPL-3.0-or-later
// The presents not yet drawn: the display collects them here and draws them
// in one go when the program next waits. Each present's changed cells are
// copied at once (the program goes on changing its cells), and a present
// joins the ones before it only where drawing them together sends the same
// bytes as drawing them one by one: a hidden cursor, no clear, scroll or
// window colour, and changes that lie after all earlier ones on the screen,
// in the order the renderer walks it. Otherwise the earlier ones are drawn
// first. Used by one thread only.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "host/host.h"

namespace idm::host {

class PendingImage {
 public:
  bool empty() const { return empty_; }
  // Whether `next` can be drawn together with what is pending.
  bool joins(const ScreenImage& next) const;
  // Takes `next` in; the caller has drawn what was pending unless it joins.
  void add(const ScreenImage& next);
  // What is pending, as one present; valid until the next add().
  const ScreenImage& image() const { return image_; }
  void clear() { empty_ = true; }

 private:
  // A clear or scroll: rare, and out of the pass's code.
  [[gnu::noinline, gnu::cold]] void add_all(const ScreenImage& next);

  static constexpr int MAX_ROWS = 31;  // rows a ScreenImage can mark
  std::vector<Cell> cells_;
  std::array<ColumnSpan, MAX_ROWS + 1> spans_{};
  ScreenImage image_;
  bool empty_ = true;
};

}  // namespace idm::host
