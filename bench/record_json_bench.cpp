// Record JSON writing in MB/s: into a discarding sink, and through the stream storage into a
// record pipe that a second thread drains, as a /logrecords reply does.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "agent/server/piped/ParserPipedStream.h"
#include "json/Writer.h"
#include "parser/reader/ParserStreamStorage.h"

namespace {

using zarvent::agent::server::piped::ParserPipedStream;
using zarvent::parser::reader::ParserStreamStorage;
using zarvent::parser::reader::Record;

// A technological-journal record of a typical shape.
Record sampleRecord() {
  // The values mix what a writer handles differently: the largest 64-bit integer, a negative
  // number, non-ASCII text, and strings with quotes, backslashes, tabs and newlines that need
  // escaping.
  return Record{
      {"date", "2026-12-31T10:15:42.123456"},
      {"duration", 9223372036854775807LL},
      {"event", "DBMSSQL"},
      {"level", 4},
      {"process", "rphost"},
      {"p:processName", "accounting"},
      {"OSThread", 14232},
      {"t:clientID", 512},
      {"t:applicationName", "1CV8C"},
      {"t:computerName", "WS-0042"},
      {"t:connectID", 1877},
      {"SessionID", 93},
      {"Usr", "Иванов И.И."},
      {"AppID", "1CV8C"},
      {"DBMS", "DBMSSQL"},
      {"DataBase", "srv\\accounting"},
      {"Trans", 1},
      {"dbpid", 77},
      {"Sql",
       "SELECT T1._IDRRef, T1._Fld1234 FROM dbo._Reference42 T1 WHERE T1._Fld1235 = @P1 AND "
       "T1._Marked = 0x00\n\tORDER BY T1._Code \"quoted\" \\ back"},
      {"Rows", 12},
      {"RowsAffected", -1},
      {"Context", "Form.Module : 123 : Query.Execute();\nCommonModule.Tools : 45 : Run()"},
      {"host", "srv1"},
  };
}

// A record as the technological-journal parser makes it: every property followed by its
// ".hash()" number, so short texts and integers dominate.
Record hashedRecord() {
  // These five fields get no hash; the 21 properties below add two fields each, for 47 in all.
  Record r{{"dateTime", "20240101100000"},
           {"onlyTime", "100000"},
           {"timestamp", 63839700000000000LL},
           {"duration", 1250},
           {"startDateTime", "20240101095959"}};
  // Numbers are held as text here, so they are written as quoted strings, unlike the integers in
  // sampleRecord().
  const std::pair<const char*, const char*> properties[] = {
      {"event", "CALL"},
      {"process", "rphost"},
      {"p:processName", "buh"},
      {"OSThread", "4000"},
      {"t:clientID", "17"},
      {"t:applicationName", "1CV8C"},
      {"t:computerName", "WS-7"},
      {"t:connectID", "1877"},
      {"SessionID", "12"},
      {"Usr", "Operator"},
      {"Context", "Form.Write"},
      {"Interface", "bc15bd01-10bf-413c-a856-ddc907fcd123"},
      {"IName", "IVResourceRemoteConnection"},
      {"Method", "0"},
      {"CallID", "112233"},
      {"MName", "send"},
      {"Memory", "1024"},
      {"MemoryPeak", "40960"},
      {"InBytes", "512"},
      {"OutBytes", "2048"},
      {"CpuTime", "15625"}};
  // The hashes are a fixed made-up sequence, not computed from the values, so every run writes the
  // same bytes.
  int32_t hash = -924601114;
  for (const auto& [name, value] : properties) {
    r.set(name, value);
    r.set(std::string(name) + ".hash()", hash);
    // Unsigned arithmetic makes the wrap-around well defined, where signed overflow would not be.
    // The first step takes -924601114 to 1402136545, so both signs and various digit counts occur.
    hash = static_cast<int32_t>(static_cast<uint32_t>(hash) * 31u + 7u);
  }
  return r;
}

void BM_RecordJsonToNullSink(benchmark::State& state) {
  Record record = sampleRecord();
  std::string buffer;
  int64_t bytes = 0;
  for (auto _ : state) {
    // The string is reused between iterations, so its memory need not be allocated afresh for each
    // record.
    buffer.clear();
    buffer += ",\n";
    zarvent::json::appendCompact(buffer, record);
    benchmark::DoNotOptimize(buffer.data());
    bytes += static_cast<int64_t>(buffer.size());
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_RecordJsonToNullSink);

void BM_HashedRecordJsonToNullSink(benchmark::State& state) {
  Record record = hashedRecord();
  std::string buffer;
  int64_t bytes = 0;
  for (auto _ : state) {
    // Writes from offset 0 over the previous record without clearing the buffer. The returned end
    // is the length of the JSON, so the byte count uses it and not buffer.size().
    size_t end = zarvent::json::writeCompactAt(buffer, 0, record);
    benchmark::DoNotOptimize(buffer.data());
    bytes += static_cast<int64_t>(end);
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_HashedRecordJsonToNullSink);

void BM_RecordJsonIntoPipe(benchmark::State& state) {
  Record record = sampleRecord();
  ParserPipedStream pipe(ParserPipedStream::LOG_RECORDS_TIMEOUT_MS);
  // Drains the pipe while the main thread writes, and stops when a read returns zero or less.
  std::thread reader([input = pipe.input()] {
    char buf[16384];
    while (input->read(buf, 0, sizeof buf) > 0) {
    }
  });
  // One copy is serialised outside the timed loop just to learn the record's length.
  std::string probe;
  zarvent::json::appendCompact(probe, record);
  {
    // The inner block destroys the storage while the pipe's output is still open, so anything it
    // does on destruction comes before the close.
    ParserStreamStorage storage(pipe.output());
    for (auto _ : state) storage.put(record);
  }
  // Closing must come before the join: the reader leaves its loop only when no more bytes come, so
  // joining first could wait forever.
  pipe.output()->close();
  reader.join();
  // The two extra bytes per record allow for a separator, like the ",\n" in
  // BM_RecordJsonToNullSink.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(probe.size() + 2));
}
BENCHMARK(BM_RecordJsonIntoPipe)->UseRealTime();

}  // namespace
