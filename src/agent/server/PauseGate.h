// The pause gate of the data routes: one permit, free while the agent runs. pause() takes it
// (waiting while another pause holds it), resume() gives it back only when it is held, so a
// resume on an open gate changes nothing and the next pause always pauses. A pause waiting when
// a resume comes may take the permit at once; the data routes waiting then go on all the same.
// A waiting pause whose caller left gives up, so nobody pauses the agent for a client gone.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace zarvent::agent::server {

class PauseGate {
 public:
  // Takes the permit, waiting while it is held; true once taken. Gives up (false) when
  // `cancelled` (asked every quarter second while waiting) says the caller left.
  bool pause(const std::function<bool()>& cancelled = {});
  // Gives the permit back when it is held; otherwise leaves the gate open as it is.
  void resume();
  // Returns at once while the gate is open, else once a resume opens it (even when a waiting
  // pause closes it again at once); leaves the gate as it was.
  void waitForUnpause();
  // As waitForUnpause(), but gives up (false) when `cancelled` (asked every quarter second)
  // says the caller left.
  bool waitForUnpause(const std::function<bool()>& cancelled);
  bool isPaused() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable opened_;
  bool held_ = false;
  unsigned long opens_ = 0;  // resumes that gave the permit back
};

}  // namespace zarvent::agent::server
