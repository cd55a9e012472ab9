/*
 * Checks what record storages write, keep and count. The stream storage is driven through an
 * in-memory pipe: records are put at one end, the output is closed, and the text drained from the
 * other end is compared byte for byte. The list and null storages are fed the same records side by
 * side. In each case the stored count must agree with the records accepted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/server/IOException.h"
#include "agent/server/piped/ParserPipedStream.h"
#include "parser/reader/ParserListStorage.h"
#include "parser/reader/ParserNullStorage.h"
#include "parser/reader/ParserStreamStorage.h"

namespace zarvent::parser::reader {
namespace {

using agent::server::piped::ParserPipedStream;

// Stops at the first read that gives no bytes, so the tests close the output end before calling
// it.
std::string drain(ParserPipedStream& pipe) {
  std::string out;
  char buf[16384];
  for (int n; (n = pipe.input()->read(buf, 0, sizeof buf)) > 0;) out.append(buf, n);
  return out;
}

TEST(ParserStreamStorageTest, FramingForNoneOneAndSeveralRecords) {
  // The values are the delicate ones: the largest 64-bit integer, which a double could not hold
  // exactly, escapes, a control character beside a non-ASCII letter, and nested values.
  const std::vector<Record> records = {
      Record{{"event", "CALL"}, {"duration", 9223372036854775807LL}},
      Record{{"text", "a\"b\\c\n\x01ж"}, {"flag", true}, {"none", nullptr}},
      Record{{"list", json::Array{1, "x"}}, {"nested", json::Object{{"k", -1}}}},
  };
  const std::vector<std::string> json = {
      R"({"event":"CALL","duration":9223372036854775807})",
      "{\"text\":\"a\\\"b\\\\c\\n\\u0001ж\",\"flag\":true,\"none\":null}",
      R"({"list":[1,"x"],"nested":{"k":-1}})",
  };
  for (size_t n : {0u, 1u, 3u}) {
    ParserPipedStream pipe(1000);
    ParserStreamStorage storage(pipe.output());
    // The test writes the brackets itself; the storage adds only the separators. For no records
    // the text is "[\n\n]", and the brackets do not enter the count.
    pipe.output()->write("[\n");
    for (size_t i = 0; i < n; ++i) storage.put(records[i]);
    pipe.output()->write("\n]");
    pipe.output()->close();
    std::string expected = "[\n";
    for (size_t i = 0; i < n; ++i) expected += (i ? ",\n" : "") + json[i];
    expected += "\n]";
    EXPECT_EQ(drain(pipe), expected) << n;
    EXPECT_EQ(storage.storedCount(), static_cast<int32_t>(n));
  }
}

// The storage reuses one buffer for every record: a short record after a long one (longer than
// the buffer at first) carries nothing of it.
TEST(ParserStreamStorageTest, ShortRecordAfterALongOneIsWrittenAlone) {
  // One thread writes some 15,000 characters before anything is read, into a pipe created with
  // 1000, so a put must not wait for a reader here.
  const std::string longText(10'000, 'x');
  ParserPipedStream pipe(1000);
  ParserStreamStorage storage(pipe.output());
  storage.put(Record{{"t", longText}});
  storage.put(Record{{"t", "y"}});
  storage.put(Record{{"t", longText.substr(0, 5000)}, {"n", 1}});
  // An empty record is still a record: it gets its separator, is written as {} and is counted.
  storage.put(Record{});
  pipe.output()->close();
  EXPECT_EQ(drain(pipe), "{\"t\":\"" + longText + "\"},\n{\"t\":\"y\"},\n{\"t\":\"" +
                             longText.substr(0, 5000) + "\",\"n\":1},\n{}");
  EXPECT_EQ(storage.storedCount(), 4);
}

TEST(ParserStreamStorageTest, ClosedPipeFailsThePut) {
  ParserPipedStream pipe(1000);
  ParserStreamStorage storage(pipe.output());
  storage.put(Record{{"a", 1}});
  // Closing the reading end makes the next put throw, and the record that failed is not counted.
  pipe.input()->close();
  EXPECT_THROW(storage.put(Record{{"a", 2}}), agent::server::IOException);
  EXPECT_EQ(storage.storedCount(), 1);
}

TEST(ParserListAndNullStorageTest, KeepAndCount) {
  ParserListStorage list;
  ParserNullStorage null;
  for (int i = 0; i < 3; ++i) {
    list.put(Record{{"i", i}});
    null.put(Record{{"i", i}});
  }
  EXPECT_EQ(list.records(), (std::vector<std::string>{R"({"i":0})", R"({"i":1})", R"({"i":2})"}));
  EXPECT_EQ(list.storedCount(), 3);
  EXPECT_EQ(null.storedCount(), 3);
}

}  // namespace
}  // namespace zarvent::parser::reader
