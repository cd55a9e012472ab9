// Arbitrary bytes into the PDH parser. The first byte picks the encoding (UTF-8 or windows-1251),
// the record limit of the batches and the read window; the rest is the file. Every record must
// read back as JSON and every position must be 0 or lie just after a line end. Reading in
// batches from the reported positions must deliver the same samples as one read without a limit
// (headers aside), and reading through the small window must give what one large read gives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "agent/server/FileState.h"
#include "agent/server/RandomAccessFile.h"
#include "json/Reader.h"
#include "json/Writer.h"
#include "parser/ParserParameters.h"
#include "parser/perfmon/PMParser.h"
#include "parser/reader/ParserRecordsStorage.h"

namespace {

using zarvent::agent::server::FileState;
using zarvent::agent::server::RandomAccessFile;
using zarvent::agent::server::RandomAccessFilePtr;
using zarvent::parser::perfmon::PMParser;

class MemoryFile : public RandomAccessFile {
 public:
  MemoryFile(std::string_view data, int64_t window) : data_(data), window_(window) {}
  int64_t read(char* dst, int64_t len) override {
    checkOpen();
    if (len == 0) return 0;
    if (offset_ >= static_cast<int64_t>(data_.size())) return -1;
    const int64_t n = std::min({len, window_, static_cast<int64_t>(data_.size()) - offset_});
    std::copy_n(data_.data() + offset_, n, dst);
    offset_ += n;
    return n;
  }
  void seek(int64_t offset) override { offset_ = offset; }
  int64_t position() const override { return offset_; }
  int64_t size() const override { return static_cast<int64_t>(data_.size()); }

 private:
  std::string_view data_;
  int64_t window_;
  int64_t offset_ = 0;
};

class JsonStorage : public zarvent::parser::reader::ParserRecordsStorage {
 public:
  void put(const zarvent::parser::reader::Record& record) override {
    std::string json;
    zarvent::json::appendCompact(json, record);
    zarvent::json::parse(json);  // throws when the record is not valid JSON
    records.push_back(std::move(json));
    headers.push_back(record.contains("header"));
  }
  int32_t storedCount() const override { return static_cast<int32_t>(records.size()); }
  std::vector<std::string> records;
  std::vector<bool> headers;
};

struct Outcome {
  std::vector<std::string> records;
  std::vector<bool> headers;
  int64_t consumed = 0;
  std::vector<std::string> errors;
};

Outcome run(std::string_view file, const std::string& encoding, int64_t start, int32_t max,
            int64_t window) {
  FileState state("/nonexistent-pdh-fuzz/perf.tsv",
                  [&](const std::filesystem::path&) -> RandomAccessFilePtr {
                    return std::make_shared<MemoryFile>(file, window);
                  });
  PMParser parser({}, 64);
  JsonStorage storage;
  parser.setStorage(&storage);
  zarvent::parser::ParserParameters params;
  parser.parse(state, encoding, start, max, nullptr, &params);
  Outcome out{std::move(storage.records), std::move(storage.headers), parser.bytesConsumed(), {}};
  for (const auto& e : parser.rowErrors())
    out.errors.push_back(std::to_string(e.offset) + " " + e.message);
  return out;
}

bool atRowEnd(std::string_view file, int64_t position) {
  if (position == 0) return true;
  if (position < 0 || position > static_cast<int64_t>(file.size())) return false;
  const char last = file[static_cast<size_t>(position) - 1];
  return last == '\n' || last == '\r';
}

std::vector<std::string> samples(const Outcome& o) {
  std::vector<std::string> out;
  for (size_t i = 0; i < o.records.size(); ++i)
    if (!o.headers[i]) out.push_back(o.records[i]);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t options = data[0];
  const std::string_view file(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string encoding = (options & 1) ? "windows-1251" : "UTF-8";
  static constexpr int32_t LIMITS[4] = {1, 2, 3, 1000};
  const int32_t max = LIMITS[(options >> 1) & 3];
  const int64_t window = 1 + (options >> 3);  // 1..32 bytes

  const Outcome whole = run(file, encoding, 0, 1 << 30, 1 << 20);
  if (!atRowEnd(file, whole.consumed)) std::abort();
  const Outcome windowed = run(file, encoding, 0, 1 << 30, window);
  if (windowed.records != whole.records || windowed.consumed != whole.consumed ||
      windowed.errors != whole.errors)
    std::abort();

  std::vector<std::string> batched;
  int64_t position = 0;
  for (int round = 0; round < 100000; ++round) {
    const Outcome batch = run(file, encoding, position, max, window);
    if (!atRowEnd(file, position + batch.consumed)) std::abort();
    for (auto& s : samples(batch)) batched.push_back(std::move(s));
    if (batch.consumed == 0) break;
    position += batch.consumed;
  }
  if (batched != samples(whole)) std::abort();
  return 0;
}
