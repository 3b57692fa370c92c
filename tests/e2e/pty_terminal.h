// SPDX-License-Identifier: GPL-3.0-or-later
// Runs a program in a pseudo-terminal with libvterm as the terminal, so the
// end-to-end tests can read back the screen the program drew: characters,
// colours, attributes and the cursor. The terminal answers the queries a real
// one answers (cursor position, device attributes, optionally the kitty
// keyboard protocol query) and the slave's termios is checked after the run.
//
// Positions are 1-based row, column, as on the program's own screen.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace idm::e2e {

// The 16 colours of the PC text palette, by number.
struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
Rgb cga_rgb(int colour);            // colour 0..15
int nearest_cga(Rgb rgb);           // the closest of the 16 by distance in RGB
int cga_from_ansi(int ansi_index);  // ANSI 0..15 (red = 1) to the PC number (red = 4)
void append_utf8(std::string& out, char32_t c);

// Bold does not brighten ANSI colours 0..7 (kitty does not either): a program
// wanting bright yellow must say so with 93 or 24-bit colour.
struct Cell {
  std::u32string chars;  // empty for an empty cell
  int width = 1;         // 2 for the left half of a double-width glyph
  int fg = 7;            // as the nearest PC colour 0..15
  int bg = 0;
  Rgb fg_rgb, bg_rgb;                         // as the terminal would paint them
  bool fg_default = true, bg_default = true;  // no colour was ever set
  bool bold = false, blink = false, reverse = false, underline = false;
};

enum class CursorShape { Block, Underline, Bar };

struct Cursor {
  int row = 1, col = 1;
  bool visible = true;
  bool blinking = true;
  CursorShape shape = CursorShape::Block;
};

// One kitty keyboard protocol request seen in the program's output.
struct KittyRequest {
  enum Kind { Query, Push, Pop, Set } kind;
  int value = 0;  // flags for Push and Set, count for Pop
  int mode = 1;   // for Set: 1 replace, 2 add, 3 remove
};

struct StartOptions {
  int rows = 25;
  int cols = 80;
  // Added to (or replacing in) the test's own environment.
  std::vector<std::pair<std::string, std::string>> env;
  // Answer `CSI ? u` like kitty does, ahead of the device attributes answer.
  bool answer_kitty_query = false;
  // Answer XTVERSION (CSI > 0 q) with DCS > | text ST, as a terminal of
  // that name does; no answer when not given.
  std::optional<std::string> xtversion_answer;
  // Termios the slave starts with; cooked mode with echo when not given.
  std::optional<termios> initial_termios;
  // Answer OSC 12 ; ? with this cursor colour ("rgb:0000/0000/0000"), as
  // xterm and rxvt-unicode do; no answer when not given.
  std::optional<std::string> cursor_colour;
  // Answer DECRQSS for the cursor shape, as libvterm does; false: no answer,
  // as rxvt-unicode and st give none.
  bool answer_cursor_style = true;
  // Answer OSC 4 ; n ; ? for the colours given here (empty: no answer).
  std::vector<std::string> palette;
  // How the terminal's answers travel back (keys sent are never held):
  // `delay_ms` late, then in two halves `split_gap_ms` apart, or a byte at
  // a time at `bytes_per_second` (9600 baud: 960).
  struct Pacing {
    int delay_ms = 0;
    int split_gap_ms = 0;
    int bytes_per_second = 0;
  } answer_pacing;
};

// Cooked mode with echo, as a login shell's terminal has it.
termios cooked_termios();

class PtyTerminal {
 public:
  PtyTerminal();
  ~PtyTerminal();  // kills the program if it still runs
  PtyTerminal(const PtyTerminal&) = delete;
  PtyTerminal& operator=(const PtyTerminal&) = delete;

  // Starts argv[0] (looked up in PATH) on a new pseudo-terminal. Throws
  // std::runtime_error when the terminal cannot be set up; a program that
  // cannot be executed exits with 127.
  void start(const std::vector<std::string>& argv, const StartOptions& options = {});

  // Answers to the program's queries are written only while pumping.
  // Reads what the program wrote within timeout_ms (returns at the first
  // read), feeds it to the terminal and sends the terminal's answers and
  // pending keys back. Returns whether anything arrived.
  bool pump(int timeout_ms = 0);

  // Pumps until the predicate holds; false on timeout, or once the program
  // has ended and its output is used up without the predicate holding.
  bool wait_until(const std::function<bool(const PtyTerminal&)>& predicate, int timeout_ms = 10000);
  bool wait_for_text(std::string_view utf8, int timeout_ms = 10000);

