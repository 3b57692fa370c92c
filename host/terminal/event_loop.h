// The keyboard on a terminal: one thread reads the terminal, turns its bytes
// into key transitions, hands each to the hook or the buffer, and also runs
// the display's timers and takes the process's signals (it is the only
// thread that receives them).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "host/host.h"
#include "host/input/parser.h"

namespace idm::host {

class EndSignals;
class TerminalDisplay;
class TerminalSession;

class TerminalEventLoop : public Keyboard {
 public:
  struct Events {
    std::function<void()> key;        // a key arrived: wake the program
    std::function<void(int)> signal;  // a signal arrived
    std::function<void()> lost;       // the terminal went away
  };
  // How long stop() waits for the thread before leaving it behind.
  static constexpr int STOP_LIMIT_MS = 1000;

  TerminalEventLoop(TerminalSession& session, TerminalDisplay& display, EndSignals* signals, Events events);
  ~TerminalEventLoop() override;
  TerminalEventLoop(const TerminalEventLoop&) = delete;
  TerminalEventLoop& operator=(const TerminalEventLoop&) = delete;

  void start();
  // Ends the thread, waiting for it within STOP_LIMIT_MS; false when it
  // had to be left behind.
  bool stop();
  // Makes the thread look at the display's timers again.
  void poke();

  void install_hook(KeyHook hook) override;
  void remove_hook() override;
  KeyboardBuffer& buffer() override { return buffer_; }

  // The printable characters of the keys still in the buffer, as the shell
  // would read them (UTF-8 or not); control keys and keys without a
  // character are left out. Empties the buffer.
  std::string take_printable(bool utf8);

 private:
  void run();
  void deliver(const std::vector<KeyEvent>& keys);
  void deliver(const InputEvents& events);

  TerminalSession& session_;
  TerminalDisplay& display_;
  EndSignals* signals_;
  Events events_;
  int wake_fd_ = -1;
  std::atomic<bool> quit_{false};
  std::atomic<bool> done_{false};
  bool started_ = false;
  std::thread thread_;
  std::mutex hook_mutex_;
  KeyHook hook_;
  KeyboardBuffer buffer_;
};

}  // namespace idm::host
