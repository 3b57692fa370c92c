// SPDX-License-Identifier: GPL-3.0-or-later
#include "pty_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

// Runs a program on a pseudo-terminal and plays the terminal at its other end. What the program
// writes is read in pump and passed through feed to libvterm, which keeps the screen, and to a
// byte scanner that catches the queries libvterm leaves unanswered. Answers and typed keys share
// one queue, to_program_, which flush_input writes to the master. No thread works in the
// background: output, paced answers and the program's end are noticed while pump runs, and the
// wait functions call it in a loop. start comes first, since the screen and the descriptors do not
// exist before it.
extern char** environ;

namespace idm::e2e {

namespace {

// Indexed by PC colour number: 1 adds blue, 2 green, 4 red and 8 brightness. Number 6 breaks the
// pattern, with green at 55 instead of AA, which makes it brown.
constexpr std::array<Rgb, 16> kCga = {{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
}};

// ANSI numbers its colours red, green, yellow = 1, 2, 3; the PC blue, green, cyan.
constexpr std::array<int, 16> kAnsiToCga = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

// Reads errno, so it must be called straight after the failed call, before anything else can
// change it.
std::runtime_error sys_error(const char* what) {
  return std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Gives the fallback for an empty string and nullopt for anything but digits, a sign included. The
// limit is tested after each digit, so v stays small enough for the next multiplication.
std::optional<int> parse_number(std::string_view s, int fallback) {
  if (s.empty()) return fallback;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    if (v > INT_MAX) return std::nullopt;
  }
  return static_cast<int>(v);
}

using Clock = std::chrono::steady_clock;

// Rounds down, so a deadline less than a millisecond away already counts as reached. A past
// deadline gives 0, because poll takes a negative timeout as no limit.
int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

// Takes 0 to 15; at() throws std::out_of_range for other numbers.
Rgb cga_rgb(int colour) {
  return kCga.at(static_cast<std::size_t>(colour));
}

// Each byte after the first carries six bits. U+20AC takes the three-byte branch: 2 goes into E2,
// 02 into 82 and 2C into AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Changes the order of the colour bits but keeps brightness: ANSI 1 (red) becomes 4, and ANSI 9
// (bright red) becomes 12.
int cga_from_ansi(int ansi_index) {
  return kAnsiToCga.at(static_cast<std::size_t>(ansi_index));
}

// Compares squared distances, which order the same as real ones. For 80 00 00, black is 128 * 128
// = 16384 away and colour 4 only 42 * 42 = 1764, so 4 wins. On a tie the lower number stays.
int nearest_cga(Rgb rgb) {
  int best = 0;
  long best_distance = LONG_MAX;
  for (int i = 0; i < 16; ++i) {
    long dr = rgb.r - kCga[i].r, dg = rgb.g - kCga[i].g, db = rgb.b - kCga[i].b;
    long d = dr * dr + dg * dg + db * db;
    if (d < best_distance) best = i, best_distance = d;
  }
  return best;
}

// The settings of a terminal at a shell prompt: line editing, echo, signal keys, CR read as NL and
// NL written as CR NL. start uses them when the options give none.
termios cooked_termios() {
  termios t{};
  t.c_iflag = ICRNL | IXON | IUTF8;
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CS8 | CREAD | HUPCL;
  t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
  t.c_cc[VINTR] = 0x03;
  t.c_cc[VQUIT] = 0x1C;
  t.c_cc[VERASE] = 0x7F;
  t.c_cc[VKILL] = 0x15;
  t.c_cc[VEOF] = 0x04;
  t.c_cc[VTIME] = 0;
  t.c_cc[VMIN] = 1;
  t.c_cc[VSTART] = 0x11;
  t.c_cc[VSTOP] = 0x13;
  t.c_cc[VSUSP] = 0x1A;
  t.c_cc[VREPRINT] = 0x12;
  t.c_cc[VDISCARD] = 0x0F;
  t.c_cc[VWERASE] = 0x17;
  t.c_cc[VLNEXT] = 0x16;
  cfsetispeed(&t, B38400);
  cfsetospeed(&t, B38400);
  return t;
}

// libvterm takes plain C function pointers, so these are static and get their PtyTerminal back
// through the user pointer that start registers.
struct VtermCallbacks {
  // Runs inside vterm_input_write. It only queues the answer, so that feed can still order and
  // pace it before anything reaches the program.
  static void output(const char* s, size_t len, void* user) {
    auto* t = static_cast<PtyTerminal*>(user);
    // libvterm writes each answer in one piece.
    if (!t->answer_cursor_style_ && std::string_view(s, len).starts_with("\x1bP1$r")) return;
    t->to_program_.append(s, len);
  }

