// The reply fixtures themselves: every reply kind has a body that decodes under the lowest and
// the highest protocol version, each case's outcome fits its kind's shape, and every annotated
// piece has the width of its wire type, so a fixture cannot drift out of step with its notes.
#include "v8/ras/ReplyFixtures.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace zarvent::v8::ras::fixtures {
namespace {

using Outcome = ReplyCase::Outcome;

TEST(ReplyFixturesTest, ListsTheFortySevenReplyKinds) {
  const std::vector<ReplyKind> kinds = loadReplyKinds();
  ASSERT_EQ(kinds.size(), 47u);
  std::set<int> codes;
  int withVersion = 0;
  for (const ReplyKind& k : kinds) {
    EXPECT_TRUE(codes.insert(k.code).second) << k.code;
    EXPECT_TRUE(k.code >= 0 && k.code <= 136 && !(k.code >= 58 && k.code <= 63) && k.code != 80)
        << k.code;
    EXPECT_TRUE(k.kind.ends_with("_RESPONSE")) << k.kind;
    EXPECT_TRUE(k.className.ends_with("Response")) << k.className;
    withVersion += k.takesVersion;
  }
  EXPECT_EQ(withVersion, 18);
}

TEST(ReplyFixturesTest, EveryReplyKindDecodesABodyUnderVersionsThreeAndTen) {
  const std::vector<ReplyCase> cases = loadReplyCases();
  std::map<int, std::string> shapes;
  for (const ReplyKind& k : loadReplyKinds()) shapes[k.code] = k.shape;
  const std::map<std::string, Outcome> outcomeOf = {{"list", Outcome::LIST},
                                                    {"record", Outcome::RECORD},
                                                    {"identifier", Outcome::IDENTIFIER},
                                                    {"string", Outcome::VERSION_TEXT}};
  std::map<int, std::set<int>> covered;
  for (const ReplyCase& c : cases) {
    EXPECT_LE(3, c.minVersion) << c.title();
    EXPECT_LE(c.minVersion, c.maxVersion) << c.title();
    EXPECT_LE(c.maxVersion, 10) << c.title();
    for (int kind : c.kinds) {
      ASSERT_TRUE(shapes.count(kind)) << c.title() << ": " << kind << " is no reply kind";
      if (!c.decodes()) continue;
      EXPECT_EQ(c.outcome, outcomeOf.at(shapes[kind])) << c.title() << ", kind " << kind;
      for (int v : {3, 10})
        if (c.covers(v)) covered[kind].insert(v);
    }
  }
  for (const auto& [kind, shape] : shapes)
    EXPECT_EQ(covered[kind], (std::set<int>{3, 10})) << "kind " << kind;
}

// The length of a nullable size and its value, or -1 for the null marker.
std::pair<size_t, long> nullableSize(std::string_view b) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(b.at(i)); };
  if (byte(0) & 0x80) return {1, -1};
  long n = byte(0) & 0x3F;
  size_t i = 1;
  if (byte(0) & 0x40) {
    int shift = 6;
    unsigned char next;
    do {
      next = byte(i++);
      n |= static_cast<long>(next & 0x7F) << shift;
      shift += 7;
    } while (next & 0x80);
  }
  return {i, n};
}

TEST(ReplyFixturesTest, EveryPieceHasTheWidthOfItsWireType) {
  const std::map<std::string, size_t> widths = {{"uuid", 16}, {"bool", 1}, {"i8", 1},
                                                {"u8", 1},    {"u16", 2},  {"i32", 4},
                                                {"i64", 8},   {"date", 8}, {"double", 8}};
  for (const ReplyCase& c : loadReplyCases()) {
    size_t end = 0;
    for (const Piece& p : c.pieces) {
      const std::string where = c.title() + ", " + p.type + " " + p.field;
      EXPECT_EQ(p.offset, end) << where;
      end = p.offset + p.size;
      const std::string_view bytes = std::string_view(c.body).substr(p.offset, p.size);
      // Pieces marked "(cut)" or "(bad)" are wrong on purpose.
      if (p.field.ends_with("(cut)") || p.field.ends_with("(bad)")) continue;
      if (const auto w = widths.find(p.type); w != widths.end()) {
        EXPECT_EQ(p.size, w->second) << where;
        if (p.type == "bool") {
          EXPECT_LE(static_cast<unsigned char>(bytes[0]), 1) << where;
        }
      } else if (p.type == "string") {
        ASSERT_FALSE(bytes.empty()) << where;
        const auto [prefix, n] = nullableSize(bytes);
        EXPECT_EQ(p.size, prefix + (n < 0 ? 0 : static_cast<size_t>(n))) << where;
      } else if (p.type == "count") {
        ASSERT_FALSE(bytes.empty()) << where;
        for (size_t i = 0; i < bytes.size(); ++i)
          EXPECT_EQ((static_cast<unsigned char>(bytes[i]) & 0x80) != 0, i + 1 < bytes.size())
              << where;
      } else {
        ADD_FAILURE() << where << ": unknown wire type";
      }
    }
    EXPECT_EQ(end, c.body.size()) << c.title();
  }
}

TEST(ReplyFixturesTest, ExpectedRecordsCarryTheirSecretsOutsideTheirTexts) {
  int withSecrets = 0;
  for (const ReplyCase& c : loadReplyCases()) {
    const std::vector<std::string> secrets = c.secretTexts();
    withSecrets += !secrets.empty();
    for (const std::string& secret : secrets)
      for (const ExpectedRecord& r : c.records)
        EXPECT_EQ(r.text.find(secret), std::string::npos) << c.title();
  }
  EXPECT_GT(withSecrets, 0);
}

}  // namespace
}  // namespace zarvent::v8::ras::fixtures
