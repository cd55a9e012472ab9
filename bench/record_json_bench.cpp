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

void BM_RecordJsonToNullSink(benchmark::State& state) {
  Record record = sampleRecord();
  std::string buffer;
  int64_t bytes = 0;
  for (auto _ : state) {
    buffer.clear();
    buffer += ",\n";
    zarvent::json::appendCompact(buffer, record);
    benchmark::DoNotOptimize(buffer.data());
    bytes += static_cast<int64_t>(buffer.size());
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_RecordJsonToNullSink);

void BM_RecordJsonIntoPipe(benchmark::State& state) {
  Record record = sampleRecord();
  ParserPipedStream pipe(ParserPipedStream::LOG_RECORDS_TIMEOUT_MS);
  std::thread reader([input = pipe.input()] {
    char buf[16384];
    while (input->read(buf, 0, sizeof buf) > 0) {
    }
  });
  std::string probe;
  zarvent::json::appendCompact(probe, record);
  {
    ParserStreamStorage storage(pipe.output());
    for (auto _ : state) storage.put(record);
  }
  pipe.output()->close();
  reader.join();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(probe.size() + 2));
}
BENCHMARK(BM_RecordJsonIntoPipe)->UseRealTime();

}  // namespace