  static int settermprop(VTermProp prop, VTermValue* val, void* user) {
    auto* t = static_cast<PtyTerminal*>(user);
    switch (prop) {
      case VTERM_PROP_CURSORVISIBLE: t->cursor_visible_ = val->boolean; break;
      case VTERM_PROP_CURSORBLINK: t->cursor_blinking_ = val->boolean; break;
      case VTERM_PROP_ALTSCREEN: t->alt_screen_ = val->boolean; break;
      case VTERM_PROP_TITLE: t->titles_.emplace_back(val->string ? val->string : ""); break;
      case VTERM_PROP_CURSORSHAPE:
        t->cursor_shape_ = val->number == VTERM_PROP_CURSORSHAPE_UNDERLINE  ? CursorShape::Underline
                           : val->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT ? CursorShape::Bar
                                                                            : CursorShape::Block;
        break;
      default: break;
    }
    // Returning 0 would tell libvterm that the property was refused.
    return 1;  // accepted, so libvterm keeps the new value
  }

  static int bell(void* user) {
    ++static_cast<PtyTerminal*>(user)->bells_;
    return 1;
  }

  // libvterm hands on the kitty requests with '?' and '>' leaders and
  // XTVERSION; they are handled from the byte stream, where '<' and '=' are
  // seen as well.
  static int unrecognised_csi(const char*, const long[], int, const char*, char command, void*) {
    // A nonzero result marks the sequence as dealt with; all other commands are left unhandled.
    return command == 'u' || command == 'q';
  }
};

PtyTerminal::PtyTerminal() = default;

// The program is killed and reaped first, while its terminal still exists. The checks cover an
// object that was not started, one whose start threw halfway and one whose window is already
// closed.
PtyTerminal::~PtyTerminal() {
  kill_program();
  if (vt_) vterm_free(vt_);
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

// Works once per object: vt_ stays set after the program has ended, so a second call throws even
// then. If a later step throws, the destructor releases what was made so far.
void PtyTerminal::start(const std::vector<std::string>& argv, const StartOptions& options) {
  if (pid_ > 0 || vt_) throw std::logic_error("PtyTerminal started twice");
  if (argv.empty()) throw std::invalid_argument("empty argv");
  rows_ = options.rows;
  cols_ = options.cols;
  answer_kitty_query_ = options.answer_kitty_query;
  xtversion_answer_ = options.xtversion_answer;
  cursor_colour_ = options.cursor_colour;
  answer_cursor_style_ = options.answer_cursor_style;
  palette_ = options.palette;
  pacing_ = options.answer_pacing;

  // The terminal.
  vt_ = vterm_new(rows_, cols_);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &VtermCallbacks::output, this);
  screen_ = vterm_obtain_screen(vt_);
  static const VTermScreenCallbacks screen_callbacks = {
      .damage = nullptr,
      .moverect = nullptr,
      .movecursor = nullptr,
      .settermprop = &VtermCallbacks::settermprop,
      .bell = &VtermCallbacks::bell,
      .resize = nullptr,
      .sb_pushline = nullptr,
      .sb_popline = nullptr,
  };
  vterm_screen_set_callbacks(screen_, &screen_callbacks, this);
  static const VTermParserCallbacks fallbacks = {
      .text = nullptr,
      .control = nullptr,
      .escape = nullptr,
      .csi = &VtermCallbacks::unrecognised_csi,
      .osc = nullptr,
      .dcs = nullptr,
      .resize = nullptr,
  };
  vterm_screen_set_unrecognised_fallbacks(screen_, &fallbacks, this);
  // Without this libvterm keeps no second buffer, and a program's switch to the alternate screen
  // would not take effect.
  vterm_screen_enable_altscreen(screen_, 1);
  // Default colours as the PC shows them, so that unset colours read as 7 on 0.
  VTermColor fg, bg;
  vterm_color_rgb(&fg, 0xAA, 0xAA, 0xAA);
  vterm_color_rgb(&bg, 0x00, 0x00, 0x00);
  vterm_state_set_default_colors(vterm_obtain_state(vt_), &fg, &bg);
  // Comes after the callbacks and the default colours, so that the blank screen starts out with
  // both in force.
  vterm_screen_reset(screen_, 1);

  // The pseudo-terminal. The slave stays open here too, so that its termios
  // can be read after the program has ended.
  termios initial = options.initial_termios.value_or(cooked_termios());
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows_);
  ws.ws_col = static_cast<unsigned short>(cols_);
  // The size is set as the pair is made, so the program's first size query already gets rows_ and
  // cols_.
  if (openpty(&master_, &slave_, nullptr, &initial, &ws) != 0) throw sys_error("openpty");
  // The program should hold the terminal only as descriptors 0, 1 and 2, whose dup2 copies lose
  // this flag. If it inherited the master as well, close_window would not hang the terminal up.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  // pump reads until nothing is left and flush_input writes until the queue is full; on a blocking
  // master either could hang.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  // Reads back what the kernel really set, so that terminal_settings_restored compares like with
  // like.
  if (tcgetattr(slave_, &initial_termios_) != 0) throw sys_error("tcgetattr");

