/*
 * Runs the screen, keyboard, clock and standard streams on a terminal, or without one when none is
 * found. The constructor saves the terminal's mode, makes it raw, queries it, arms the way back
 * and then starts the reader thread. That thread polls the terminal and a wake pipe, gives decoded
 * keys to the hook or the buffer, wakes the waiting program and handles resizes and blinking.
 * Renderer and output are shared under the display mutex; the wait has its own mutex and flag.
 * finish() or the destructor stops the reader, then restores the terminal; end signals and exit()
 * use a prepared global copy.
 */
#include "host/terminal_host.h"

#include "host/cp437.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "host/escape_codes.h"
#include "host/notifier.h"
#include "host/terminal_query.h"

namespace idm::host {

namespace {

using Clock = std::chrono::steady_clock;

// The lowest row the cursor may start on; query() scrolls the window when it stands further down.
constexpr int PICTURE_ROWS = 25;

// What a signal handler needs to give the terminal back: fixed before the
// handlers go in, read only by async-signal-safe code.
struct Restore {
  int fd = -1;
  termios mode{};
  char bytes[64] = {};
  std::size_t length = 0;
};
Restore g_restore;
// restore_from_anywhere() swaps this to false, so the way back goes out once even if the exit
// handler and a signal handler both reach it. It is also false while the bytes are being changed.
std::atomic<bool> g_restore_armed{false};
// The wake pipe's write end for on_winch(), which has no object to ask; -1 when there is no reader
// to wake.
std::atomic<int> g_wake_fd{-1};

constexpr int END_SIGNALS[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
struct sigaction g_old_actions[std::size(END_SIGNALS)];
struct sigaction g_old_winch;
bool g_handlers_installed = false;

// Returns when everything is written or an error ends it. A short write moves the pointer on: if
// 60 of 100 bytes were taken, the next round offers the other 40.
void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      // A non-blocking descriptor whose buffer is full: poll sleeps until there is room, where a
      // bare retry would spin.
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, -1);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // the terminal is gone; nothing more can be shown
    }
  }
}

// Async-signal-safe.
void restore_from_anywhere() {
  if (!g_restore_armed.exchange(false)) return;
  // The bytes go before the mode, and TCSADRAIN holds the mode change back until they have been
  // sent.
  write_all(g_restore.fd, g_restore.bytes, g_restore.length);
  ::tcsetattr(g_restore.fd, TCSADRAIN, &g_restore.mode);
}

extern "C" void on_end_signal(int sig) {
  restore_from_anywhere();
  // Ending by the signal itself, and not by an exit status, lets the parent process see which
  // signal it was.
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);  // delivered when the handler returns, with the default action
}

extern "C" void on_winch(int) {
  // The write below may change errno while the interrupted code is about to read its own.
  const int saved = errno;
  const int fd = g_wake_fd.load();
  if (fd >= 0) {
    // Only a byte leaves the handler. Asking for the size and redrawing need a mutex, so they are
    // left to the reader thread.
    const char c = 'w';
    [[maybe_unused]] ssize_t n = ::write(fd, &c, 1);
  }
  errno = saved;
}

void install_handlers() {
  struct sigaction sa{};
  sa.sa_handler = on_end_signal;
  sigemptyset(&sa.sa_mask);
  for (std::size_t i = 0; i < std::size(END_SIGNALS); ++i) {
    ::sigaction(END_SIGNALS[i], nullptr, &g_old_actions[i]);
    // A signal the caller chose to ignore (nohup) stays ignored.
    if (g_old_actions[i].sa_handler != SIG_IGN) ::sigaction(END_SIGNALS[i], &sa, nullptr);
  }
  struct sigaction winch{};
  winch.sa_handler = on_winch;
  // Interrupted reads and writes resume by themselves; poll fails with EINTR in spite of this
  // flag, and its callers here allow for that.
  winch.sa_flags = SA_RESTART;
  sigemptyset(&winch.sa_mask);
  ::sigaction(SIGWINCH, &winch, &g_old_winch);
  g_handlers_installed = true;
}

void remove_handlers() {
  // Without handlers installed the saved actions are still zeroed, which means the default action,
  // and putting them back would overwrite the caller's own.
  if (!g_handlers_installed) return;
  for (std::size_t i = 0; i < std::size(END_SIGNALS); ++i) ::sigaction(END_SIGNALS[i], &g_old_actions[i], nullptr);
  ::sigaction(SIGWINCH, &g_old_winch, nullptr);
  g_handlers_installed = false;
}