  // Queues keys for the program and writes what the pty takes right away.
  void send(std::string_view bytes);
  // Whether the program has read every key sent so far.
  bool input_read() const;

  void resize(int rows, int cols);
  // Fills the queue of output to the terminal (with NUL bytes, which show
  // nothing) until it takes no more, as a terminal that stopped reading
  // has it; nothing is read until the next pump. Returns the bytes queued.
  std::size_t fill_output_queue();
  // Closes the terminal's side, as closing a window does: the program's
  // session is hung up. Only wait_exit and running are of use afterwards.
  void close_window();

  // Waits for the program to end and reads the rest of its output. Returns
  // the exit code, 128 + the signal when killed, or -1 on timeout.
  int wait_exit(int timeout_ms = 10000);
  bool running();
  pid_t pid() const { return pid_; }

  // The screen.
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  Cell cell(int row, int col) const;
  std::string row_text(int row) const;  // UTF-8, all columns, empty cells as spaces
  std::string screen_text() const;      // all rows, right-trimmed, joined by '\n'
  bool contains(std::string_view utf8) const;
  Cursor cursor() const;
  bool alt_screen() const { return alt_screen_; }
  int bell_count() const { return bells_; }
  // Every window title the program set, in order.
  const std::vector<std::string>& titles() const { return titles_; }
  // How many XTVERSION queries the program sent.
  int xtversion_queries() const { return xtversion_queries_; }
  // Answers held back by the pacing, not yet sent.
  bool answers_pending() const { return !paced_.empty(); }

  // The byte stream the program wrote, and its length.
  const std::string& output() const { return output_; }
  std::size_t bytes_received() const { return output_.size(); }

  // Kitty keyboard protocol: what the program asked for, and the flags in
  // force after its pushes, pops and sets (0 once everything was popped).
  const std::vector<KittyRequest>& kitty_requests() const { return kitty_requests_; }
  int kitty_flags() const;
  std::size_t kitty_stack_depth() const { return kitty_stack_.empty() ? 0 : kitty_stack_.size() - 1; }

  // The slave's termios as it is now, and whether it equals the one the
  // program started with (flags, control characters and speeds). Meant for
  // after wait_exit; `why` gets the fields that differ.
  termios terminal_settings() const;
  bool terminal_settings_restored(std::string* why = nullptr) const;

 private:
  void feed(const char* bytes, std::size_t len);
  void scan_for_kitty(char byte);
  void kitty_sequence(std::string_view params);
  void flush_input();
  void osc_sequence(std::string_view body);
  void pace_answers(std::string answers);
  void release_paced();
  void reap(bool block);
  void kill_program();

  friend struct VtermCallbacks;

  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int rows_ = 25, cols_ = 80;
  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  std::optional<int> status_;
  termios initial_termios_{};
  bool answer_kitty_query_ = false;
  std::optional<std::string> xtversion_answer_;
  int xtversion_queries_ = 0;
  std::vector<std::string> titles_;

  std::string output_;
  std::string to_program_;  // keys and terminal answers not yet written

  bool cursor_visible_ = true;
  bool cursor_blinking_ = true;
  CursorShape cursor_shape_ = CursorShape::Block;
  bool alt_screen_ = false;
  int bells_ = 0;

  // Escape sequence scanner for the requests libvterm does not report.
  enum class Scan { Ground, Esc, Csi, Osc, OscEsc } scan_ = Scan::Ground;
  std::string csi_params_;
  std::string osc_body_;
  std::optional<std::string> cursor_colour_;
  bool answer_cursor_style_ = true;
  std::vector<std::string> palette_;
  StartOptions::Pacing pacing_;
  // Answers and when each is due, in order.
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> paced_;
  std::vector<KittyRequest> kitty_requests_;
  std::vector<int> kitty_stack_;  // the flags before any push at the bottom
};

// Key sequences a terminal sends without the kitty protocol.
namespace keys {
inline constexpr std::string_view kEnter = "\r";
inline constexpr std::string_view kBackspace = "\x7f";
inline constexpr std::string_view kEscape = "\x1b";
inline constexpr std::string_view kF1 = "\x1bOP";
inline constexpr std::string_view kShiftF1 = "\x1b[1;2P";
inline constexpr std::string_view kCtrlC = "\x03";
}  // namespace keys

// A fresh directory, removed with its contents at the end of the test; for
// a HOME holding an .asoundrc that sends the program's sound to a file.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  void write(std::string_view name, std::string_view contents) const;
  // An .asoundrc whose default device writes a WAV file to `wav_path`.
  void write_asoundrc(const std::string& wav_path) const;

 private:
  std::string path_;
};

}  // namespace idm::e2e