  // Everything the child needs is made before fork.
  std::vector<std::string> env_strings;
  // LINES and COLUMNS are dropped because curses programs may take them in place of the real
  // window size. Names given in options.env are dropped so that each has one value.
  auto replaced = [&](std::string_view entry) {
    auto eq = entry.find('=');
    std::string_view name = entry.substr(0, eq);
    if (name == "LINES" || name == "COLUMNS" || name == "TERM") return true;
    for (const auto& [n, v] : options.env)
      if (n == name) return true;
    return false;
  };
  for (char** e = environ; *e; ++e)
    if (!replaced(*e)) env_strings.emplace_back(*e);
  env_strings.emplace_back("TERM=xterm-256color");
  for (const auto& [n, v] : options.env) {
    // A TERM from the options replaces the default; with both in the list, which one counts would
    // depend on the reader.
    if (n == "TERM") std::erase(env_strings, "TERM=xterm-256color");
    env_strings.push_back(n + "=" + v);
  }
  std::vector<char*> envp, args;
  // The pointers are taken only once the list is complete, because a later push_back could move
  // the strings.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw sys_error("fork");
  if (pid_ == 0) {
    // Leaves the old terminal and makes the child leader of a new session and process group.
    // TIOCSCTTY needs a session leader, and kill_program relies on the group id being the child's
    // pid.
    setsid();
    ioctl(slave_, TIOCSCTTY, 0);
    dup2(slave_, 0);
    dup2(slave_, 1);
    dup2(slave_, 2);
    // Blocked and ignored signals survive exec. Without this reset the program would inherit
    // whatever the test runner had set, such as an ignored SIGHUP.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP, SIGCHLD, SIGWINCH, SIGTSTP})
      signal(sig, SIG_DFL);
    // Looks args[0] up on this process's own PATH, not the one in envp, and returns only on
    // failure.
    execvpe(args[0], args.data(), envp.data());
    const char msg[] = "exec failed\r\n";
    (void)!write(2, msg, sizeof msg - 1);
    // Skips the exit handlers and unwritten stdio buffers copied from the parent. 127 is what a
    // shell reports for a command it cannot run.
    _exit(127);
  }
}

// Keeps answers in the order of their queries. For a kitty query followed by CSI c, the scanner
// answers at the u, and only then does libvterm see the CSI c and queue its own answer.
void PtyTerminal::feed(const char* bytes, std::size_t len) {
  output_.append(bytes, len);
  const std::size_t before = to_program_.size();
  // Up to and including a kitty query goes in first, so its answer is queued
  // ahead of libvterm's answers to whatever follows it.
  std::size_t from = 0;
  for (std::size_t i = 0; i < len; ++i) {
    std::size_t queued = to_program_.size();
    scan_for_kitty(bytes[i]);
    if (to_program_.size() != queued) {
      // The scanner's answer is set aside while libvterm handles the bytes up to the query,
      // because those may hold earlier queries whose answers belong in front.
      std::string answer = to_program_.substr(queued);
      to_program_.resize(queued);
      vterm_input_write(vt_, bytes + from, i + 1 - from);
      to_program_ += answer;
      from = i + 1;
    }
  }
  if (from < len) vterm_input_write(vt_, bytes + from, len - from);
  if (to_program_.size() > before &&
      (pacing_.delay_ms > 0 || pacing_.split_gap_ms > 0 || pacing_.bytes_per_second > 0)) {
    // Only what this call added is paced; keys and answers queued earlier keep their place.
    pace_answers(to_program_.substr(before));
    to_program_.resize(before);
  }
}

// A byte rate takes precedence over a split. At 1000 bytes per second each byte follows 1000
// microseconds after the last; a split of 7 bytes sends 3, then 4 after the gap.
void PtyTerminal::pace_answers(std::string answers) {
  auto at = Clock::now() + std::chrono::milliseconds(pacing_.delay_ms);
  // Never earlier than the last piece waiting, so answers cannot overtake each other and paced_
  // stays sorted by time.
  if (!paced_.empty()) at = std::max(at, paced_.back().first);
  if (pacing_.bytes_per_second > 0) {
    const auto per_byte = std::chrono::microseconds(1'000'000 / pacing_.bytes_per_second);
    for (std::size_t i = 0; i < answers.size(); ++i)
      paced_.emplace_back(at + i * per_byte, answers.substr(i, 1));
  } else if (pacing_.split_gap_ms > 0) {
    const std::size_t half = answers.size() / 2;
    paced_.emplace_back(at, answers.substr(0, half));
    paced_.emplace_back(at + std::chrono::milliseconds(pacing_.split_gap_ms), answers.substr(half));
  } else {
    paced_.emplace_back(at, std::move(answers));
  }
}

void PtyTerminal::release_paced() {
  // paced_ is sorted by time, so the search can stop at the first piece not yet due.
  std::size_t due = 0;
  const auto now = Clock::now();
  while (due < paced_.size() && paced_[due].first <= now) to_program_ += paced_[due++].second;
  paced_.erase(paced_.begin(), paced_.begin() + static_cast<std::ptrdiff_t>(due));
}

// OSC 12 ; ? and OSC 4 ; n ; ?, which libvterm does not answer.
void PtyTerminal::osc_sequence(std::string_view body) {
  if (body == "12;?" && cursor_colour_) to_program_ += "\x1b]12;" + *cursor_colour_ + "\x1b\\";
  if (body.starts_with("4;") && body.ends_with(";?")) {
    // For "4;12;?" the length is 6, so two characters from position 2 give 12. A missing number
    // becomes -1 and gets no answer.
    const auto n = parse_number(body.substr(2, body.size() - 4), -1);
    if (n && *n >= 0 && static_cast<std::size_t>(*n) < palette_.size() && !palette_[*n].empty())
      to_program_ += "\x1b]4;" + std::to_string(*n) + ";" + palette_[*n] + "\x1b\\";
  }
}

// Takes one byte at a time and keeps its state between calls, so a sequence split over two reads
// is still recognised.
void PtyTerminal::scan_for_kitty(char byte) {
  auto b = static_cast<unsigned char>(byte);
  if (b == 0x1B) {
    // Inside an OSC the ESC may be the first half of the terminator ESC \. Anywhere else it drops
    // the unfinished sequence and begins a new one.
    scan_ = scan_ == Scan::Osc ? Scan::OscEsc : Scan::Esc;
    return;
  }
  switch (scan_) {
    case Scan::Ground: break;
    case Scan::Esc:
      scan_ = b == '[' ? Scan::Csi : b == ']' ? Scan::Osc : Scan::Ground;
      csi_params_.clear();
      osc_body_.clear();
      break;
    case Scan::Osc:
      if (b == 0x07) {
        osc_sequence(osc_body_);
        scan_ = Scan::Ground;
      } else if (osc_body_.size() < 64) {
        osc_body_ += byte;
      }
      break;
    case Scan::OscEsc:
      if (b == '\\') osc_sequence(osc_body_);
      scan_ = b == '[' ? Scan::Csi : Scan::Ground;
      csi_params_.clear();
      break;
    case Scan::Csi:
      // 20 to 3F are parameters and intermediates, 40 to 7E end the sequence. A cursor style
      // request such as CSI 5 space q keeps "5 " as parameters and so is not counted as an
      // XTVERSION query.
      if (b >= 0x20 && b <= 0x3F) {
        if (csi_params_.size() < 64) csi_params_ += byte;
      } else if (b >= 0x40 && b <= 0x7E) {
        if (b == 'u') kitty_sequence(csi_params_);
        if (b == 'q' && (csi_params_ == ">" || csi_params_ == ">0")) {
          ++xtversion_queries_;
          if (xtversion_answer_) to_program_ += "\x1bP>|" + *xtversion_answer_ + "\x1b\\";
        }
        scan_ = Scan::Ground;
      } else if (b == 0x18 || b == 0x1A || b >= 0x80) {
        // CAN, SUB and bytes from 80 up abandon the sequence. Other control characters leave it
        // open, as they may stand in the middle of one.
        scan_ = Scan::Ground;
      }
      break;
  }
}

void PtyTerminal::kitty_sequence(std::string_view params) {
  if (params.empty()) return;  // plain CSI u restores the cursor
  char leader = params[0];
  std::string_view rest = params.substr(1);
  // The bottom entry holds the flags in force with nothing pushed, so the branches below can rely
  // on back().
  if (kitty_stack_.empty()) kitty_stack_.push_back(0);
  switch (leader) {
    case '?':
      if (!rest.empty()) return;
      kitty_requests_.push_back({KittyRequest::Query, 0, 1});
      if (answer_kitty_query_) to_program_ += "\x1b[?" + std::to_string(kitty_flags()) + "u";
      return;
    case '>': {
      auto flags = parse_number(rest, 0);
      if (!flags) return;
      kitty_requests_.push_back({KittyRequest::Push, *flags, 1});
      kitty_stack_.push_back(*flags);
      return;
    }
    case '<': {
      auto count = parse_number(rest, 1);
      if (!count) return;
      kitty_requests_.push_back({KittyRequest::Pop, *count, 1});
      std::size_t n = static_cast<std::size_t>(*count);
      // The bottom entry is never popped. With [0, 1, 31] a pop of 1 leaves two entries; a pop of
      // 2 or more leaves one.
      kitty_stack_.resize(n + 1 >= kitty_stack_.size() ? 1 : kitty_stack_.size() - n);
      // Emptying the stack also clears flags that a set request had put in the bottom entry.
      if (kitty_stack_.size() == 1) kitty_stack_[0] = 0;
      return;
    }
    case '=': {
      // Without a semicolon the whole rest is the flags and the mode is 1. Mode 1 replaces the top
      // entry, 2 adds bits and 3 removes them, so with 1 on top "=4;2" gives 5.
      auto semi = rest.find(';');
      auto flags = parse_number(rest.substr(0, semi), 0);
      auto mode = parse_number(semi == std::string_view::npos ? "" : rest.substr(semi + 1), 1);
      if (!flags || !mode) return;
      kitty_requests_.push_back({KittyRequest::Set, *flags, *mode});
      int& top = kitty_stack_.back();
      if (*mode == 1) top = *flags;
      if (*mode == 2) top |= *flags;
      if (*mode == 3) top &= ~*flags;
      return;
    }
    default: return;
  }
}

int PtyTerminal::kitty_flags() const {
  return kitty_stack_.empty() ? 0 : kitty_stack_.back();
}

// Writes as much as the pty takes and keeps the rest in order, so a long paste goes out over
// several pumps.
void PtyTerminal::flush_input() {
  while (!to_program_.empty() && master_ >= 0) {
    ssize_t n = write(master_, to_program_.data(), to_program_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // full (EAGAIN) or gone; tried again on the next pump
    to_program_.erase(0, static_cast<std::size_t>(n));
  }
}

// Writes as the program would until the queue is full, so the program's next write finds no room
// until pump reads the master. NULs leave no mark on the screen. Returns the bytes written, 0 if
// the descriptor could not be opened.
std::size_t PtyTerminal::fill_output_queue() {
  // On a descriptor of its own, so the program's blocking mode is not touched.
  const int fd = open(("/proc/self/fd/" + std::to_string(slave_)).c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return 0;
  const char nul[512] = {};
  std::size_t total = 0;
  for (ssize_t n; (n = write(fd, nul, sizeof nul)) > 0;) total += static_cast<std::size_t>(n);
  close(fd);
  return total;
}

// Closing the master hangs the terminal up, which sends SIGHUP to the session leader. slave_ stays
// open for reading the settings, and -1 switches pump to its closed branch.
void PtyTerminal::close_window() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

// One round: send what is due, wait for output, feed it, then send the answers it caused. Returns
// true only when output was read.
bool PtyTerminal::pump(int timeout_ms) {
  if (master_ < 0) {
    // The window is closed: only the program's end is left to see.
    poll(nullptr, 0, std::min(timeout_ms, 10));
    reap(false);
    return false;
  }
  release_paced();
  flush_input();
  // Wakes in time for the next paced piece. Rounding up, and waiting at least 1 ms, keeps the loop
  // from spinning just before it is due.
  if (!paced_.empty())
    timeout_ms = std::min(
        timeout_ms,
        std::max(
            1,
            static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(paced_.front().first - Clock::now()).count())));
  // POLLOUT is asked for only with bytes waiting; a terminal with room would otherwise end every
  // poll at once.
  pollfd p{master_, static_cast<short>(POLLIN | (to_program_.empty() ? 0 : POLLOUT)), 0};
  int r = poll(&p, 1, timeout_ms);
  bool got = false;
  if (r > 0 && (p.revents & POLLIN)) {
    char buf[65536];
    // Stops after about 1 MiB, so that a program writing without pause cannot keep the caller from
    // checking its deadline.
    for (std::size_t total = 0; total < (1u << 20);) {
      ssize_t n = read(master_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      feed(buf, static_cast<std::size_t>(n));
      total += static_cast<std::size_t>(n);
      got = true;
    }
  }
  release_paced();
  flush_input();
  reap(false);
  return got;
}

// Tests before each round, so a condition that already holds returns without reading. Once the
// program has ended the deadline no longer counts: output is drained until 100 ms pass without
// any.
bool PtyTerminal::wait_until(const std::function<bool(const PtyTerminal&)>& predicate, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (predicate(*this)) return true;
    if (status_) {
      // Gone: only the output still in the pty can change the screen.
      if (!pump(100)) return predicate(*this);
      continue;
    }
    int left = ms_left(deadline);
    if (left == 0) return false;
    // The program's end does not wake poll, because slave_ is still open here; short slices let it
    // be noticed soon.
    pump(left < 50 ? left : 50);
  }
}

bool PtyTerminal::wait_for_text(std::string_view utf8, int timeout_ms) {
  return wait_until([utf8](const PtyTerminal& t) { return t.contains(utf8); }, timeout_ms);
}

void PtyTerminal::send(std::string_view bytes) {
  to_program_.append(bytes);
  flush_input();
}

// True once nothing waits here or in the terminal's input queue. Answers still held back in paced_
// are not counted.
bool PtyTerminal::input_read() const {
  int queued = 0;
  return to_program_.empty() && slave_ >= 0 && ioctl(slave_, FIONREAD, &queued) == 0 && queued == 0;
}

void PtyTerminal::resize(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  // The screen takes the new size before the program hears of it through SIGWINCH, so its redraw
  // lands on the right grid.
  vterm_set_size(vt_, rows, cols);
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  if (ioctl(master_, TIOCSWINSZ, &ws) != 0) throw sys_error("TIOCSWINSZ");
}

void PtyTerminal::reap(bool block) {
  // A child can be waited for only once, so its status is kept and later calls do nothing.
  if (pid_ <= 0 || status_) return;
  int status = 0;
  pid_t r;
  do r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r == pid_) status_ = status;
}

bool PtyTerminal::running() {
  reap(false);
  return pid_ > 0 && !status_;
}

// Returns the exit code, 128 plus the signal number (143 for SIGTERM, 15), or -1 when time runs
// out, which leaves the program running.
int PtyTerminal::wait_exit(int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!status_) {
    int left = ms_left(deadline);
    if (left == 0) return -1;
    pump(left < 50 ? left : 50);
  }
  // Output written just before the end can still be on its way through the pty.
  while (pump(100)) {
  }
  if (WIFEXITED(*status_)) return WEXITSTATUS(*status_);
  if (WIFSIGNALED(*status_)) return 128 + WTERMSIG(*status_);
  return -1;
}