// The first variable that is set and not empty decides alone: LC_ALL=C with LANG=en_US.UTF-8 gives
// false. With none set the answer is false too.
bool locale_is_utf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string lower(value);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
  }
  return false;
}

bool colorterm_truecolor() {
  const char* value = std::getenv("COLORTERM");
  return value != nullptr && (std::strcmp(value, "truecolor") == 0 || std::strcmp(value, "24bit") == 0);
}

// Rows and columns count from 1, as in the terminal's own sequence.
std::string cursor_to(int row, int col) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

// Wakes the reader thread: 'q' ends it, 'w' is a resize, anything else
// makes it look at the blink state again.
void poke(int fd, char c) {
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t n = ::write(fd, &c, 1);
}

}  // namespace

TerminalHost::TerminalHost() : TerminalHost(Options{}) {}

TerminalHost::TerminalHost(const Options& options) : start_(Clock::now()), exit_when_lost_(options.exit_when_lost) {
  open_terminal(options);
  // With no terminal there is no raw mode, no handler and no reader thread; the display methods
  // test fd_ and return, while the clock, the wait and the streams work as usual.
  if (fd_ < 0) return;
  // Must be set before query(), which saves the old title only when this is on.
  window_title_ = options.window_title;
  renderer_utf8_ = options.utf8.value_or(locale_is_utf8());
  renderer_ = TerminalRenderer(TerminalCaps{renderer_utf8_,
                                            options.truecolor.value_or(colorterm_truecolor())});

  // Starting from the saved mode keeps the output flags as they were. With ISIG off, Ctrl-C
  // arrives as byte 3 and raises no signal.
  termios raw = saved_;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  // A read returns as soon as one byte is there, with no timer in the driver: all timing is left
  // to poll.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  ::tcsetattr(fd_, TCSADRAIN, &raw);
  // Non-blocking on both ends: a signal handler must not hang on a full pipe, and the reader reads
  // until the pipe is empty.
  if (::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe_[0] = wake_pipe_[1] = -1;

  // Runs before the reader thread exists, since both read the same descriptor, and before the way
  // back is built, which needs kitty_ and cursor_back_.
  query(options);

  // The way back, for an end by signal or by exit() without finish().
  std::string back = "\x1b[0m" + cursor_back_;
  if (renderer_.sets_palette()) back += PALETTE_RESET;
  if (kitty_) back += "\x1b[<u";
  if (window_title_) back += esc::TITLE_RESTORE;
  // No final picture is drawn on this path, so the cursor goes to row 25 and one line on, which
  // puts the shell's prompt below the picture.
  back += "\x1b[25;1H\r\n";
  g_restore.fd = fd_;
  g_restore.mode = saved_;
  g_restore.length = std::min(back.size(), sizeof g_restore.bytes);
  std::memcpy(g_restore.bytes, back.data(), g_restore.length);
  // Armed once every field is filled, because whoever sees true uses them at once.
  g_restore_armed.store(true);
  // A function-local static is set up once per process, so several hosts in turn still register a
  // single exit handler.
  static const bool at_exit = [] { return std::atexit([] { restore_from_anywhere(); }) == 0; }();
  (void)at_exit;
  // Stored before the handlers go in; a resize signal that found -1 would be dropped.
  g_wake_fd.store(wake_pipe_[1]);
  if (options.catch_signals) install_handlers();

  // Started last, because the thread takes over early_input_, kitty_ and the decoder without a
  // lock.
  reader_ = std::thread(&TerminalHost::read_keys, this);
}

TerminalHost::~TerminalHost() {
  // A host destroyed without finish() undoes the same modes but draws no final picture.
  if (!finished_ && fd_ >= 0) {
    finished_ = true;
    stop_reader();
    std::string out = "\x1b[0m" + cursor_back_;
    if (renderer_.sets_palette()) out += PALETTE_RESET;
    if (kitty_) out += "\x1b[<u";
    if (window_title_) out += esc::TITLE_RESTORE;
    restore_terminal(out);
  }
  stop_reader();
  for (int& fd : wake_pipe_)
    if (fd >= 0) ::close(fd);
  if (own_fd_) ::close(fd_);
}

void TerminalHost::open_terminal(const Options& options) {
  if (options.tty_fd == NO_TERMINAL) return;
  if (options.tty_fd >= 0) {
    fd_ = options.tty_fd;
  } else {
    // Standard input or output may be redirected: the controlling terminal
    // is the display and the keyboard then.
    fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Only a descriptor opened here is closed later; the caller's, or a standard stream used
    // instead, stays open.
    own_fd_ = fd_ >= 0;
    if (fd_ < 0)
      for (int fd : {0, 1, 2})
        if (::isatty(fd)) {
          fd_ = fd;
          break;
        }
  }
  // This also saves the mode. A descriptor whose mode cannot be read counts as no terminal, since
  // it could not be put back afterwards.
  if (fd_ >= 0 && (!::isatty(fd_) || ::tcgetattr(fd_, &saved_) != 0)) {
    if (own_fd_) ::close(fd_);
    fd_ = -1;
    own_fd_ = false;
  }
}

void TerminalHost::query(const Options& options) {
  winsize size{};
  // Used when the terminal reports no size or a zero one.
  int rows = 25, cols = 80;
  if (::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    rows = size.ws_row;
    cols = size.ws_col;
  }
  renderer_.set_window(rows, cols);

  const char* term = std::getenv("TERM");
  const std::string_view queries =
      term != nullptr && std::string_view(term).starts_with("linux") ? START_QUERIES : START_QUERIES_WITH_CURSOR;
  write_all(fd_, queries.data(), queries.size());
  QueryReader reader;
  // One deadline covers the whole exchange, so answers that trickle in cannot stretch the wait
  // beyond the timeout.
  const auto deadline = Clock::now() + std::chrono::milliseconds(options.query_timeout_ms);
  bool answered = false;
  while (!answered) {
    // Rounded up: with 0.4 ms left the poll gets 1 ms, where rounding down would give 0 and end
    // the loop early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !(p.revents & POLLIN)) break;
    char buf[256];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    answered = reader.feed(std::string_view(buf, static_cast<std::size_t>(n)));
  }
  reader.flush();
  const QueryAnswers& answers = reader.answers();
  // Kept for read_keys(), which decodes it ahead of anything read later.
  early_input_ = answers.input;
  // Any reply counts as support, even one that reports no flags set.
  kitty_ = answers.kitty_flags.has_value();
  // Style 0 asks for the terminal's default cursor and serves when no style was reported; the
  // second sequence shows the cursor again.
  cursor_back_ = "\x1b[" + std::to_string(answers.cursor_style.value_or(0)) + " q\x1b[?25h";
  renderer_.set_cursor_back(cursor_back_);

  int row = std::clamp(answers.cursor_row.value_or(1), 1, rows);
  const int col = std::clamp(answers.cursor_col.value_or(1), 1, cols);
  std::string setup;
  if (row > PICTURE_ROWS) {
    // The picture stands at the top: move the shell's lines up until the
    // cursor is on the picture's last row.
    setup += cursor_to(rows, 1);
    // With 40 rows and the cursor on row 30, five line feeds on row 40 scroll the text up by five,
    // so the shell's line moves to row 25.
    setup.append(static_cast<std::size_t>(row - PICTURE_ROWS), '\n');
    row = PICTURE_ROWS;
    setup += cursor_to(row, col);
  }
  if (window_title_) setup += esc::TITLE_SAVE;
  setup += renderer_.hide_cursor();
  // The terminal and the decoder change over together, since the keys arrive in another form from
  // here on.
  if (kitty_) {
    setup += "\x1b[>11u";
    decoder_.set_mode(KeyDecoder::Mode::Kitty);
  }
  write_all(fd_, setup.data(), setup.size());
  // The width is one of two values: a window of 100 columns gives 80, one of 79 gives 40.
  info_ = DisplayInfo{rows, cols >= 80 ? 80 : 40, row, col};
}

// --- clock ---------------------------------------------------------------

HwTime TerminalHost::now() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count();
  // Multiplied before dividing to keep the precision, and in 128 bits because the product can
  // outgrow 64. The result is rounded down, which wait() has to allow for.
  return static_cast<HwTime>(static_cast<__int128>(ns) * TIMER_CLOCK_HZ / 1'000'000'000);
}

// Counts from the same start as now(), on the scale of the decoder's deadlines.
std::int64_t TerminalHost::now_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
}

