// Filter evaluation per record: a typical text leaf, a like leaf on a long Cyrillic value, a
// numeric leaf, and a nested tree. "allocs/record" counts heap allocations inside accept(), which
// must stay 0 for a leaf on a text member.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "agent/server/filter/Filter.h"
#include "json/Value.h"

namespace {

std::atomic<long> gAllocations{0};

}  // namespace

void* operator new(std::size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using zarvent::agent::server::filter::Filter;
using zarvent::agent::server::filter::FilterPtr;
using zarvent::json::Object;

// A technological-journal record as the parser builds it.
Object typicalRecord() {
  std::string context;
  for (int i = 0; i < 60; ++i)
    context +=
        "Форма.Вызов : ОбщийМодуль.ОбработкаПроведения.Модуль : 1024 : Запрос.Выполнить();\n";
  Object r;
  r.set("timestamp", 638400000000000000LL);
  r.set("duration", "15234");
  r.set("event", "DBMSSQL");
  r.set("level", "5");
  r.set("process", "rphost");
  r.set("OSThread", "14420");
  r.set("t:clientID", "1207");
  r.set("t:applicationName", "1CV8C");
  r.set("t:computerName", "WS-ACC-07");
  r.set("t:connectID", "5530");
  r.set("SessionID", "331");
  r.set("Usr", "Бухгалтер Иванова");
  r.set("AppID", "1CV8C");
  r.set("Trans", "1");
  r.set("dbpid", "77");
  r.set("Sql", "SELECT T1._IDRRef FROM dbo._Reference42 T1 WHERE T1._Marked = 0x00");
  r.set("Rows", "1");
  r.set("Context", context);
  return r;
}

void run(benchmark::State& state, const char* filterText, bool expected) {
  FilterPtr filter = Filter::fromJson(filterText)->copy();
  Object record = typicalRecord();
  if (filter->accept(record) != expected) state.SkipWithError("unexpected answer");
  long before = gAllocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(filter->accept(record));
  long allocations = gAllocations.load() - before;
  state.counters["allocs/record"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations());
}

void BM_TextLeaf(benchmark::State& state) {
  run(state, R"({"property":"event","operation":"=","pattern":"DBMSSQL"})", true);
}
BENCHMARK(BM_TextLeaf);

void BM_NumericLeaf(benchmark::State& state) {
  run(state, R"({"property":"duration","operation":">","pattern":"10000"})", true);
}
BENCHMARK(BM_NumericLeaf);

void BM_LikeLeafOnLongCyrillicValue(benchmark::State& state) {
  // Found only near the end of a ~5 KB multi-line Cyrillic context.
  run(state,
      R"({"property":"Context","operation":"like","pattern":"Запрос\\.Выполнить\\(\\);\\s*$"})",
      true);
}
BENCHMARK(BM_LikeLeafOnLongCyrillicValue);

void BM_NestedTree(benchmark::State& state) {
  run(state, R"({"and":[
      {"property":"event","operation":"=","pattern":"DBMSSQL"},
      {"or":[{"property":"duration","operation":">=","pattern":"100000"},
             {"property":"Usr","operation":"like","pattern":"^Бухгалтер"}]},
      {"not":{"property":"t:applicationName","operation":"s=","pattern":"BackgroundJob"}},
      {"property":"Sql","operation":"contains","pattern":"_Reference42"}]})",
      true);
}
BENCHMARK(BM_NestedTree);

}  // namespace