void PtyTerminal::kill_program() {
  if (pid_ <= 0 || status_) return;
  // Not yet reaped, so the process group still carries this id.
  kill(-pid_, SIGKILL);
  // Also aimed at the child itself, which may not have reached setsid and so may not have its own
  // group yet.
  kill(pid_, SIGKILL);
  reap(true);
}

// Rows and columns count from 1 here and from 0 in libvterm.
Cell PtyTerminal::cell(int row, int col) const {
  if (row < 1 || row > rows_ || col < 1 || col > cols_) throw std::out_of_range("cell outside the screen");
  VTermScreenCell c{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &c);
  Cell out;
  if (c.chars[0] == 0xFFFFFFFFu) {
    out.width = 0;  // right half of a double-width glyph
  } else {
    // A cell may hold a base character and combining marks, ended by a zero; an unwritten cell
    // gives an empty string.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i]; ++i)
      out.chars += static_cast<char32_t>(c.chars[i]);
    out.width = c.width;
  }
  out.fg_default = VTERM_COLOR_IS_DEFAULT_FG(&c.fg);
  out.bg_default = VTERM_COLOR_IS_DEFAULT_BG(&c.bg);
  // The first 16 palette entries map exactly, so ANSI 4 reads as PC colour 1. Others, the defaults
  // included, are matched by nearest colour. The colour is passed by value because the conversion
  // overwrites it.
  auto resolve = [this](VTermColor colour, int& number, Rgb& rgb) {
    if (VTERM_COLOR_IS_INDEXED(&colour) && colour.indexed.idx < 16) {
      number = cga_from_ansi(colour.indexed.idx);
      rgb = cga_rgb(number);
      return;
    }
    vterm_screen_convert_color_to_rgb(screen_, &colour);
    rgb = {colour.rgb.red, colour.rgb.green, colour.rgb.blue};
    number = nearest_cga(rgb);
  };
  resolve(c.fg, out.fg, out.fg_rgb);
  resolve(c.bg, out.bg, out.bg_rgb);
  out.bold = c.attrs.bold;
  out.blink = c.attrs.blink;
  out.reverse = c.attrs.reverse;
  out.underline = c.attrs.underline != VTERM_UNDERLINE_OFF;
  return out;
}

