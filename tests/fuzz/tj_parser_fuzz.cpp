// Arbitrary bytes into the technological-journal parser. The first byte picks the options (record
// limit, value length limit, dated or undated file name); the rest is the journal. Each input is
// parsed twice, once from one buffer and once through a window of a few bytes that is refilled
// again and again, and both parses must give the same records, consumed bytes and errors. Every
// record must serialise to JSON that reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "json/Reader.h"
#include "json/Writer.h"
#include "parser/ParseException.h"
#include "parser/onecf/FastTJParser.h"
#include "parser/reader/ParserRecordsStorage.h"

namespace {

using zarvent::parser::ParserParameters;
using zarvent::parser::onecf::FastTJParser;

class JsonStorage : public zarvent::parser::reader::ParserRecordsStorage {
 public:
  void put(const zarvent::parser::reader::Record& record) override {
    std::string json;
    zarvent::json::appendCompact(json, record);
    zarvent::json::parse(json);  // throws when the record is not valid JSON
    records.push_back(std::move(json));
  }
  int32_t storedCount() const override { return static_cast<int32_t>(records.size()); }
  std::vector<std::string> records;
};

// Hands the data out `step` bytes at a time.
class ChunkedInput : public FastTJParser::Input {
 public:
  ChunkedInput(std::string_view data, size_t step) : data_(data), step_(step) {
    cur = lim = bytes();
    limOffset = 0;
  }
  bool refill() override {
    const size_t at = static_cast<size_t>(limOffset);
    if (at >= data_.size()) return false;
    const size_t n = std::min(step_, data_.size() - at);
    cur = bytes() + at;
    lim = cur + n;
    limOffset = static_cast<int64_t>(at + n);
    return true;
  }
  std::string_view bytesAt(int64_t off, size_t n) override {
    if (off < 0 || static_cast<size_t>(off) > data_.size()) return {};
    return data_.substr(static_cast<size_t>(off), n);
  }
  void seek(int64_t off) override {
    const size_t at = std::min(static_cast<size_t>(std::max<int64_t>(off, 0)), data_.size());
    cur = lim = bytes() + at;
    limOffset = static_cast<int64_t>(at);
  }

 private:
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(data_.data()); }
  std::string_view data_;
  size_t step_;
};

struct Outcome {
  std::vector<std::string> records;
  int64_t consumed = 0;
  std::string error;
};

Outcome run(FastTJParser::Input& input, const std::string& name, int32_t maxRecords,
            const ParserParameters* params) {
  FastTJParser parser;
  JsonStorage storage;
  parser.setStorage(&storage);
  Outcome out;
  try {
    parser.parseInput(input, name, "", maxRecords, nullptr, nullptr, params);
  } catch (const zarvent::parser::ParseException& e) {
    out.error = std::string("parse: ") + e.what();
  } catch (const std::out_of_range& e) {
    out.error = std::string("range: ") + e.what();
  }
  out.records = std::move(storage.records);
  out.consumed = parser.bytesConsumed();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t options = data[0];
  const std::string_view journal(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string name = (options & 1) ? "23041512.log" : "rphost_1.log";
  const int32_t maxRecords = (options & 2) ? 3 : 100000;
  const ParserParameters small("", "logs/parser-errors", 8, 0, false);
  const ParserParameters* params = (options & 4) ? &small : nullptr;
  const size_t step = 1 + (options >> 3);

  FastTJParser::MemoryInput whole(journal);
  const Outcome a = run(whole, name, maxRecords, params);
  ChunkedInput chunks(journal, step);
  const Outcome b = run(chunks, name, maxRecords, params);
  if (a.records != b.records || a.consumed != b.consumed || a.error != b.error) std::abort();
  if (a.consumed < 0 || a.consumed > static_cast<int64_t>(journal.size())) std::abort();
  return 0;
}
