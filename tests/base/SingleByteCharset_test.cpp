/*
 * Checks the byte-to-code-point tables found by encoding name and the decoder that turns bytes
 * into UTF-8 through such a table. The lookup gives an empty optional for a name it refuses, so
 * the tests assert on it before reading the table.
 */
#include "base/SingleByteCharset.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zarvent::base {
namespace {

struct TableCase {
  std::string name;
  unsigned byte;
  // Holds kNoCharacter where the encoding leaves the byte unassigned, as with 0x98 in
  // windows-1251.
  int32_t codePoint;
};

class SingleByteTableTest : public testing::TestWithParam<TableCase> {};

TEST_P(SingleByteTableTest, GivesWhatEachByteStandsFor) {
  const TableCase& c = GetParam();
  std::optional<SingleByteTable> table = singleByteTable(c.name);
  ASSERT_TRUE(table) << c.name;
  EXPECT_EQ((*table)[c.byte], c.codePoint) << c.name << " byte " << c.byte;
  EXPECT_TRUE(extendsAscii(*table)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, SingleByteTableTest,
    testing::Values(TableCase{"windows-1251", 0xC0, 0x0410}, TableCase{"CP1251", 0xFF, 0x044F},
                    TableCase{"windows-1251", 0x88, 0x20AC},
                    TableCase{"windows-1251", 0x98, kNoCharacter},
                    TableCase{"KOI8-R", 0xC1, 0x0430}, TableCase{"koi8-r", 0xB3, 0x0401},
                    TableCase{"ibm866", 0x80, 0x0410}, TableCase{"cp866", 0xF0, 0x0401},
                    TableCase{"ISO-8859-1", 0xE9, 0x00E9}, TableCase{"US-ASCII", 0x41, 0x41},
                    TableCase{"US-ASCII", 0x80, kNoCharacter}));

TEST(SingleByteTableTest, RefusesUnknownAndMultiByteEncodings) {
  EXPECT_FALSE(singleByteTable("no-such-encoding"));
  EXPECT_FALSE(singleByteTable(""));
  EXPECT_FALSE(singleByteTable("UTF-8"));
  EXPECT_FALSE(singleByteTable("UTF-16LE"));
  EXPECT_FALSE(singleByteTable("SHIFT_JIS"));
}

// In this encoding 0xC1 is 'A', so bytes below 0x80 cannot be passed through as ASCII, and
// extendsAscii has to say so.
TEST(SingleByteTableTest, TellsAnEncodingThatMovesAscii) {
  std::optional<SingleByteTable> ebcdic = singleByteTable("IBM037");
  ASSERT_TRUE(ebcdic);
  EXPECT_EQ((*ebcdic)[0xC1], 'A');
  EXPECT_FALSE(extendsAscii(*ebcdic));
  EXPECT_TRUE(extendsAscii(asciiTable()));
}

TEST(SingleByteDecoderTest, DecodesByTheTableAndReplacesBytesOfNoCharacter) {
  SingleByteDecoder cp1251(*singleByteTable("windows-1251"));
  EXPECT_TRUE(cp1251.keepsAscii());
  std::string out = "kept:";
  // Output is appended, so "kept:" must survive. 0xCF becomes U+041F, written as D0 9F; the
  // unassigned 0x98 becomes U+FFFD, written as EF BF BD; 0x88 becomes the three-byte euro sign.
  cp1251.decodeAppend("\xCF\xF0\xE8\x98x\x88", out);
  EXPECT_EQ(out, "kept:\xD0\x9F\xD1\x80\xD0\xB8\xEF\xBF\xBDx\xE2\x82\xAC");

  SingleByteDecoder ascii(asciiTable());
  out.clear();
  // The explicit lengths carry the NUL through: five bytes in, and 1 + 3 + 3 + 1 + 1 = 9 bytes
  // out.
  ascii.decodeAppend(std::string("a\x80\xFF\0z", 5), out);
  EXPECT_EQ(out, std::string("a\xEF\xBF\xBD\xEF\xBF\xBD\0z", 9));

  SingleByteDecoder ebcdic(*singleByteTable("IBM037"));
  EXPECT_FALSE(ebcdic.keepsAscii());
  out.clear();
  ebcdic.decodeAppend("\xC8\x89", out);
  EXPECT_EQ(out, "Hi");
}

}  // namespace
}  // namespace zarvent::base
