// Helpers of the parser's same-bytes checks (the test and the fuzz target): random journal-like
// data, and a runner that parses the same bytes with the record map and with JSON written
// straight from the scan, into a list, a reply stream and a counter, and requires the same
// texts, positions and counts from all of them.
#pragma once

#include <climits>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agent/server/filter/Filter.h"
#include "agent/server/piped/ParserPipedStream.h"
#include "json/Reader.h"
#include "parser/ParserParameters.h"
#include "parser/onecf/FastTJParser.h"
#include "parser/reader/ParserListStorage.h"
#include "parser/reader/ParserNullStorage.h"
#include "parser/reader/ParserStreamStorage.h"

namespace zarvent::parser::onecf::testing {

// Journal-like bytes: record heads (some broken or short), property names from a small pool that
// makes doubles and clashes with the record's own keys likely, values plain, quoted with doubled
// quotes and line feeds, lock lists, Cyrillic text and now and then a byte that is not UTF-8.
class JournalNoise {
 public:
  // Within one build the seed alone fixes the bytes, because the choices below all draw from
  // `state_`; a failing seed can be run again.
  explicit JournalNoise(uint64_t seed) : state_(seed) {}

  // Cutting takes 0 to 29 bytes off the end, so a file may stop inside a quoted value, a two-byte
  // character or a CR LF pair.
  std::string file(int records) {
    std::string out;
    if (below(3) == 0) out += "\xEF\xBB\xBF";
    for (int i = 0; i < records; ++i) record(out);
    // The check for an empty `out` keeps `below` from being called with 0. A text of 5 bytes loses
    // at most 4, so a cut never empties it.
    if (below(4) == 0 && !out.empty())
      out.resize(out.size() - below(std::min<size_t>(out.size(), 30)));
    return out;
  }

 private:
  // The state moves by a fixed odd step with unsigned wrap-around, and the mixing works on the
  // copy `z`, so a seed of 0 serves as well as another.
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1. `n` must not be 0, as the remainder would be undefined; the slight bias of
  // the remainder does not matter here.
  uint64_t below(uint64_t n) { return next() % n; }
  template <size_t N>
  std::string_view pick(const std::string_view (&items)[N]) {
    return items[below(N)];
  }

  // One record in 30 is a garbage line. Both branches end in the same line-end choice, so garbage
  // too is followed by a line break.
  void record(std::string& out) {
    static constexpr std::string_view events[] = {"CALL", "Context", "TLOCK",  "DBMSSQL",
                                                  "EXCP", "SCALL",   "Событие"};
    if (below(30) == 0) {
      out += pick(garbage_);
    } else {
      // The longest head, "59:59.999999-99999,", takes 19 characters and the closing zero, well
      // within the buffer.
      char head[40];
      // One head in ten has a fraction of four digits instead of six, as in "07:03.0042-15,".
      if (below(10) == 0)
        std::snprintf(head, sizeof head, "%02d:%02d.%04d-%d,", static_cast<int>(below(60)),
                      static_cast<int>(below(60)), static_cast<int>(below(10000)),
                      static_cast<int>(below(100)));
      else
        std::snprintf(head, sizeof head, "%02d:%02d.%06d-%d,", static_cast<int>(below(60)),
                      static_cast<int>(below(60)), static_cast<int>(below(1000000)),
                      static_cast<int>(below(100000)));
      out += head;
      out += pick(events);
      out += ',';
      out += std::to_string(below(8));
      // Drawn once before the loop: a draw in the loop's condition would compare with a new number
      // at each turn. The result is 0 to 8 properties.
      const uint64_t properties = below(9);
      for (uint64_t p = 0; p < properties; ++p) property(out);
    }
    out += below(4) == 0 ? "\n" : "\r\n";
  }

  void property(std::string& out) {
    // With 20 names, a record of eight properties repeats at least one of them about four times in
    // five.
    static constexpr std::string_view names[] = {"process",       "Usr",
                                                 "Context",       "Sql",
                                                 "Locks",         "WaitConnections",
                                                 "lksrc",         "escalating",
                                                 "p:processName", "t:computerName",
                                                 "Txt",           "event",
                                                 "timestamp",     "ContextLastLine",
                                                 "Sql.p_N",       "Txt.hash()",
                                                 "Имя",           "host",
                                                 "Descr",         "Rows"};
    out += ',';
    out += pick(names);
    // Leaves before the '=', so the next comma or line end follows the name directly. This differs
    // from "name=", which an empty value gives.
    if (below(15) == 0) return;  // a name without a value
    out += '=';
    value(out);
  }