LocalTime TerminalHost::local_time() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  tm parts{};
  ::localtime_r(&ts.tv_sec, &parts);
  // tm counts years from 1900 and months from 0. The last field is hundredths of a second:
  // 987,654,321 ns gives 98.
  return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                   parts.tm_min,         parts.tm_sec,     static_cast<int>(ts.tv_nsec / 10'000'000)};
}

// Ends at the deadline or on a wake. The flag keeps a wake that came before the call, which then
// returns at once; several such wakes count as one.
void TerminalHost::wait(std::optional<HwTime> deadline) {
  std::unique_lock lock(wait_mutex_);
  if (!deadline) {
    wait_cv_.wait(lock, [this] { return woken_; });
    woken_ = false;
    return;
  }
  // Rounded up, so that the wait never ends before the deadline.
  const __int128 scaled = static_cast<__int128>(*deadline) * 1'000'000'000;
  // With a rate of 3 per second, tick 1 becomes 333,333,334 ns, where now() reads 1; at
  // 333,333,333 ns it would still read 0.
  const auto ns = static_cast<std::int64_t>((scaled + TIMER_CLOCK_HZ - 1) / TIMER_CLOCK_HZ);
  const auto until = start_ + std::chrono::nanoseconds(ns);
  while (!woken_) {
    // Tested on each round, because a condition variable can return without cause and the deadline
    // may have passed before the first sleep.
    if (now() >= *deadline) return;
    wait_cv_.wait_until(lock, until);
  }
  woken_ = false;
}

