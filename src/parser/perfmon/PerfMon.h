// The grammar of PDH tab-separated logs: rows of at least two values separated by tabs, one row
// per line, blank lines and byte-order marks before a row skipped. Each value loses its first and
// last character (the quotes of a PDH field); the first value of a sample row, a time stamp
// written month/day/year hour:minute:second, is rewritten to fourteen digits. The values of a
// row go into one record object that is refilled in place for every row, under the keys "0",
// "1", ... made once. A row that does not fit gets the parse error that names the token met and
// the tokens expected there. The subclass handles the rows; a pass reads the file given to
// parse(), which must stay open for it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/server/RandomAccessFile.h"
#include "json/Value.h"
#include "parser/ParseException.h"
#include "parser/perfmon/CharDecoder.h"
#include "parser/perfmon/SimpleCharStream.h"

namespace zarvent::parser::perfmon {

class PerfMon {
 public:
  // Where a complete row lies in the file: from the first byte of its line (blank lines before
  // it excluded) to just past its line end.
  struct Row {
    int64_t begin = 0;
    int64_t end = 0;
  };

  explicit PerfMon(size_t blockSize = SimpleCharStream::BLOCK_SIZE) : stream_(blockSize) {}
  virtual ~PerfMon() = default;
  PerfMon(const PerfMon&) = delete;
  PerfMon& operator=(const PerfMon&) = delete;

  // One pass over `file` from `offset` until the rows end or a handler asks to stop. The first
  // row is the header unless `headless`. Lines and columns of error messages count from the
  // pass's start. Throws the file's IOException.
  void parse(agent::server::RandomAccessFile& file, int64_t offset, bool headless,
             CharDecoder& decoder);

  // The record of the current row: "0".."n-1" first; a handler may append members after them,
  // which the next row drops.
  json::Object& logRecord() { return logRecord_; }
  // The number of values of the current row.
  size_t columns() const { return columns_; }
  // Rows parsed in this pass, header included.
  int64_t rowCount() const { return rowCount_; }
  // Whether the current row is the file's header row.
  bool isHeaderRow() const { return rowCount_ == 0 && !headless_; }

  // The message of a value that has no quotes to lose.
  static std::string shortValueMessage(int32_t line, int32_t column, std::string_view text);
  // The message of a row over SimpleCharStream::MAX_LINE_BYTES.
  static std::string longRowMessage(int32_t line);

 protected:
  // A complete row, its values in logRecord(); returns whether the pass goes on.
  virtual bool onLogRecord(const Row& row) = 0;
  // A complete row that does not parse; returns whether the pass goes on.
  virtual bool onBadRow(const Row& row, const ParseException& error) = 0;
  // The data ends right after blank lines, where a row was due; what was read since the last
  // row is left for the next pass.
  virtual void onEndAfterBlankLines(const ParseException& error) = 0;

 private:
  // Splits line `text` (leading byte-order marks end at `pos`) into the record; false with
  // error_ set when the row does not fit the grammar.
  bool parseRow(std::string_view text, size_t pos, std::string_view eol, int32_t line);
  // Stores the value without its quotes; false when it has fewer than two characters.
  bool setValue(std::string_view value, bool timestamp);
  // A parse error at a token of `kind` with `image` at `line` and `column`, expecting `kinds`.
  void generated(int32_t kind, std::string_view image, int32_t line, int32_t column,
                 std::initializer_list<int32_t> kinds);

  SimpleCharStream stream_;
  json::Object logRecord_;
  size_t columns_ = 0;
  size_t keyed_ = 0;  // leading members of logRecord_ that hold the column keys
  int64_t rowCount_ = 0;
  bool headless_ = false;
  std::string value_;  // a value that could not be a view into the line
  std::optional<ParseException> error_;
};

// The number of UTF-16 units of well-formed UTF-8 text.
size_t utf16Length(std::string_view text);

}  // namespace zarvent::parser::perfmon
