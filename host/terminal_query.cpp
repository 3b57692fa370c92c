#include "host/terminal_query.h"

#include <cctype>
#include <charconv>

#include "host/escape_codes.h"

namespace idm::host {

namespace {

// Parameters of a CSI sequence as numbers separated by ';', with an
// optional leading '?'.
bool parse_numbers(std::string_view params, int* values, int count) {
  for (int i = 0; i < count; ++i) {
    const std::size_t end = i + 1 < count ? params.find(';') : params.size();
    if (end == std::string_view::npos) return false;
    const std::string_view field = params.substr(0, end);
    const auto [p, ec] = std::from_chars(field.data(), field.data() + field.size(), values[i]);
    if (ec != std::errc{} || p != field.data() + field.size()) return false;
    params.remove_prefix(i + 1 < count ? end + 1 : end);
  }
  return true;
}

}  // namespace

bool QueryReader::feed(std::string_view bytes) {
  if (answers_.device_attributes) {
    answers_.input.append(bytes);
    return true;
  }
  pending_.append(bytes);
  std::size_t i = 0;
  while (i < pending_.size() && !answers_.device_attributes) {
    if (pending_[i] != '\x1b') {
      answers_.input += pending_[i++];
      continue;
    }
    if (i + 1 >= pending_.size()) break;  // wait for what follows the ESC
    if (pending_[i + 1] == 'P') {
      // A device control string, up to its string terminator ESC backslash.
      const std::size_t end = pending_.find("\x1b\\", i + 2);
      if (end == std::string::npos) {
        if (pending_.size() - i > 64) {  // no answer is that long: input after all
          answers_.input += pending_[i++];
          continue;
        }
        break;
      }
      take_string(std::string_view(pending_).substr(i + 2, end - i - 2));
      i = end + 2;
      continue;
    }
    if (pending_[i + 1] == ']') {
      // An operating system command, ended by BEL or ESC backslash.
      std::size_t end = i + 2;
      while (end < pending_.size() && pending_[end] != esc::BEL && pending_[end] != esc::ESC) ++end;
      if (end >= pending_.size() || (pending_[end] == esc::ESC && end + 1 >= pending_.size())) {
        if (pending_.size() - i > 64) {
          answers_.input += pending_[i++];
          continue;
        }
        break;
      }
      take_osc(std::string_view(pending_).substr(i + 2, end - i - 2));
      i = end + (pending_[end] == esc::BEL ? 1 : 2);
      continue;
    }
    if (pending_[i + 1] != '[') {
      answers_.input += pending_[i++];
      continue;
    }
    std::size_t j = i + 2;
    while (j < pending_.size() && static_cast<unsigned char>(pending_[j]) >= 0x20 &&
           static_cast<unsigned char>(pending_[j]) <= 0x3F)
      ++j;
    if (j >= pending_.size()) break;  // incomplete
    const auto final_byte = static_cast<unsigned char>(pending_[j]);
    if (final_byte < 0x40 || final_byte > 0x7E) {
      // Broken off: what came so far is input, the next byte starts afresh.
      answers_.input.append(pending_, i, j - i);
      i = j;
      continue;
    }
    take(std::string_view(pending_).substr(i, j + 1 - i));
    i = j + 1;
  }
  if (answers_.device_attributes) {
    answers_.input.append(pending_, i);
    pending_.clear();
  } else {
    pending_.erase(0, i);
  }
  return answers_.device_attributes;
}

void QueryReader::take(std::string_view sequence) {
  const std::string_view params = sequence.substr(2, sequence.size() - 3);
  const char final_byte = sequence.back();
  int values[2];
  if (final_byte == 'c' && params.starts_with('?')) {
    answers_.device_attributes = true;
  } else if (final_byte == 'u' && params.starts_with('?') && !answers_.kitty_flags &&
             parse_numbers(params.substr(1), values, 1)) {
    answers_.kitty_flags = values[0];
  } else if (final_byte == 'R' && !answers_.cursor_row && parse_numbers(params, values, 2)) {
    answers_.cursor_row = values[0];
    answers_.cursor_col = values[1];
  } else {
    answers_.input.append(sequence);
  }
}

void QueryReader::take_string(std::string_view body) {
  if (body.starts_with(">|")) {
    for (const char c : body.substr(2, 64))
      if (c >= 0x20 && c < 0x7F) answers_.terminal_name += c;
    return;
  }
  // "1$r" then the setting "Ps SP q" when the cursor style request was valid.
  int style = 0;
  if (body.starts_with("1$r") && body.ends_with(" q")) {
    const std::string_view number = body.substr(3, body.size() - 5);
    const auto [p, ec] = std::from_chars(number.data(), number.data() + number.size(), style);
    if (ec == std::errc{} && p == number.data() + number.size() && style >= 0 && style <= 6)
      answers_.cursor_style = style;
  }
}

void QueryReader::take_osc(std::string_view body) {
  // "4;n;rgb:...": colour n of the palette.
  if (!body.starts_with("4;")) return;
  body.remove_prefix(2);
  const std::size_t semicolon = body.find(';');
  if (semicolon == std::string_view::npos) return;
  int n = -1;
  const auto [p, ec] = std::from_chars(body.data(), body.data() + semicolon, n);
  if (ec != std::errc{} || p != body.data() + semicolon || n < 0 || n > 15) return;
  const std::string_view colour = body.substr(semicolon + 1);
  // Only a plain colour value is kept: it is sent back at the end.
  if (colour.empty() || colour.size() > 40) return;
  for (const char c : colour)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != ':' && c != '/' && c != '#' && c != '.') return;
  answers_.palette[static_cast<std::size_t>(n)] = std::string(colour);
}

void QueryReader::flush() {
  answers_.input += pending_;
  pending_.clear();
}

}  // namespace idm::host