void TerminalHost::wake() {
  {
    std::lock_guard lock(wait_mutex_);
    // Set under the mutex, or the wake could fall between the waiter's test of the flag and its
    // sleep and be lost.
    woken_ = true;
  }
  wait_cv_.notify_all();
}

// --- display -------------------------------------------------------------

DisplayInfo TerminalHost::info() {
  std::lock_guard lock(display_mutex_);
  return info_;
}

// Callers hold display_mutex_, so that sequences from the program and the reader thread do not
// mix. Once the terminal is lost, output is dropped.
void TerminalHost::send(const std::string& bytes) {
  if (fd_ < 0 || bytes.empty() || lost_.load()) return;
  write_all(fd_, bytes.data(), bytes.size());
}

void TerminalHost::present(const ScreenImage& image) {
  if (fd_ < 0 || finished_) return;
  std::lock_guard lock(display_mutex_);
  // The reader may be in a poll without a timeout, so it has to be told when blinking begins. When
  // blinking stops it notices by itself on its next round.
  const bool was_blinking = renderer_.blinking();
  send(renderer_.present(image));
  if (!was_blinking && renderer_.blinking()) poke(wake_pipe_[1], 'b');  // start the blink timer
}

void TerminalHost::bell() {
  if (fd_ < 0 || finished_) return;
  std::lock_guard lock(display_mutex_);
  send("\a");
}

void TerminalHost::set_title(std::string_view title) {
  // With the option off the old title was never saved, so a new one could not be undone.
  if (fd_ < 0 || finished_ || !window_title_) return;
  std::string out(esc::TITLE_SET);
  out.append(title).append(esc::ST);
  std::lock_guard lock(display_mutex_);
  send(out);
}

void TerminalHost::notify(std::string_view title, std::string_view body) {
  if (fd_ < 0 || finished_ || !window_title_) return;
  const auto protocol =
      notification_protocol(terminal_version_, [](const char* name) { return std::getenv(name); });
  const std::string out = notification_sequence(protocol, title, body);
  std::lock_guard lock(display_mutex_);
  send(out);
}

void TerminalHost::finish(const ScreenImage& image) {
  if (finished_) return;
  // Set even without a terminal, so that a second call and the destructor's restore do nothing.
  finished_ = true;
  if (fd_ < 0) return;
  // Stopped first: the reader could otherwise blink or redraw over the final picture and take keys
  // meant for the next program.
  stop_reader();
  std::string out;
  {
    // Held for this block only, since restore_terminal() locks the same mutex itself.
    std::lock_guard lock(display_mutex_);
    out = renderer_.finish(image);
  }
  if (kitty_) out += "\x1b[<u";
  if (window_title_) out += esc::TITLE_RESTORE;
  restore_terminal(out);
  // After the restore, so that the bytes pushed back are treated under the terminal's own mode.
  push_back_typed_keys();
}

