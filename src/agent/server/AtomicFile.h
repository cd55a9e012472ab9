// Replaces the whole content of a file so that a reader, a failure or a crash sees either the
// old bytes or the new ones, never a mix: the bytes go to a temporary file next to it, which is
// flushed to disk and renamed over the name; the directory is flushed after. Stateless.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "agent/server/IOException.h"

namespace zarvent::agent::server {

class AtomicFile {
 public:
  // Puts the finished temporary file in place of the target; rename(2) unless a test gives
  // another (to fail between the write and the rename).
  using Replace =
      std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)>;

  enum class Attributes {
    // Mode 0600 whatever the old file had: the file holds secrets or the agent's own state.
    OWNER_ONLY,
    // The permission bits, owner and group of the file replaced (mode 0644 for a new file). A
    // name that is a symbolic link or anything but a regular file is refused and left alone.
    KEEP,
  };

  // The system refused what a replace needs beside the file: creating the temporary file in
  // its directory, or giving the temporary file the owner of the file. Nothing was changed.
  class ReplaceRefused : public IOException {
   public:
    using IOException::IOException;
  };

  // Whether a write first removes the leftovers of its file: temporary files of the writer's
  // pattern that no writer holds any more (left by a process that was killed).
  enum class Leftovers {
    REMOVE,
    // For a caller that removed them already in this process (only a process that dies
    // leaves them), so that a frequent write costs no look at its directory.
    LEAVE,
  };

  // Writes `bytes` as the new content of `file`. The temporary file is ".<name>.tmp-XXXXXX" in
  // the same directory and is removed on every failure, so a failure leaves the old file whole
  // and nothing beside it. Throws IOException with the reason.
  static void write(const std::filesystem::path& file, std::string_view bytes,
                    Attributes attributes, const Replace& replace = nullptr,
                    Leftovers leftovers = Leftovers::REMOVE);
  // The same with the content given as pieces, written in order without joining them first.
  static void write(const std::filesystem::path& file, const std::vector<std::string_view>& pieces,
                    Attributes attributes, const Replace& replace = nullptr,
                    Leftovers leftovers = Leftovers::REMOVE);

  // The temporary file of one frequently written target, kept from one write to the next: a
  // write fills it and exchanges it with the target, and the old target becomes the next
  // temporary file, so the writes create and delete no file (each of those costs more than
  // the write itself). Holds a lock on the kept file, which other writers' removal of
  // leftovers respects, and removes the file when destroyed. A reader that keeps the target open
  // across two later writes may see its bytes change; one that reads it through between two writes
  // sees them whole.
  class Spare {
   public:
    Spare() = default;
    ~Spare();
    Spare(const Spare&) = delete;
    Spare& operator=(const Spare&) = delete;

    // Removes the kept file now; the next write makes one anew.
    void drop();

   private:
    friend class AtomicFile;
    // Whether the kept file is still the one locked, under its name, with no other name.
    bool holds() const;

    int fd_ = -1;
    std::string path_;
  };

  // Writes `pieces` as the new content of `file`, mode 0600, through `spare`: the same
  // all-or-nothing replace as write(), by an exchange of names where the system has one.
  static void write(const std::filesystem::path& file, const std::vector<std::string_view>& pieces,
                    Spare& spare, Leftovers leftovers = Leftovers::REMOVE);
};

}  // namespace zarvent::agent::server
