// Test helpers for the file-state suites: a temporary directory, file writing, an in-memory
// RandomAccessFile that counts accesses and can hand out short reads or fail, and a logger node
// that keeps what was logged.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/server/IOException.h"
#include "agent/server/RandomAccessFile.h"
#include "agent/server/logging/Logger.h"

namespace zarvent::agent::server::testing {

// Gives tests a scratch directory, whole-file read and write helpers, an in-memory file and a
// logger node that keeps its messages. The directory lives from construction to destruction, and
// paths built from it can go to the free functions. The in-memory file serves bytes from a string,
// moves one offset through reads and seeks, and counts calls in public fields that a test can
// check afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zarvent-state-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX inside the string's own buffer, so the pattern must be
    // writable, and the returned pointer is only valid while that string lives.
    char* made = ::mkdtemp(pattern.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = std::filesystem::canonical(made);
  }
  ~TempDir() {
    // The error_code overload reports a failed removal without throwing, which matters in a
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes in memory behind the RandomAccessFile seam.
class MemoryFile : public RandomAccessFile {
 public:
  explicit MemoryFile(std::string data, int64_t maxChunk = 0)
      : data_(std::move(data)), maxChunk_(maxChunk) {}

  int64_t read(char* dst, int64_t len) override {
    checkClosed();
    ++reads;
    if (len <= 0) return 0;
    // The end of the data is reported as -1. Zero answers a non-positive len, and that check comes
    // first, even at the end.
    if (offset_ >= static_cast<int64_t>(data_.size())) return -1;
    int64_t n = std::min<int64_t>(len, static_cast<int64_t>(data_.size()) - offset_);
    // With 10 bytes of data and maxChunk 4, reads of 8 bytes return 4, 4, 2 and then -1. A
    // maxChunk of 0 means no cap.
    if (maxChunk_ > 0) n = std::min(n, maxChunk_);
    std::memcpy(dst, data_.data() + offset_, static_cast<size_t>(n));
    offset_ += n;
    return n;
  }
  void seek(int64_t offset) override {
    checkClosed();
    ++seeks;
    offset_ = offset;
  }
  int64_t position() const override {
    checkClosed();
    return offset_;
  }
  int64_t size() const override { return static_cast<int64_t>(data_.size()); }
  void close() override {
    if (closed_) return;
    closed_ = true;
    ++closes;
    if (failClose) {
      // The failure happens once. closed_ is already set, so a second close returns quietly.
      failClose = false;
      throw IOException("close failed");
    }
  }
  bool isOpen() const override { return !closed_; }

  int reads = 0;
  int seeks = 0;
  int closes = 0;
  bool failClose = false;

 private:
  void checkClosed() const {
    if (closed_) throw IOException("Stream Closed");
  }
  std::string data_;
  int64_t maxChunk_;
  int64_t offset_ = 0;
  bool closed_ = false;
};

// Keeps the messages of one logger.
class CapturingNode : public logging::LoggerNode {
 public:
  bool isEnabled(logging::Level) const override { return true; }
  void write(logging::Level level, std::string_view message) const override {
    // Writes may come from several threads, but entries is public and read without this lock, so
    // read it once the writers are finished.
    std::lock_guard<std::mutex> lock(mutex_);
    entries.emplace_back(level, std::string(message));
  }
  mutable std::vector<std::pair<logging::Level, std::string>> entries;

 private:
  mutable std::mutex mutex_;
};

}  // namespace zarvent::agent::server::testing
