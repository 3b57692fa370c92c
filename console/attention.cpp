// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/attention.h"

#include "host/pass_code.h"

namespace idm::console {

namespace {

constexpr std::string_view SEPARATOR = " \u00B7 ";  // a middle dot between blanks
constexpr std::string_view PROGRAM = "IDMINDER";

// An answer as UTF-8 for the title and the notification. The blanks around
// it are how it was typed, not part of the name: in a title they would show
// as a double gap before the separator.
std::string answer_text(std::string_view cp437_text) {
  const auto first = cp437_text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return host::cp437::text_to_utf8(cp437_text.substr(first, cp437_text.find_last_not_of(' ') - first + 1));
}

void add_station(std::string& head, std::string_view other_call) {
  const std::string call = answer_text(other_call);
  if (!call.empty()) head.append(SEPARATOR).append(call);
  head.append(SEPARATOR).append(PROGRAM);
}

std::string with_station(std::string head, std::string_view other_call) {
  add_station(head, other_call);
  return head;
}

// Into a string that keeps its capacity, so a title once a minute allocates
// nothing once the first one was made.
void build_countdown_title(std::string& out, int minutes, std::string_view other_call) {
  out.assign("ID in ");
  if (minutes < 1) {
    out += "<1";
  } else {
    char digits[12];
    int n = 0;
    for (int v = minutes; v > 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
    while (n > 0) out += digits[--n];
  }
  out += " min";
  add_station(out, other_call);
}

}  // namespace

std::string Attention::countdown_title(int minutes, std::string_view other_call) {
  std::string title;
  build_countdown_title(title, minutes, other_call);
  return title;
}

std::string Attention::alert_title(std::string_view other_call) {
  return with_station("ID NOW", other_call);
}

std::string Attention::notification_body(std::string_view my_call, std::string_view other_call,
                                         std::string_view other_name) {
  const std::string mine = answer_text(my_call), call = answer_text(other_call),
                    name = answer_text(other_name);
  std::string body = mine.empty() ? "ID NOW: identify your station" : "ID NOW: identify as " + mine;
  if (!call.empty() || !name.empty()) {
    body += " (QSO with ";
    body += call;
    if (!call.empty() && !name.empty()) body += ", ";
    body += name;
    body += ")";
  }
  return body;
}

void Attention::retitle(float seconds_left, const std::string& other_call) {
  const int figure = title_minutes(seconds_left);
  title_figure_ = figure;
  build_countdown_title(title_, figure, other_call);
  host_.display().set_title(title_);
}

void Attention::id_now(const std::string& my_call, const std::string& other_call,
                       const std::string& other_name) {
  if (!enabled_) return;
  auto& display = host_.display();
  display.bell();
  display.set_title(alert_title(other_call));
  title_figure_ = -1;  // the next count titles its first pass
  display.notify(NOTIFICATION_TITLE, notification_body(my_call, other_call, other_name));
}

}  // namespace idm::console