// Keys typed but never read are left for whatever reads the terminal next,
// as they would be had the program not been reading the keyboard at all.
// Where the system refuses to push input back (TIOCSTI is often disabled),
// they are dropped. So is a character that the restored terminal would turn
// into a signal: it would hit this program on its way out, not the reader.
void TerminalHost::push_back_typed_keys() {
  const auto signals = [this](std::uint8_t ch) {
    if (!(saved_.c_lflag & ISIG)) return false;
    for (int which : {VINTR, VQUIT, VSUSP})
      if (saved_.c_cc[which] == ch) return true;
    return false;
  };
  while (const auto key = buffer_.pop()) {
    if (key->ch == 0) continue;  // keys without a character have no bytes to give back
    if (signals(key->ch)) continue;
    // The buffer holds code page 437 characters. Below 128 the byte serves as it is; 0x82, an e
    // with an acute accent, goes back as C3 A9 on a UTF-8 terminal and is left out on others.
    const std::string bytes = key->ch < 128 ? std::string(1, static_cast<char>(key->ch))
                              : renderer_utf8_    ? cp437::to_utf8(key->ch)
                                                  : std::string();
    for (char c : bytes)
      if (::ioctl(fd_, TIOCSTI, &c) != 0) {
        buffer_.clear();
        return;
      }
  }
}

void TerminalHost::restore_terminal(const std::string& bytes) {
  std::lock_guard lock(display_mutex_);
  send(bytes);
  ::tcsetattr(fd_, TCSADRAIN, &saved_);
  // Disarmed after the work is done, so that an end signal arriving halfway still finds the way
  // back ready.
  g_restore_armed.store(false);
  remove_handlers();
  g_wake_fd.store(-1);
}

