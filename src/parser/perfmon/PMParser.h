// The parser of PDH performance-counter logs (tab-separated form). Every batch starts with the
// file's header row of counter names, marked "header": a call from a later position first reads
// the header again from offset 0. Sample rows are filtered and counted; the files entry's
// constant fields come after the filter. The position reported is the end of the last complete
// row finished (delivered, refused by the filter or skipped as malformed), so no row is served
// twice and a row still being written waits for its line end. A malformed sample row is skipped
// and reported through rowErrors(); a malformed header stops the file at position 0. One parser
// serves one reading loop, one parse at a time; the storage given to setStorage must outlive the
// parses.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/server/FileState.h"
#include "agent/server/filter/Filter.h"
#include "agent/server/logging/Logger.h"
#include "parser/LogParser.h"
#include "parser/perfmon/CharDecoder.h"
#include "parser/perfmon/PerfMon.h"
#include "parser/reader/ParserListStorage.h"

namespace zarvent::parser::perfmon {

class PMParser : public LogParser, private PerfMon {
 public:
  static constexpr const char* ERROR_KEY = "LOGSERIALIZEERROR";

  // `logger` is "com.zarvent.parser.perfmon.PMParser". `blockSize` is the file read size.
  explicit PMParser(agent::server::logging::Logger logger = {},
                    size_t blockSize = SimpleCharStream::BLOCK_SIZE);

  int64_t bytesConsumed() const override { return parsedBytes_; }
  // Throws UnsupportedEncodingException for an encoding iconv does not know and the file's
  // IOException; malformed rows do not throw (see rowErrors()). A failure of the storage ends
  // the parse and is passed on.
  void parse(agent::server::FileState& state, const std::string& encoding, int64_t start,
             int32_t maxRecords, const agent::server::filter::FilterPtr& filter,
             const ParserParameters* params) override;
  void setStorage(reader::ParserRecordsStorage* storage) override { storage_ = storage; }
  const std::vector<RowError>& rowErrors() const override { return rowErrors_; }

 private:
  bool onLogRecord(const Row& row) override;
  bool onBadRow(const Row& row, const ParseException& error) override;
  void onEndAfterBlankLines(const ParseException& error) override;

  CharDecoder& decoderFor(const std::string& encoding);
  void addFields(json::Object& record, size_t columns, bool header);
  void putError(const std::exception& e);
  // Marks `row` finished for the position, in the main pass.
  void finished(const Row& row);

  agent::server::logging::Logger logger_;
  reader::ParserListStorage ownStorage_;
  reader::ParserRecordsStorage* storage_ = &ownStorage_;
  std::map<std::string, std::unique_ptr<CharDecoder>> decoders_;
  agent::server::PredefinedFieldsPtr fields_;
  agent::server::filter::FilterPtr filter_;
  std::vector<RowError> rowErrors_;
  const agent::server::FileState* state_ = nullptr;
  int64_t start_ = 0;
  int64_t parsedBytes_ = 0;
  int64_t acceptedCount_ = 0;
  int32_t maxRecords_ = 0;
  int32_t delay_ = 0;
  bool firstInFile_ = true;
  bool headerPass_ = false;
};

}  // namespace zarvent::parser::perfmon
