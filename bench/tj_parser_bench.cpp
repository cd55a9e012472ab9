// Technological-journal parsing throughput over a generated 256 MiB journal in the page cache:
// into the null storage (parsing alone) and into the JSON stream storage over the reply pipe,
// drained by a second thread as the HTTP side would. "MB/s" counts megabytes of input.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "agent/server/FileState.h"
#include "agent/server/piped/ParserPipedStream.h"
#include "parser/ParserParameters.h"
#include "parser/onecf/FastTJParser.h"
#include "parser/reader/ParserNullStorage.h"
#include "parser/reader/ParserStreamStorage.h"

namespace {

namespace fs = std::filesystem;
using zarvent::agent::server::FileState;
using zarvent::parser::ParserParameters;
using zarvent::parser::onecf::FastTJParser;

// 256 MiB unless ZARVENT_TJ_BENCH_MIB says otherwise (a small journal for profilers).
int64_t targetSize() {
  const char* mib = std::getenv("ZARVENT_TJ_BENCH_MIB");
  return (mib ? std::atoll(mib) : 256LL) << 20;
}

std::string two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// A realistic mix: short CALL and CONN records, long multi-line DBMSSQL records with "Sql" and
// "Context", TLOCK records with lock lists.
class Journal {
 public:
  Journal() {
    dir_ = fs::temp_directory_path() / ("zarvent-tj-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    path_ = dir_ / "23041512.log";
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    std::string chunk;
    int64_t written = 0;
    for (int n = 0; written < targetSize(); ++n) {
      chunk.clear();
      appendCycle(chunk, n);
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      written += static_cast<int64_t>(chunk.size());
    }
    out.close();
    size_ = static_cast<int64_t>(fs::file_size(path_));
    std::ifstream warm(path_, std::ios::binary);
    std::string buf(1 << 20, '\0');
    while (warm.read(buf.data(), static_cast<std::streamsize>(buf.size()))) {
    }
  }
  ~Journal() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& path() const { return path_; }
  int64_t size() const { return size_; }

 private:
  static std::string head(int n, const char* event, int duration, int level) {
    const int micros = (n * 7919) % 1000000;
    std::string frac = std::to_string(micros);
    frac = std::string(6 - frac.size(), '0') + frac;
    return two(n / 60 % 60) + ":" + two(n % 60) + "." + frac + "-" + std::to_string(duration) +
           "," + event + "," + std::to_string(level);
  }

  static void appendCycle(std::string& out, int n) {
    const std::string session =
        ",process=rphost,p:processName=accounting_" + std::to_string(n % 7) +
        ",OSThread=" + std::to_string(10000 + n % 300) + ",t:clientID=" + std::to_string(n % 50) +
        ",t:applicationName=1CV8C,t:computerName=WS-" + std::to_string(n % 40) +
        ",t:connectID=" + std::to_string(n % 90) + ",SessionID=" + std::to_string(n % 200) +
        ",Usr=Иванов Иван";
    for (int i = 0; i < 6; ++i)
      out += head(n, "CALL", 1200 + i, 2) + session +
             ",Interface=bc15bd01-10bf-413c-a856-ddc907fcd123,IName=IVResourceRemoteConnection,"
             "Method=0,CallID=" +
             std::to_string(n * 6 + i) +
             ",MName=send,Memory=1234,MemoryPeak=56789,InBytes=100,OutBytes=2000,CpuTime=1500\r\n";
    for (int i = 0; i < 2; ++i)
      out += head(n, "CONN", 0, 3) +
             ",process=ragent,OSThread=4321,Txt='Ping direction statistic: IP=10.0.0." +
             std::to_string(n % 250) + " count=20 avg=0.05 max=0.12'\r\n";
    for (int i = 0; i < 2; ++i) {
      std::string sql =
          "SELECT\r\nT1._IDRRef,\r\nT1._Version,\r\nT1._Marked,\r\nT1._PredefinedID,\r\n";
      for (int f = 0; f < 40; ++f)
        sql += "T1._Fld" + std::to_string(1000 + f) + "RRef,\r\nT1._Fld" +
               std::to_string(2000 + f) + ",\r\n";
      sql += "T1._Code\r\nFROM dbo._Reference" + std::to_string(n % 100) +
             " T1\r\nWHERE ((T1._Fld1234 = @P1)) AND (T1._Description LIKE @P2)\r\n"
             "p_0: 0x8F3A00155D0A0B0C11EDA1B2C3D4E5F6\r\np_1: N''Тест%''";
      out += head(n, "DBMSSQL", 15000 + i, 4) + session +
             ",AppID=1CV8C,Trans=1,dbpid=" + std::to_string(50 + n % 20) + ",Sql='" + sql +
             "',Rows=12,RowsAffected=-1,Context='Форма.Вызов : ОбщийМодуль.ОбработкаСервер.Модуль."
             "ПолучитьДанные\r\nОбщийМодуль.ОбработкаСервер.Модуль : 123 : Результат = "
             "Запрос.Выполнить();'\r\n";
    }
    out += head(n, "TLOCK", 12, 5) + session +
           ",DataBase=accounting,Regions=AccumRg123.DIMS,Locks='AccumRg123.DIMS Exclusive "
           "Fld456=12:8f3a00155d0a0b0c11eda1b2c3d4e5f6 Period=\"2023-04-15T00:00:00\","
           "Fld456=13:9f3a00155d0a0b0c11eda1b2c3d4e5f6 Period=\"2023-04-16T00:00:00\","
           "InfoRg77.DIMS Shared Fld88=\"x\"',WaitConnections=,Context='ОбщийМодуль.Проведение."
           "Модуль : 77 : Движения.Записать();'\r\n";
  }

  fs::path dir_;
  fs::path path_;
  int64_t size_ = 0;
};

const Journal& journal() {
  static Journal j;
  return j;
}

void report(benchmark::State& state, int64_t records) {
  state.SetBytesProcessed(state.iterations() * journal().size());
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(journal().size()) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
  state.counters["records"] = static_cast<double>(records);
}

void BM_TJParseIntoNullStorage(benchmark::State& state) {
  const Journal& j = journal();
  ParserParameters params;
  int64_t records = 0;
  for (auto _ : state) {
    FileState file(j.path());
    FastTJParser parser;
    zarvent::parser::reader::ParserNullStorage storage;
    parser.setStorage(&storage);
    parser.parse(file, "UTF-8", 0, INT_MAX, nullptr, &params);
    records = storage.storedCount();
    if (parser.bytesConsumed() != j.size())
      state.SkipWithError("not all of the journal was parsed");
  }
  report(state, records);
}
BENCHMARK(BM_TJParseIntoNullStorage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_TJParseIntoJsonStream(benchmark::State& state) {
  const Journal& j = journal();
  ParserParameters params;
  int64_t records = 0;
  for (auto _ : state) {
    zarvent::agent::server::piped::ParserPipedStream pipe(600000);
    std::thread drain([in = pipe.input()] {
      char buf[16384];
      while (in->read(buf, 0, sizeof buf) > 0) {
      }
    });
    {
      FileState file(j.path());
      FastTJParser parser;
      zarvent::parser::reader::ParserStreamStorage storage(pipe.output());
      parser.setStorage(&storage);
      parser.parse(file, "UTF-8", 0, INT_MAX, nullptr, &params);
      records = storage.storedCount();
    }
    pipe.output()->close();
    drain.join();
  }
  report(state, records);
}
BENCHMARK(BM_TJParseIntoJsonStream)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace
