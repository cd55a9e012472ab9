// What the agent knows of one watched log file: where it lies, its size and signature when it was
// looked at, the committed (`pointer`) and pending (`newPointer`) read positions, the files entry's
// constant fields and filter, its log format and encoding, and a read handle opened on demand.
// States belong to one file watcher and are used under its lock; they are held by shared_ptr
// (a renamed file's state links its old state). The state owns its handle and closes it when it
// is destroyed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agent/server/LogFormat.h"
#include "agent/server/PredefinedFields.h"
#include "agent/server/RandomAccessFile.h"
#include "agent/server/filter/Filter.h"
#include "json/Value.h"

namespace zarvent::agent::server {

class FileState;
using FileStatePtr = std::shared_ptr<FileState>;
using PredefinedFieldsPtr = std::shared_ptr<const PredefinedFields>;

class FileState : public std::enable_shared_from_this<FileState> {
 public:
  // Where states note that their saved form changed: each state once until its note is taken.
  using ChangeNotes = std::vector<std::weak_ptr<FileState>>;

  // An empty state: no file, no directory, name, encoding or format; zeros. The position store's
  // reader fills it through the setters.
  explicit FileState(RandomAccessFileOpener opener = {});
  // The state of an existing or missing file; encoding "UTF-8". Throws IOException when the
  // canonical path cannot be determined.
  explicit FileState(std::filesystem::path file, RandomAccessFileOpener opener = {});
  ~FileState();
  FileState(const FileState&) = delete;
  FileState& operator=(const FileState&) = delete;

  // The open handle, opened read-only (at offset 0) when none is held or the held one is closed;
  // nullptr when the file cannot be opened. Never throws for a file that cannot be opened.
  RandomAccessFilePtr getOpenedRandomAccessFile();
  // Whether a handle is held whose position can be queried.
  bool isRandomAccessFileOpened() const;
  // Closes and drops the handle; true when there was none or it closed, false on a close error.
  bool closeRandomAccessFile();
  // Closes the linked old state's handle and unlinks it; keeps the link when closing failed.
  void deleteOldFileState();
  // The deletion mark, or no file, or the file missing now (asks the file system).
  bool isDeleted() const;
  // The deletion mark alone: set when a state rebuilt from its saved form found no file.
  bool isMarkedDeleted() const { return deleted_; }
  // The file's current length (0 when missing).
  int64_t length() const;
  // isDeleted() and length() from one look at the file system: none when the state counts as
  // deleted, the current length otherwise.
  std::optional<int64_t> currentLength() const;
  // The length the last detection cycle's listing found for the file (none when it did not find
  // it), kept for the read that follows the cycle: the watcher tells that read whether it still
  // holds. Not part of the saved form.
  std::optional<int64_t> getListedLength() const {
    return listedLength_ < 0 ? std::nullopt : std::optional<int64_t>(listedLength_);
  }
  void setListedLength(std::optional<int64_t> length) { listedLength_ = length.value_or(-1); }
  // Notes that a read from the committed position over `length` bytes, with tokens limited to
  // `tokenLimit`, took nothing and failed nowhere (a last record that may still be completed):
  // while the file keeps that length and the saved form its value, such a read finds the same.
  // Any change of the saved form drops the note. Not part of the saved form.
  void setEmptyTail(int64_t length, int32_t tokenLimit) {
    emptyTailLength_ = length;
    emptyTailTokenLimit_ = tokenLimit;
  }
  void clearEmptyTail() { emptyTailLength_ = -1; }
  bool hasEmptyTail(int64_t length, int32_t tokenLimit) const {
    return emptyTailLength_ >= 0 && emptyTailLength_ == length &&
           emptyTailTokenLimit_ == tokenLimit;
  }

  // The path as given or rebuilt; kept as text, since a path object holds its split components too.
  const std::optional<std::string>& getFile() const { return file_; }
  const std::optional<std::string>& getDirectory() const { return directory_; }
  const std::optional<std::string>& getFileName() const { return fileName_; }
  // Both rebuild the file from directory and name once both are present; throw IOException when
  // the canonical path of an existing rebuilt file cannot be determined.
  void setDirectory(std::optional<std::string> directory);
  void setFileName(std::optional<std::string> fileName);

  int64_t getLastModified() const { return lastModified_; }
  int64_t getSize() const { return size_; }
  int64_t getSignature() const { return signature_; }
  void setSignature(int64_t signature) { change(signature_, signature); }
  int32_t getSignatureLength() const { return signatureLength_; }
  void setSignatureLength(int32_t length) { change(signatureLength_, length); }
  int64_t getPointer() const { return pointer_; }
  void setPointer(int64_t pointer) { change(pointer_, pointer); }
  int64_t getNewPointer() const { return newPointer_; }
  void setNewPointer(int64_t pointer) { change(newPointer_, pointer); }
  const FileStatePtr& getOldFileState() const { return oldFileState_; }
  void setOldFileState(FileStatePtr old) { oldFileState_ = std::move(old); }
  const PredefinedFieldsPtr& getFields() const { return fields_; }
  void setFields(PredefinedFieldsPtr fields) { fields_ = std::move(fields); }
  const filter::FilterPtr& getFilter() const { return filter_; }
  void setFilter(filter::FilterPtr filter) { filter_ = std::move(filter); }
  bool isMatchedToNewFile() const { return matchedToNewFile_; }
  void setMatchedToNewFile(bool matched) { matchedToNewFile_ = matched; }
  const std::optional<LogFormat>& getLogFormat() const { return logFormat_; }
  void setLogFormat(std::optional<LogFormat> format) { change(logFormat_, format); }
  // "one_c_tech_journal" or "perfomance_monitor" in any letter case; anything else (also none and
  // "UNKNOWN") leaves the format as it was.
  void setLogFormat(const std::optional<std::string>& text);
  void setLogFormat(const char* text) { setLogFormat(std::optional<std::string>(text)); }
  const std::optional<std::string>& getEncoding() const { return encoding_; }
  void setEncoding(std::optional<std::string> encoding) { change(encoding_, std::move(encoding)); }

  // Notes that a read failure at file offset `offset` was reported; true the first time. Offsets
  // before the committed position are forgotten, as that part is not read again.
  bool firstReportOfFailureAt(int64_t offset);

  // The saved form: "directory", "fileName", "signature", "signatureLength", "pointer",
  // "newPointer", "encoding", "log format" in this order; none as null.
  json::Object toJson() const;
  // The compact text of toJson() written over buffer[at..] the way json::writeCompactAt does,
  // without building the object; returns where it ends.
  size_t writeJsonAt(std::string& buffer, size_t at) const;
  // A state rebuilt from its saved form: members applied in document order through the setters,
  // numbers also as strings holding an integer, null as none or 0, the names of unsaved fields
  // skipped. Throws IOException for any other member, a value of the wrong kind, or a rebuilt
  // file whose canonical path cannot be determined.
  static FileStatePtr fromJson(const json::Value& value, RandomAccessFileOpener opener = {});

  // Goes up whenever a member of the saved form changes value: equal revisions of one state
  // mean an equal saved form.
  uint64_t revision() const { return revision_; }
  // Notes this state in `notes` now (its saved form is new to their owner) and at every change
  // of the saved form from now on; none: no more notes. Only a state held by a shared_ptr is
  // noted.
  void noteChangesIn(std::shared_ptr<ChangeNotes> notes) {
    notes_ = std::move(notes);
    noted_ = false;
    note();
  }
  // The note was taken: the next change notes the state again.
  void clearNoted() { noted_ = false; }

  // "com.zarvent.agent.server.FileState@<hex>[fileName=..,directory=..,pointer=..,newPointer=..,
  // signature=..,signatureLength=..,encoding=..]".
  std::string toString() const;

 private:
  void rebuildFile();
  void readAttributes();
  template <typename T, typename U>
  void change(T& member, U&& value) {
    if (member == value) return;
    member = std::forward<U>(value);
    changed();
  }
  void changed() {
    ++revision_;
    emptyTailLength_ = -1;
    note();
  }
  void note() {
    if (!notes_ || noted_) return;
    std::weak_ptr<FileState> self = weak_from_this();
    if (self.expired()) return;
    noted_ = true;
    notes_->push_back(std::move(self));
  }

  // Ordered so that the small members pack: a large section holds many states.
  std::optional<std::string> file_;
  std::optional<std::string> directory_;
  std::optional<std::string> fileName_;
  std::optional<std::string> encoding_;
  int64_t lastModified_ = 0;
  int64_t size_ = 0;
  int64_t signature_ = 0;
  int64_t pointer_ = 0;
  int64_t newPointer_ = 0;
  uint64_t revision_ = 0;
  int64_t listedLength_ = -1;     // none
  int64_t emptyTailLength_ = -1;  // none
  RandomAccessFilePtr raFile_;
  FileStatePtr oldFileState_;
  PredefinedFieldsPtr fields_;
  filter::FilterPtr filter_;
  std::shared_ptr<ChangeNotes> notes_;
  RandomAccessFileOpener opener_;
  // Made at the first failure: most files never have one.
  std::unique_ptr<std::set<int64_t>> reportedFailures_;
  std::optional<LogFormat> logFormat_;
  int32_t signatureLength_ = 0;
  int32_t emptyTailTokenLimit_ = 0;
  bool deleted_ = false;
  bool matchedToNewFile_ = false;
  bool noted_ = false;
};

}  // namespace zarvent::agent::server