// Blank cells become spaces, and a double-width glyph is added once for its two cells, so
// positions in the string can fall behind the columns.
std::string PtyTerminal::row_text(int row) const {
  std::string out;
  for (int col = 1; col <= cols_; ++col) {
    Cell c = cell(row, col);
    if (c.width == 0) continue;
    if (c.chars.empty()) out += ' ';
    for (char32_t ch : c.chars) append_utf8(out, ch);
  }
  return out;
}

std::string PtyTerminal::screen_text() const {
  std::string out;
  for (int row = 1; row <= rows_; ++row) {
    std::string line = row_text(row);
    // On a blank row the search gives npos, and npos + 1 is 0, so the whole line goes.
    line.erase(line.find_last_not_of(' ') + 1);
    if (row > 1) out += '\n';
    out += line;
  }
  return out;
}

// Searches row by row, so text that wraps onto the next row is not found.
bool PtyTerminal::contains(std::string_view utf8) const {
  for (int row = 1; row <= rows_; ++row)
    if (row_text(row).find(utf8) != std::string::npos) return true;
  return false;
}

Cursor PtyTerminal::cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return {pos.row + 1, pos.col + 1, cursor_visible_, cursor_blinking_, cursor_shape_};
}

// Works after the program has ended too, because slave_ keeps the terminal alive.
termios PtyTerminal::terminal_settings() const {
  termios t{};
  if (slave_ < 0 || tcgetattr(slave_, &t) != 0) throw sys_error("tcgetattr");
  return t;
}