  void value(std::string& out) {
    // None of these holds a comma, a quote or a line break, so they can stand without quotes and
    // not end the property early.
    static constexpr std::string_view plain[] = {"rphost", "1",      "-1",   "Иванов", "a b",
                                                 "x.y",    "0x8F3A", "WS-1", "",       "12:ab"};
    // Commas, '=' and line breaks here are data only while the quote around them is open. The
    // two-character quote pieces act as one doubled quote in a value of their own kind and as two
    // ordinary characters in the other.
    static constexpr std::string_view inner[] = {"text",
                                                 "''",
                                                 "\"\"",
                                                 "\n",
                                                 "\r\n",
                                                 "Запрос.Выполнить();",
                                                 " : 12 : ",
                                                 "\np_0: 1",
                                                 "\np_1: N''x''",
                                                 ",",
                                                 "=",
                                                 "\t",
                                                 "\x01",
                                                 "\xC3\xA9",
                                                 "\xEF\xBF\xBE",
                                                 "\xF0\x9F\x98\x80",
                                                 "AccumRg1.DIMS Exclusive Fld1=1:ab",
                                                 "\"q\"",
                                                 "'",
                                                 "\""};
    // Of six equal chances, two give a plain value, two a quoted one, one a lock list, and the
    // last a plain value that may start with a bad byte.
    switch (below(6)) {
      case 0:
      case 1:
        out += pick(plain);
        return;
      case 2:
      case 3: {
        const char quote = below(2) == 0 ? '\'' : '"';
        out += quote;
        const uint64_t parts = below(6);
        // Only a piece that is a single quote gets doubled, seven times in eight. The longer piece
        // "q" with its quotes goes in as it is, so inside a double-quoted value it closes the
        // quote early and leaves text after it.
        for (uint64_t i = 0; i < parts; ++i) {
          std::string_view part = pick(inner);
          // Mostly well formed: a quote of the value's own kind is doubled.
          if (part.size() == 1 && part[0] == quote && below(8) != 0)
            out.append(2, quote);
          else
            out += part;
        }
        out += quote;
        return;
      }
      case 4:
        out += pick(locks_);
        return;
      default:
        // 0xFF can't occur in UTF-8 at all. It comes in about one value in 60: one chance in six
        // for this case, then one in ten.
        if (below(10) == 0) out += "\xFF";
        out += pick(plain);
    }
  }

  // Several of these start like a good record and break later: an empty property, text after a
  // closing quote. The last opens a quote and doesn't close it, so the lines after it can be taken
  // for its value.
  static constexpr std::string_view garbage_[] = {"garbage line",
                                                  "12:3",
                                                  "  ",
                                                  "00:00.000000-0,CALL,1,,",
                                                  "00:00.000000-0,CALL,1,a='b'c",
                                                  "\xFF\xFE",
                                                  "99:99.999999-9,X,0,Sql='unterminated"};
  // The forms differ in what a reader of lock lists has to tell apart: one table with two fields,
  // several tables, doubled quotes inside, no quotes around, and an empty list.
  static constexpr std::string_view locks_[] = {
      "'AccumRg1.DIMS Exclusive Fld1=1:ab Period=\"2024-01-01T00:00:00\"'",
      "'AccumRg1.DIMS Exclusive Fld1=1:ab,AccumRg1.DIMS Exclusive Fld1=2:cd'",
      "'AccumRg1.DIMS Exclusive Fld1=1:ab,AccumRg1.DIMS Exclusive Fld2=2:cd,InfoRg7.DIMS Shared'",
      "\"InfoRg7.DIMS Shared Fld8=\"\"x\"\"\"",
      "InfoRg7.DIMS Shared",
      "'AccumRg1.DIMS Exclusive Fld1=''q'''",
      "''"};

