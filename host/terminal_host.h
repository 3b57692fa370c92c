// The host for real use: a POSIX terminal for display and keyboard, the
// monotonic clock, ALSA sound, the standard streams, the print queue. Without any terminal the program
// still runs, with its screen in memory only.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <termios.h>
#include <thread>

#include "host/alsa_tone_output.h"
#include "host/host.h"
#include "host/key_decoder.h"
#include "host/lp_printer.h"
#include "host/terminal_renderer.h"

namespace idm::host {

class TerminalHost : public Host, public Display, public Keyboard, public StdIO {
 public:
  static constexpr int FIND_TERMINAL = -1, NO_TERMINAL = -2;
  struct Options {
    int tty_fd = FIND_TERMINAL;      // or the terminal to use (not closed), or NO_TERMINAL
    std::optional<bool> utf8;        // default: the locale's character set
    std::optional<bool> truecolor;   // default: COLORTERM
    bool catch_signals = true;       // restore the terminal on SIGTERM, SIGHUP, ...
    int query_timeout_ms = 100;      // how long start waits for the terminal's answers
    // The terminal going away ends the process at once (the sound with it):
    // with no terminal there is nobody to show the timer to.
    bool exit_when_lost = true;
    // Window title and notifications: the title is saved at start, set by
    // set_title and put back at the end; notify posts where it can.
    bool window_title = false;
  };

  // Takes the terminal over: raw mode, queries, hidden cursor, reader thread.
  TerminalHost();
  explicit TerminalHost(const Options& options);
  ~TerminalHost() override;
  TerminalHost(const TerminalHost&) = delete;
  TerminalHost& operator=(const TerminalHost&) = delete;

  bool has_terminal() const { return fd_ >= 0; }
  // The terminal went away (window closed): no more keys will come.
  bool terminal_lost() const { return lost_.load(); }
  // The terminal speaks the kitty keyboard protocol and sends every key transition.
  bool kitty_keyboard() const { return kitty_; }

  // Host
  HwTime now() override;
  LocalTime local_time() override;
  void wait(std::optional<HwTime> deadline) override;
  void wake() override;
  Display& display() override { return *this; }
  Keyboard& keyboard() override { return *this; }
  ToneOutput& tones() override { return tones_; }
  Printer& printer() override { return printer_; }
  StdIO& stdio() override { return *this; }

  // Display
  DisplayInfo info() override;
  void present(const ScreenImage& image) override;
  void bell() override;
  void set_title(std::string_view title) override;
  void notify(std::string_view title, std::string_view body) override;
  void finish(const ScreenImage& image) override;

  // Keyboard
  void install_hook(KeyHook hook) override;
  void remove_hook() override;
  KeyboardBuffer& buffer() override { return buffer_; }

  // StdIO
  bool input_is_console() override;
  bool output_is_console() override;
  std::optional<std::uint8_t> read_byte() override;
  void write(std::string_view bytes) override;

 private:
  void open_terminal(const Options& options);
  void query(const Options& options);
  void read_keys();
  void deliver(const std::vector<KeyEvent>& keys);
  void resize();
  void send(const std::string& bytes);  // display mutex held
  void stop_reader();
  void restore_terminal(const std::string& bytes);
  std::int64_t now_ms() const;

  const std::chrono::steady_clock::time_point start_;

  int fd_ = -1;
  bool own_fd_ = false;
  termios saved_{};
  bool kitty_ = false;
  bool window_title_ = false;
  // The XTVERSION answer, empty until the start-up queries ask for it.
  std::string terminal_version_;
  bool finished_ = false;
  std::atomic<bool> lost_{false};
  int wake_pipe_[2] = {-1, -1};

  std::mutex display_mutex_;
  TerminalRenderer renderer_;
  bool exit_when_lost_ = true;
  bool renderer_utf8_ = true;
  // Shows the cursor again in the shape it had at start (or the default one).
  std::string cursor_back_ = "\x1b[0 q\x1b[?25h";
  void push_back_typed_keys();
  void late_kitty_keyboard();
  DisplayInfo info_;

  std::mutex hook_mutex_;
  KeyHook hook_;
  KeyboardBuffer buffer_;
  KeyDecoder decoder_;
  std::string early_input_;  // typed while start waited for the answers
  std::thread reader_;

  std::mutex wait_mutex_;
  std::condition_variable wait_cv_;
  bool woken_ = false;

  AlsaToneOutput tones_{[this] { return now(); }};
  LpPrinter printer_;
};

}  // namespace idm::host
