// The pause gate of the data routes: one permit, free while the agent runs. pause() takes it
// (waiting while another pause holds it), resume() gives it back only when it is held, so a
// resume on an open gate changes nothing and the next pause always pauses. A pause still waiting
// when a resume comes gives up, so a resume always leaves the agent running.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace zarvent::agent::server {

class PauseGate {
 public:
  // Takes the permit, waiting while it is held; true once taken. Gives up (false) when a resume
  // comes meanwhile, or when `cancelled` (asked every quarter second) says the caller left.
  bool pause(const std::function<bool()>& cancelled = {});
  // Gives the permit back when it is held; otherwise leaves the gate open as it is.
  void resume();
  // Returns at once while the gate is open, else when it opens; leaves the gate as it was.
  void waitForUnpause();
  // As waitForUnpause(), but gives up (false) when `cancelled` (asked every quarter second)
  // says the caller left.
  bool waitForUnpause(const std::function<bool()>& cancelled);
  bool isPaused() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable opened_;
  bool held_ = false;
  unsigned long resumes_ = 0;  // every resume() so far, held or not
};

}  // namespace zarvent::agent::server
