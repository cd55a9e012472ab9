// The position store: reads and writes the saved states of one section's watched files, one
// compact JSON array per store file. Holds no state besides its file-replacement seam, the
// store files whose leftover temporary files it removed (at its first write of each) and the
// temporary file each store file's writes reuse, which goes with the last copy of the
// registrar; calls on different store files may run at once, writes of one file are
// serialised by its watcher's lock.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/server/AtomicFile.h"
#include "agent/server/FileState.h"

namespace zarvent::agent::server {

class Registrar {
 public:
  // Puts the finished temporary file in place of the store file; rename(2) unless a
  // test gives another.
  using ReplaceFile =
      std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)>;

  explicit Registrar(ReplaceFile replace = {});

  // "sincedb/" + ("." + section, when not empty) + the sincedb option's value.
  static std::string storeFileName(std::string_view section, std::string_view sincedb);

  // The saved states in the file's order; empty when the path is invalid, missing or a
  // directory. Throws (json::ParseError, IOException) when the file cannot be read, is empty or
  // not valid JSON, or its root is no array. A malformed state in it (an unknown member, a value
  // of the wrong kind) fails the whole read too, unless `skipped` is given: the state is then
  // left out and a line saying which one and why is added to `skipped`.
  std::vector<FileStatePtr> readStateFromJson(const std::filesystem::path& file,
                                              std::vector<std::string>* skipped = nullptr) const;

  // The states of a store file that is not valid JSON as far as it goes: the complete states of
  // its array before the damage (an empty list when none is complete or the file holds no
  // array there). States that are malformed themselves are left out as with `skipped` above.
  std::vector<FileStatePtr> readStatesBeforeDamage(const std::filesystem::path& file,
                                                   std::vector<std::string>* skipped) const;

  // Renames a store file that cannot be read to "<name>.corrupt-<yyyyMMddHHmmss>" (local time;
  // "-1", "-2" ... added when taken) and returns the new path. Throws IOException.
  static std::string keepDamagedStore(const std::filesystem::path& file);

  // Replaces the file with the states in the given order. Writes a temporary file in the same
  // directory (mode 0600), flushes it to disk and puts it in place of the old one, so a crash
  // leaves either the old or the new store whole. Without a replace seam the old store becomes
  // the next write's temporary file (AtomicFile::Spare). Throws IOException.
  void writeStateToJson(const std::filesystem::path& file,
                        const std::vector<const FileState*>& states) const;
  void writeStateToJson(const std::filesystem::path& file,
                        const std::vector<FileStatePtr>& states) const;
  // The same with the stored text already made (by writeJsonText).
  void writeTextToJson(const std::filesystem::path& file, std::string_view text) const;
  // The same with the text given as pieces, written in order: through the seam when a test gave
  // one, else through the store file's spare.
  void writePiecesToJson(const std::filesystem::path& file,
                         const std::vector<std::string_view>& pieces) const;

  // Removes the temporary files kept for later writes; the next write of a store makes one anew.
  void dropSpares() const;

  // The stored text of the states: one compact array, no line end.
  static std::string toJsonText(const std::vector<const FileState*>& states);
  // The same text written over buffer[0..]; returns its length. The buffer grows geometrically
  // and is never shrunk or cleared, so one kept across calls costs no allocation or filling once
  // it has reached the store's size.
  static size_t writeJsonText(std::string& buffer, const std::vector<const FileState*>& states);

 private:
  struct Written {
    bool once = false;  // a write has succeeded, after removing the leftovers
    AtomicFile::Spare spare;
  };
  struct Files {
    std::mutex mutex;
    std::map<std::string, Written> files;  // nodes stay put while others are added
  };

  // The record of writes of `file`, made at its first.
  Written& writtenOf(const std::filesystem::path& file) const;

  ReplaceFile replace_;
  std::shared_ptr<Files> files_ = std::make_shared<Files>();  // shared by copies
};

}  // namespace zarvent::agent::server
