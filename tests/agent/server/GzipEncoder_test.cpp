#include "agent/server/GzipEncoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "support/Gunzip.h"

namespace zarvent::agent::server {
namespace {

handler::HttpRequest withHeaders(std::vector<std::pair<std::string, std::string>> headers) {
  handler::HttpRequest r;
  r.headers = std::move(headers);
  return r;
}

TEST(GzipEncoderTest, AppliesToTextRepliesOfRequestsThatAcceptGzip) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string type;
    bool applies;
  };
  const Case cases[] = {
      {{{"accept-encoding", "gzip"}}, "application/json", true},
      {{{"accept-encoding", "br, gzip;q=0.5"}}, "text/plain; charset=UTF-8", true},
      {{{"accept-encoding", "x-gzip"}}, "application/xml", true},
      {{{"accept", "*/*"}, {"accept-encoding", "deflate"}, {"accept-encoding", "gzip"}},
       "application/javascript",
       true},
      {{{"accept-encoding", "deflate, br"}}, "application/json", false},
      {{{"accept-encoding", "GZIP"}}, "application/json", false},
      {{{"x-accept-encoding", "gzip"}}, "application/json", false},
      {{}, "text/plain", false},
      {{{"accept-encoding", "gzip"}}, "application/octet-stream", false},
      {{{"accept-encoding", "gzip"}}, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GzipEncoder::applies(withHeaders(c.headers), c.type), c.applies)
        << c.type << " with " << (c.headers.empty() ? "" : c.headers.back().second);
  }
}

// Text with repeats and noise, so that the compressor meets both matches and literals.
std::string sampleText(size_t bytes) {
  std::mt19937 random(7);
  std::string text;
  while (text.size() < bytes) {
    text += "{\"event\":\"CALL\",\"usr\":\"Иванов\",\"duration\":" + std::to_string(random()) + "}";
    if (random() % 4 == 0) text += std::string(random() % 300, static_cast<char>(random()));
  }
  text.resize(bytes);
  return text;
}

TEST(GzipEncoderTest, WholeTextsCompressToOneGzipStream) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{1000}, size_t{3} << 20}) {
    const std::string text = sampleText(size);
    const std::string packed = GzipEncoder::compress(text);
    ASSERT_GE(packed.size(), 18u);
    EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x8b);
    EXPECT_EQ(testing::gunzip(packed), text) << size;
  }
}

// A streamed reply goes out one flushed piece at a time: what is out after a flush must decode
// to everything added so far, before the rest of the stream exists.
TEST(GzipEncoderTest, EachFlushMakesEverythingAddedSoFarDecodable) {
  const std::string text = sampleText(1 << 20);
  GzipEncoder encoder;
  z_stream z{};
  ASSERT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
  std::string out, decoded;
  size_t at = 0;
  const size_t steps[] = {1, 100, 65536, 7, 300000, 0, 200000};
  for (size_t step : steps) {
    const size_t n = std::min(step, text.size() - at);
    // Added in two calls, as the sender adds the pieces it holds.
    encoder.add(text.data() + at, n / 2, out);
    encoder.add(text.data() + at + n / 2, n - n / 2, out);
    at += n;
    encoder.flush(out);
    z.next_in = reinterpret_cast<Bytef*>(out.data());
    z.avail_in = static_cast<uInt>(out.size());
    char buffer[16384];
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      const int rc = inflate(&z, Z_SYNC_FLUSH);
      // Z_BUF_ERROR: nothing more to take until more input comes.
      ASSERT_TRUE(rc == Z_OK || (rc == Z_BUF_ERROR && z.avail_in == 0)) << rc;
      decoded.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_in > 0 || z.avail_out == 0);
    out.clear();
    EXPECT_EQ(decoded, text.substr(0, at)) << "after " << at << " bytes";
  }
  inflateEnd(&z);
  encoder.add(text.data() + at, text.size() - at, out);
  encoder.finish(out);
  std::string whole;
  // The whole stream, from the first piece on, checks its length and checksum at the end.
  GzipEncoder again;
  again.add(text.data(), at, whole);
  again.flush(whole);
  again.add(text.data() + at, text.size() - at, whole);
  again.finish(whole);
  EXPECT_EQ(testing::gunzip(whole), text);
}

}  // namespace
}  // namespace zarvent::agent::server
