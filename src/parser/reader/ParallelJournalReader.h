// Parses a large unread stretch of a technological journal on several threads. The stretch is cut
// into chunks of about CHUNK_SIZE bytes at lines that look like a record head ("dd:dd." after a
// line feed, and not a "Context" event, which would complete the record before it); each chunk is
// parsed on a worker by a parser of its own into a buffer of record texts, and the buffers are
// handed to the request's storage in file order. A cut is only a guess: a chunk counts only when
// its parse finished exactly at the next cut, met nothing to report and stored fewer records than
// the space left. At the first chunk that does not count, the reader stops and says where a
// sequential parse has to go on, so records, positions and the spool's cut are those of a
// sequential read. A chunk is begun only when, at the records per byte seen so far, the space
// left can take it: the work of one that fills the spool would be thrown away. Used by one
// reading loop on its thread; the threads live for one read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "agent/server/FileState.h"
#include "agent/server/RandomAccessFile.h"
#include "agent/server/filter/Filter.h"
#include "agent/server/logging/Logger.h"
#include "parser/LogParser.h"
#include "parser/ParserParameters.h"
#include "parser/reader/ParserRecordsStorage.h"

namespace zarvent::parser::reader {

class ParallelJournalReader {
 public:
  static constexpr int64_t CHUNK_SIZE = 4 << 20;
  // Less than this ahead of a read is parsed sequentially.
  static constexpr int64_t MIN_STRETCH = 3 * CHUNK_SIZE;

  // A parser for one worker, logging to the given logger.
  using ParserFactory = std::function<std::unique_ptr<LogParser>(agent::server::logging::Logger)>;

  // `workers` threads at most (at least 2 to parse anything in parallel).
  ParallelJournalReader(int32_t workers, ParserFactory factory);

  // Records a reading loop parses in sequence before it asks for chunks, to learn their density.
  static constexpr int32_t SAMPLE_RECORDS = 2048;
  // Up to this share of the space is planned for chunks, so that a chunk denser than the records
  // before it still fits.
  static constexpr double PLANNED_SHARE = 0.9;

  // What a parse in sequence just stored, and over how many bytes: the first guess of how many
  // records a chunk holds. No records: no guess, chunks are judged by the ones handed on.
  struct Sample {
    int64_t bytes = 0;
    int64_t records = 0;
  };

  struct Outcome {
    int64_t position;  // where a sequential parse goes on: the end of the last chunk used
    int32_t stored;    // records handed to the storage
  };

  // Parses `state`'s file from `start` (the start of a record) in chunks while they count, and
  // puts their records into `storage`, which must take record texts (takesJson). `space` is the
  // room left in the spool, `sample` what was read just before `start`. Only whole chunks before
  // the file's last cut are used; the rest is the caller's. A failure of the storage is thrown;
  // any other failure ends the parallel part.
  Outcome read(const agent::server::FileState& state, int64_t start, int32_t space, Sample sample,
               const agent::server::filter::FilterPtr& filter, const ParserParameters* params,
               ParserRecordsStorage& storage);

  // Offsets after `start` and before `end` where a chunk may begin, about `chunk` bytes apart.
  static std::vector<int64_t> cuts(agent::server::RandomAccessFile& file, int64_t start,
                                   int64_t end, int64_t chunk);

 private:
  int32_t workers_;
  ParserFactory factory_;
};

}  // namespace zarvent::parser::reader