  uint64_t state_;
};

// What one way of parsing gave.
struct SameBytesRun {
  // `parseOneWay` leaves this empty, since it knows the storage only by its base class;
  // `compareWays` fills it from the list storages.
  std::vector<std::string> records;
  int64_t bytesConsumed = 0;
  std::string error;  // what() of anything the parse threw
};

// Parses `data` as the file "24010112.log" with JSON straight from the scan allowed or not.
inline SameBytesRun parseOneWay(std::string_view data, bool direct, int32_t maxRecords,
                                int32_t maxTokenLength, const json::Object* fields,
                                reader::ParserRecordsStorage& storage,
                                const agent::server::filter::FilterPtr& filter = nullptr) {
  SameBytesRun run;
  ParserParameters params("", "parser-errors", maxTokenLength, 0, false);
  FastTJParser parser;
  parser.setDirectJson(direct);
  parser.setStorage(&storage);
  FastTJParser::MemoryInput input(data);
  try {
    // The bytes come from `input`, and the path is just a name. It is the same in each run, so
    // whatever is derived from it can't make the runs differ.
    parser.parseInput(input, "24010112.log", "/nonexistent/24010112.log", maxRecords, filter,
                      fields, &params);
  } catch (const std::exception& e) {
    // An exception is a result to compare, not a failure of the check. Records stored before the
    // throw stay in the storage, and the position is still read below, so both are compared as
    // well.
    run.error = e.what();
  }
  run.bytesConsumed = parser.bytesConsumed();
  return run;
}

// The failures found, "" when every way agreed; `mapRun` receives the map path's run. A filter
// (`filterJson`, none when empty) is tested on the scan or on the map, as each way does.
inline std::string compareWays(std::string_view data, int32_t maxRecords, int32_t maxTokenLength,
                               std::string_view fieldsJson, bool throughStream,
                               SameBytesRun& mapRun, std::string_view filterJson = {}) {
  // `f` points into this optional, which therefore has to outlive all the parses below. An empty
  // `fieldsJson` gives a null pointer, while "{}" gives a pointer to an object without members.
  std::optional<json::Object> fields;
  if (!fieldsJson.empty()) fields = json::parse(std::string(fieldsJson)).asObject();
  const json::Object* f = fields ? &*fields : nullptr;
  const agent::server::filter::FilterPtr filter =
      filterJson.empty() ? nullptr : agent::server::filter::Filter::fromJson(filterJson);

  reader::ParserListStorage mapList, directList;
  // The map path is the reference: the other runs are compared with it and not with each other.
  mapRun = parseOneWay(data, false, maxRecords, maxTokenLength, f, mapList, filter);
  mapRun.records = mapList.records();
  SameBytesRun direct = parseOneWay(data, true, maxRecords, maxTokenLength, f, directList, filter);
  direct.records = directList.records();
  // The direct way once more, into a storage asked just for its count, so a difference that
  // depends on the kind of storage shows up.
  reader::ParserNullStorage counter;
  const SameBytesRun counted =
      parseOneWay(data, true, maxRecords, maxTokenLength, f, counter, filter);

  std::string failures;
  if (direct.records.size() != mapRun.records.size()) {
    failures += "record counts differ: " + std::to_string(direct.records.size()) + " direct, " +
                std::to_string(mapRun.records.size()) + " through the map\n";
  }
  // Goes up to the shorter length, so with counts of 3 and 5 the first three records are still
  // compared and the message can show where the runs part.
  for (size_t i = 0; i < std::min(direct.records.size(), mapRun.records.size()); ++i)
    if (direct.records[i] != mapRun.records[i]) {
      failures += "record " + std::to_string(i) + " differs:\n direct " + direct.records[i] +
                  "\n    map " + mapRun.records[i] + "\n";
      // One lost record shifts all that follow, so more differences would add nothing but noise.
      break;
    }
  if (direct.bytesConsumed != mapRun.bytesConsumed || counted.bytesConsumed != mapRun.bytesConsumed)
    failures += "consumed bytes differ: " + std::to_string(direct.bytesConsumed) + " direct, " +
                std::to_string(counted.bytesConsumed) + " counted, " +
                std::to_string(mapRun.bytesConsumed) + " through the map\n";
  if (counter.storedCount() != static_cast<int32_t>(mapRun.records.size()))
    failures += "the counter stored " + std::to_string(counter.storedCount()) + " records\n";
  // "" stands for a run that threw nothing, so a throw in one way alone is also reported here.
  if (direct.error != mapRun.error || counted.error != mapRun.error)
    failures +=
        "errors differ: '" + direct.error + "', '" + counted.error + "', '" + mapRun.error + "'\n";

  if (throughStream) {
    // The reply's stream: records joined by ",\n" in one write each.
    agent::server::piped::ParserPipedStream pipe(600000);
    std::string body;
    // Reads while the parse below writes, so the whole reply need not fit in the pipe at once.
    // `body` belongs to this thread until the join.
    std::thread drain([in = pipe.input(), &body] {
      char buf[16384];
      for (int32_t n; (n = in->read(buf, 0, sizeof buf)) > 0;)
        body.append(buf, static_cast<size_t>(n));
    });
    {
      // The scope destroys the storage before the pipe is closed, so anything it still writes at
      // its end finds the output open.
      reader::ParserStreamStorage stream(pipe.output());
      // The returned run is dropped: its position and error were compared above for the same
      // bytes, and here the text counts.
      parseOneWay(data, true, maxRecords, maxTokenLength, f, stream, filter);
    }
    // Must come before the join: the reading loop ends when a read gives 0 or less, and the close
    // is what brings that about.
    pipe.output()->close();
    drain.join();
    std::string expected;
    // The separator goes before each record but the first: records a and b give "a,\nb", and no
    // records give "".
    for (size_t i = 0; i < mapRun.records.size(); ++i)
      expected += (i == 0 ? "" : ",\n") + mapRun.records[i];
    if (body != expected) failures += "the reply stream differs from the records\n";
  }
  return failures;
}

}  // namespace zarvent::parser::onecf::testing