void TerminalHost::resize() {
  winsize size{};
  if (::ioctl(fd_, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return;
  std::lock_guard lock(display_mutex_);
  // Only the row count follows the window; the 80 or 40 columns chosen at start stay for the run.
  info_.rows = size.ws_row;
  renderer_.set_window(size.ws_row, size.ws_col);
  send(renderer_.redraw());
}

// --- keyboard ------------------------------------------------------------

void TerminalHost::install_hook(KeyHook hook) {
  std::lock_guard lock(hook_mutex_);
  hook_ = std::move(hook);
}

void TerminalHost::remove_hook() {
  std::lock_guard lock(hook_mutex_);
  hook_ = nullptr;
}

void TerminalHost::deliver(const std::vector<KeyEvent>& keys) {
  for (const KeyEvent& key : keys) {
    bool consumed = false;
    {
      std::lock_guard lock(hook_mutex_);
      // Called with the lock held, so remove_hook() on another thread waits for a running call,
      // and no call starts after it returns.
      if (hook_) consumed = hook_(key);
    }
    if (!consumed && enters_buffer(key)) buffer_.push(key);
    // A consumed key wakes the program too, since the hook may have changed what it is waiting
    // for.
    wake();
  }
}

void TerminalHost::stop_reader() {
  // After a join the thread is no longer joinable, so a repeated call does nothing. The reader
  // must not call this itself, as it would wait for its own end.
  if (!reader_.joinable()) return;
  poke(wake_pipe_[1], 'q');
  reader_.join();
}

// A terminal slow to answer at start (its answer came after the wait) still
// gets the kitty keyboard protocol, from the moment its answer arrives.
void TerminalHost::late_kitty_keyboard() {
  {
    // finish() stops this thread before it pops the flags, so a push made
    // here is always undone.
    std::lock_guard lock(display_mutex_);
    send("\x1b[>11u");
  }
  kitty_ = true;
  decoder_.set_mode(KeyDecoder::Mode::Kitty);
  // Disarmed while the bytes and their length change, so that no exit or signal handler sends a
  // half-copied sequence.
  g_restore_armed.store(false);
  static constexpr std::string_view POP = "\x1b[<u";
  // Without room the prepared bytes stay as they were; finish() and the destructor build their own
  // from kitty_ and pop the flags regardless.
  if (g_restore.length + POP.size() <= sizeof g_restore.bytes) {
    std::memcpy(g_restore.bytes + g_restore.length, POP.data(), POP.size());
    g_restore.length += POP.size();
  }
  g_restore_armed.store(true);
}

void TerminalHost::read_keys() {
  // This input was read during the queries, so delivering it before the first poll keeps the keys
  // in the order typed.
  if (!early_input_.empty()) {
    deliver(decoder_.feed(early_input_, now_ms()));
    if (!kitty_ && decoder_.take_kitty_reply()) late_kitty_keyboard();
  }
  bool tty_open = true;
  bool blinking = false;
  Clock::time_point next_blink{};
  const auto blink_phase = std::chrono::milliseconds(TerminalRenderer::BLINK_PHASE_MS);
  for (;;) {
    // Blocks with no timeout unless a lone ESC waits or something blinks.
    int timeout = -1;
    const auto deadline = tty_open ? decoder_.deadline() : std::nullopt;
    // The extra millisecond lets the poll end after the held key's deadline and not just short of
    // it: 20 ms left gives 21. A deadline already past counts as 0.
    if (deadline) timeout = static_cast<int>(std::max<std::int64_t>(0, *deadline - now_ms()) + 1);
    {
      std::lock_guard lock(display_mutex_);
      const bool now_blinking = renderer_.blinking() && tty_open;
      // The first phase runs in full from the moment blinking is noticed.
      if (now_blinking && !blinking) next_blink = Clock::now() + blink_phase;
      blinking = now_blinking;
    }
    if (blinking) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_blink - Clock::now()).count();
      const int blink_timeout = static_cast<int>(std::max<std::int64_t>(0, left));
      // The nearer of the two times wins; -1 stands for no limit and must not take part in the
      // min().
      timeout = timeout < 0 ? blink_timeout : std::min(timeout, blink_timeout);
    }

    // poll ignores a negative descriptor, so after the terminal is lost only the wake pipe is
    // watched.
    pollfd fds[2] = {{wake_pipe_[0], POLLIN, 0}, {tty_open ? fd_ : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) return;

    if (ready > 0 && (fds[0].revents & POLLIN)) {
      char buf[64];
      ssize_t n;
      bool resized = false;
      // Reads the pipe empty, so a burst of resizes leads to one redraw.
      while ((n = ::read(wake_pipe_[0], buf, sizeof buf)) > 0)
        for (ssize_t i = 0; i < n; ++i) {
          if (buf[i] == 'q') return;
          if (buf[i] == 'w') resized = true;
        }
      if (resized && tty_open) resize();
    }
    if (ready > 0 && tty_open && fds[1].revents != 0) {
      bool gone = false;
      // Data comes before a hang-up: both can be reported together, and the last keys are still to
      // be read.
      if (fds[1].revents & POLLIN) {
        char buf[256];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
          deliver(decoder_.feed(std::string_view(buf, static_cast<std::size_t>(n)), now_ms()));
          if (!kitty_ && decoder_.take_kitty_reply()) late_kitty_keyboard();
        }
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
          gone = true;
      } else {
        gone = true;  // hang-up or error without data
      }
      if (gone) {
        // The thread stays in its loop after the loss, so that stop_reader() can end it in the
        // usual way.
        tty_open = false;
        lost_.store(true);
        // _Exit runs no exit handlers or destructors, so nothing tries to restore a terminal that
        // is gone.
        if (exit_when_lost_) std::_Exit(0);
        wake();
      }
    }
    if (tty_open) {
      // Asked again, because input fed above may have settled the held key or set a new deadline.
      const auto held = decoder_.deadline();
      if (held && now_ms() >= *held) deliver(decoder_.advance(now_ms()));
    }
    if (blinking && Clock::now() >= next_blink) {
      std::lock_guard lock(display_mutex_);
      // Checked again under the lock: present() may have ended the blinking since the top of the
      // loop.
      if (renderer_.blinking()) send(renderer_.toggle_blink());
      // Counted from the planned time, so small delays do not add up. After a long stall the
      // missed phases are skipped, not toggled one after another.
      next_blink += blink_phase;
      if (next_blink <= Clock::now()) next_blink = Clock::now() + blink_phase;
    }
  }
}

// --- standard streams ------------------------------------------------------

bool TerminalHost::input_is_console() { return ::isatty(0) == 1; }

bool TerminalHost::output_is_console() { return ::isatty(1) == 1; }

std::optional<std::uint8_t> TerminalHost::read_byte() {
  for (;;) {
    unsigned char byte;
    // One byte per call and no buffer kept, so input not yet asked for stays in the descriptor for
    // other readers.
    const ssize_t n = ::read(0, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    // The end of input and a read error look the same to the caller.
    return std::nullopt;
  }
}

void TerminalHost::write(std::string_view bytes) { write_all(1, bytes.data(), bytes.size()); }

}  // namespace idm::host
