// SPDX-License-Identifier: GPL-3.0-or-later
// The program's event loop on a terminal: one thread polls the terminal, the
// signal descriptor, its wake descriptor and the display's timers. Bytes go
// to the input parser and its keys to the key hook and the keyboard buffer;
// signals and continues go to the end policy; timer expiries go to the
// display. It is the only thread that receives the process's signals.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "host/host.h"
#include "host/input/parser.h"
#include "host/terminal/wake_descriptor.h"

namespace idm::host {

class EndSignals;
class TerminalDisplay;
class TerminalSession;

// What the event loop hands on that is not a key or a timer.
class EventPolicy {
 public:
  virtual ~EventPolicy() = default;
  // Keys of one batch have reached the hook and the buffer: one wake.
  virtual void keys_delivered() = 0;
  virtual void signal_arrived(int sig) = 0;
  // The process runs again after a stop, whether it saw the stop coming
  // (SIGTSTP) or not (SIGSTOP); called once the signals that came with the
  // continue were handled, so that an end among them comes first.
  virtual void continued() = 0;
  // The terminal went away: no more keys will come.
  virtual void terminal_gone() = 0;
};

class TerminalEventLoop : public Keyboard {
 public:
  // How long stop() waits for the thread before leaving it behind.
  static constexpr int STOP_LIMIT_MS = 500;

  // `wake` is the loop's own: made by the caller before the terminal is
  // taken over, so that a system short of descriptors changes nothing.
  TerminalEventLoop(TerminalSession& session, TerminalDisplay& display, EndSignals* signals,
                    WakeDescriptor& wake, EventPolicy& policy);
  ~TerminalEventLoop() override;
  TerminalEventLoop(const TerminalEventLoop&) = delete;
  TerminalEventLoop& operator=(const TerminalEventLoop&) = delete;

  void start();
  // Ends the thread, waiting for it within STOP_LIMIT_MS; false when it
  // had to be left behind.
  bool stop();
  // Makes the thread look at the display's timers and the buffer's room again.
  void poke();

  void install_hook(KeyHook hook) override;
  void remove_hook() override;
  KeyboardBuffer& buffer() override { return buffer_; }

  // The printable characters of the keys still in the buffer, as the shell
  // would read them (UTF-8 or not); control keys and keys without a
  // character are left out. Empties the buffer.
  std::string take_printable(bool utf8);

  // True from before the loop reads the signal descriptor until it has told
  // the policy what it read: a signal taken from the kernel but not told yet
  // is seen by neither sigpending() nor the policy, and this closes that gap.
  bool taking_signals() const { return taking_signals_.load(); }

 private:
  void run();
  int poll_timeout(bool reading) const;
  void read_terminal();
  void take_signals();
  void terminal_hung_up();
  void hand_on(const std::vector<KeyEvent>& keys);
  void hand_on(const InputEvents& events);
  void offer_held_keys();

  TerminalSession& session_;
  TerminalDisplay& display_;
  EndSignals* signals_;
  EventPolicy& policy_;
  WakeDescriptor& wake_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> taking_signals_{false};
  std::atomic<bool> done_{false};
  bool started_ = false;
  bool tty_open_ = true;
  std::thread thread_;
  std::mutex hook_mutex_;
  KeyHook hook_;
  KeyboardBuffer buffer_;
  // Keys read but not yet handed on: they wait for room in the buffer while
  // someone will read it, and the terminal is not read meanwhile, so the
  // rest of a long paste waits in the terminal's own input queue.
  std::deque<KeyEvent> held_;
};

}  // namespace idm::host
