// The pause gate of the data routes: one permit, free while the agent runs. pause() takes it
// (waiting while another pause holds it), resume() gives it back only when it is held, so a
// resume on an open gate changes nothing and the next pause always pauses.
#pragma once

#include <condition_variable>
#include <mutex>

namespace zarvent::agent::server {

class PauseGate {
 public:
  // Takes the permit, waiting while it is held.
  void pause();
  // Gives the permit back when it is held; otherwise leaves the gate open as it is.
  void resume();
  // Returns at once while the gate is open, else when it opens; leaves the gate as it was.
  void waitForUnpause();
  bool isPaused() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable opened_;
  bool held_ = false;
};

}  // namespace zarvent::agent::server