// Compares every field with the settings read in start. If given, why receives the differences, or
// an empty string when there are none.
bool PtyTerminal::terminal_settings_restored(std::string* why) const {
  termios now = terminal_settings();
  std::string diff;
  char buf[96];
  auto field = [&](const char* name, unsigned long was, unsigned long is) {
    if (was == is) return;
    std::snprintf(buf, sizeof buf, "%s %#lx now %#lx; ", name, was, is);
    diff += buf;
  };
  field("c_iflag", initial_termios_.c_iflag, now.c_iflag);
  field("c_oflag", initial_termios_.c_oflag, now.c_oflag);
  field("c_cflag", initial_termios_.c_cflag, now.c_cflag);
  field("c_lflag", initial_termios_.c_lflag, now.c_lflag);
  for (int i = 0; i < NCCS; ++i) {
    std::snprintf(buf, sizeof buf, "c_cc[%d]", i);
    // Copied out because field formats into buf as well, and snprintf must not read from the
    // buffer it writes.
    std::string name = buf;
    field(name.c_str(), initial_termios_.c_cc[i], now.c_cc[i]);
  }
  field("ispeed", cfgetispeed(&initial_termios_), cfgetispeed(&now));
  field("ospeed", cfgetospeed(&initial_termios_), cfgetospeed(&now));
  if (why) *why = diff;
  return diff.empty();
}

TempDir::TempDir() {
  // A writable array, since mkdtemp replaces the X's in place.
  char name[] = "/tmp/idm-e2e-XXXXXX";
  if (!mkdtemp(name)) throw sys_error("mkdtemp");
  path_ = name;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error code form does not throw on a failed removal, which in a destructor would end the
  // test program.
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(std::string_view name, std::string_view contents) const {
  std::ofstream f(file(name), std::ios::binary);
  f << contents;
  if (!f) throw std::runtime_error("cannot write " + file(name));
}

// Makes ALSA's default device a file writer with a null device behind it, so sound lands in a WAV
// file and no sound card is needed. ALSA looks for this file in HOME, so the program's HOME must
// name this directory.
void TempDir::write_asoundrc(const std::string& wav_path) const {
  write(".asoundrc",
        "pcm.!default { type file slave.pcm \"null\" file \"" + wav_path + "\" format \"wav\" }\n");
}

}  // namespace idm::e2e
