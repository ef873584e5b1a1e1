// The metadata parser: the seven elements at their places, optional elements recognised only at
// theirs, the signature limits, and the three small functions around the record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/package_test_support.h"
#include "support/package_encoder.h"
#include "trel_host/captured_log.h"
#include "trelagent.h"

namespace {

using ::testing::ElementsAreArray;
using trel::host::capturedLog;
using trel::host::error;
using trel::host::info;
using trel::host::LogLine;
using trel::testing::Body;
using trel::testing::Bytes;
using trel::testing::cat;
using trel::testing::encodeBody;
using trel::testing::fromHex;
using trel::testing::notEnoughLine;
using trel::testing::optionalLine;
using trel::testing::repeat;
using trel::testing::sequence;
using trel::testing::wrongTagLine;

constexpr uint8_t kUntouchedByte = 0xEE;
constexpr BERTLVParseResult kUntouched = {0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE};

// Indices into CCMMetaStruct.entry.
constexpr int kOuter = 0, kContainer = 1, kHeader = 2, kScripts = 3, kAccess = 4, kScenario = 5,
              kSignature = 6;

const LogLine kStart = trel::testing::kParseStart;
const LogLine kV31 = trel::testing::kParseV31;
const LogLine kOk = trel::testing::kParseOk;
const LogLine kOverflow = error("signatureTLV overflow");

LogLine wrongData(const char* tag) { return error(std::string("Wrong data: ") + tag); }

struct Case {
  const char* why;
  Bytes body;
  uint32_t capacity;
  int32_t result;
  std::vector<std::pair<int, BERTLVParseResult>> filled;  // every other entry stays untouched
  uint32_t capacityOut;
  Bytes signature;  // the first bytes of the signature buffer; the rest stays untouched
  std::vector<LogLine> log;
  int dataLen = -1;  // the body's size unless set
};

void run(const Case& c) {
  trelHostLogClear();
  CCMMetaStruct meta;
  std::memset(&meta, kUntouchedByte, sizeof meta);
  uint8_t signature[100];
  std::memset(signature, kUntouchedByte, sizeof signature);
  uint32_t capacity = c.capacity;
  const uint32_t dataLen = c.dataLen < 0 ? static_cast<uint32_t>(c.body.size()) : c.dataLen;

  EXPECT_EQ(parseMetadataFromBin(31, c.body.data(), dataLen, &meta, &capacity, signature), c.result)
      << c.why;

  BERTLVParseResult expected[7] = {kUntouched, kUntouched, kUntouched, kUntouched,
                                   kUntouched, kUntouched, kUntouched};
  for (const auto& [index, record] : c.filled) expected[index] = record;
  for (int i = 0; i < 7; ++i) EXPECT_EQ(meta.entry[i], expected[i]) << c.why << ", entry " << i;
  EXPECT_EQ(capacity, c.capacityOut) << c.why;
  for (size_t i = 0; i < sizeof signature; ++i) {
    const uint8_t want = i < c.signature.size() ? c.signature[i] : kUntouchedByte;
    ASSERT_EQ(signature[i], want) << c.why << ", signature byte " << i;
  }
  EXPECT_THAT(capturedLog(), ElementsAreArray(c.log)) << c.why;
}

// The smallest complete body, written out by hand.
const Bytes kSmallBody = fromHex("37 0B 3F 50 08 3F 31 00 3F 36 02 AA BB 38 01 5A");

TEST(MetadataParserTest, SmallestBodyFillsFiveEntriesAndCopiesTheSignature) {
  run({"37 0B 3F50 08 {3F31 00, 3F36 02 AA BB} 38 01 5A",
       kSmallBody,
       64,
       0,
       {{kOuter, {0x37, 11, 2}},
        {kContainer, {0x3F50, 8, 5}},
        {kHeader, {0x3F31, 0, 8}},
        {kScripts, {0x3F36, 2, 11}},
        {kSignature, {0x38, 1, 15}}},
       1,
       {0x5A},
       {kStart, kV31, wrongTagLine("3F40", "3801"), optionalLine("3F40"),
        wrongTagLine("3F51", "3801"), optionalLine("3F51"), kOk}});
}

TEST(MetadataParserTest, OptionalElementsAreSeenOnlyAtTheirPlace) {
  const Case cases[] = {
      {"3F40 and 3F51 both present, long forms",
       encodeBody(Body()
                      .withHeader({0x01})
                      .withScripts({0xA0})
                      .withAccess({0x02, 0x03})
                      .withScenario({0x0F})
                      .withForm(trel::testing::LengthForm::k81)),
       // 37 81 19 | 3F50 81 15 | 3F31 81 01 01 | 3F36 81 01 A0 | 3F40 81 02 02 03 |
       // 3F51 81 01 0F | 38 81 01 5A
       64,
       0,
       {{kOuter, {0x37, 25, 3}},
        {kContainer, {0x3F50, 21, 7}},
        {kHeader, {0x3F31, 1, 11}},
        {kScripts, {0x3F36, 1, 16}},
        {kAccess, {0x3F40, 2, 21}},
        {kScenario, {0x3F51, 1, 27}},
        {kSignature, {0x38, 1, 31}}},
       1,
       {0x5A},
       {kStart, kV31, kOk}},
      {"3F51 before 3F40: 3F40 is absent, the later 3F40 ignored",
       fromHex("37 10 3F 50 0D 3F 31 00 3F 36 00 3F 51 01 03 3F 40 00 38 01 5A"),
       64,
       0,
       {{kOuter, {0x37, 16, 2}},
        {kContainer, {0x3F50, 13, 5}},
        {kHeader, {0x3F31, 0, 8}},
        {kScripts, {0x3F36, 0, 11}},
        {kScenario, {0x3F51, 1, 14}},
        {kSignature, {0x38, 1, 20}}},
       1,
       {0x5A},
       {kStart, kV31, wrongTagLine("3F40", "3F51"), optionalLine("3F40"), kOk}},
      {"bytes inside 37 after 3F50, and bytes after 38, are ignored",
       fromHex("37 0D 3F 50 08 3F 31 00 3F 36 02 AA BB 99 99 38 01 5A 99"),
       64,
       0,
       {{kOuter, {0x37, 13, 2}},
        {kContainer, {0x3F50, 8, 5}},
        {kHeader, {0x3F31, 0, 8}},
        {kScripts, {0x3F36, 2, 11}},
        {kSignature, {0x38, 1, 17}}},
       1,
       {0x5A},
       {kStart, kV31, wrongTagLine("3F40", "9999"), optionalLine("3F40"),
        wrongTagLine("3F51", "9999"), optionalLine("3F51"), kOk}},
  };
  for (const Case& c : cases) run(c);
}

TEST(MetadataParserTest, StructureFailures) {
  const Case cases[] = {
      {"a body that starts with 30",
       fromHex("30 0B 3F 50"),
       64,
       -1,
       {},
       64,
       {},
       {kStart, kV31, wrongTagLine("0037", "0030"), wrongData("0037")}},
      {"3F40 right after 3F31: the required 3F36 is missing",
       fromHex("37 09 3F 50 06 3F 31 00 3F 40 00 38 01 5A"),
       64,
       -1,
       {{kOuter, {0x37, 9, 2}}, {kContainer, {0x3F50, 6, 5}}, {kHeader, {0x3F31, 0, 8}}},
       64,
       {},
       {kStart, kV31, wrongTagLine("3F36", "3F40"), wrongData("3F36")}},
      {"38 one byte after the end of 37",
       fromHex("37 0B 3F 50 08 3F 31 00 3F 36 02 AA BB 00 38 01 5A"),
       64,
       -1,
       {{kOuter, {0x37, 11, 2}},
        {kContainer, {0x3F50, 8, 5}},
        {kHeader, {0x3F31, 0, 8}},
        {kScripts, {0x3F36, 2, 11}}},
       64,
       {},
       {kStart, kV31, wrongTagLine("3F40", "0038"), optionalLine("3F40"),
        wrongTagLine("3F51", "0038"), optionalLine("3F51"), wrongTagLine("0038", "0000"),
        wrongData("0038")}},
      {"37 with the length byte 84: 3F50 is looked for at 1",
       fromHex("37 84 3F 50 00"),
       64,
       -1,
       {{kOuter, {0x37, 0, 1}}},
       64,
       {},
       {kStart, kV31, wrongTagLine("3F50", "843F"), wrongData("3F50")}},
      {"dataLen 0",
       kSmallBody,
       64,
       -1,
       {},
       64,
       {},
       {kStart, kV31, error("ERROR : WRONG BERTLV data. data is NULL or empty : 0"),
        wrongData("0037")},
       0},
  };
  for (const Case& c : cases) run(c);
}

TEST(MetadataParserTest, SignatureLimits) {
  // A body with an empty 3F31 and 3F36 and a signature in the short form:
  // 37 09 | 3F50 06 | 3F31 00 | 3F36 00 | 38 L ..., so 38 stands at 11 and its value at 13.
  const auto entries = [](uint32_t sigLength) {
    return std::vector<std::pair<int, BERTLVParseResult>>{{kOuter, {0x37, 9, 2}},
                                                          {kContainer, {0x3F50, 6, 5}},
                                                          {kHeader, {0x3F31, 0, 8}},
                                                          {kScripts, {0x3F36, 0, 11}},
                                                          {kSignature, {0x38, sigLength, 13}}};
  };
  // The optional elements are looked for at 11, where the reader finds 38 and the length byte.
  const auto logWith = [](const char* tagRead, const LogLine& last) {
    return std::vector<LogLine>{kStart,
                                kV31,
                                wrongTagLine("3F40", tagRead),
                                optionalLine("3F40"),
                                wrongTagLine("3F51", tagRead),
                                optionalLine("3F51"),
                                last};
  };
  const Body base;
  const Bytes sig64 = sequence(64, 1);
  const Case cases[] = {
      {"64 bytes with capacity 64: accepted", encodeBody(base.withSignature(sig64)), 64, 0,
       entries(64), 64, sig64, logWith("3840", kOk)},
      {"65 bytes with capacity 64: refused, capacity stays 64",
       encodeBody(base.withSignature(sequence(65, 1))),
       64,
       -1,
       entries(65),
       64,
       {},
       logWith("3841", kOverflow)},
      {"70 bytes with capacity 100: refused, capacity now 70",
       encodeBody(base.withSignature(sequence(70, 1))),
       100,
       -1,
       entries(70),
       70,
       {},
       logWith("3846", kOverflow)},
      {"3 bytes in the 81 form with capacity 2: refused, capacity stays 2",
       // 37 81 0C | 3F50 81 08 | 3F31 81 00 | 3F36 81 00 | 38 81 03 01 02 03
       encodeBody(base.withSignature(sequence(3, 1)).withForm(trel::testing::LengthForm::k81)),
       2,
       -1,
       {{kOuter, {0x37, 12, 3}},
        {kContainer, {0x3F50, 8, 7}},
        {kHeader, {0x3F31, 0, 11}},
        {kScripts, {0x3F36, 0, 15}},
        {kSignature, {0x38, 3, 18}}},
       2,
       {},
       {kStart, kV31, wrongTagLine("3F40", "3881"), optionalLine("3F40"),
        wrongTagLine("3F51", "3881"), optionalLine("3F51"), kOverflow}},
  };
  for (const Case& c : cases) run(c);

  // An empty signature is accepted here and nothing is copied.
  run({"empty signature",
       fromHex("37 09 3F 50 06 3F 31 00 3F 36 00 38 00"),
       64,
       0,
       {{kOuter, {0x37, 9, 2}},
        {kContainer, {0x3F50, 6, 5}},
        {kHeader, {0x3F31, 0, 8}},
        {kScripts, {0x3F36, 0, 11}},
        {kSignature, {0x38, 0, 13}}},
       0,
       {},
       {kStart, kV31, wrongTagLine("3F40", "3800"), optionalLine("3F40"),
        wrongTagLine("3F51", "3800"), optionalLine("3F51"), kOk}});
}

TEST(MetadataParserTest, SignatureBytesPastDataLenReadAsZero) {
  // The signature declares 4 bytes; dataLen ends after two of them, and the caller's buffer goes
  // on with FF FF, which must not be copied.
  run({"signature cut by dataLen",
       fromHex("37 0B 3F 50 08 3F 31 00 3F 36 02 AA BB 38 04 5A 5B FF FF"),
       64,
       0,
       {{kOuter, {0x37, 11, 2}},
        {kContainer, {0x3F50, 8, 5}},
        {kHeader, {0x3F31, 0, 8}},
        {kScripts, {0x3F36, 2, 11}},
        {kSignature, {0x38, 4, 15}}},
       4,
       {0x5A, 0x5B, 0x00, 0x00},
       {kStart, kV31, wrongTagLine("3F40", "3804"), optionalLine("3F40"),
        wrongTagLine("3F51", "3804"), optionalLine("3F51"), kOk},
       17});
}

TEST(MetadataParserTest, WrongVersionReadsAndWritesNothing) {
  trelHostLogClear();
  CCMMetaStruct meta;
  std::memset(&meta, kUntouchedByte, sizeof meta);
  uint8_t signature[64];
  std::memset(signature, kUntouchedByte, sizeof signature);
  uint32_t capacity = 64;
  EXPECT_EQ(
      parseMetadataFromBin(30, kSmallBody.data(), kSmallBody.size(), &meta, &capacity, signature),
      -1);
  for (const BERTLVParseResult& entry : meta.entry) EXPECT_EQ(entry, kUntouched);
  EXPECT_EQ(capacity, 64u);
  EXPECT_EQ(signature[0], kUntouchedByte);
  EXPECT_THAT(capturedLog(),
              ElementsAreArray({info("Parsing start 30"), error("Wrong CCM version")}));
}

TEST(MetadataParserTest, RecordFunctions) {
  CCMMetaStruct meta;
  std::memset(&meta, kUntouchedByte, sizeof meta);

  trelHostLogClear();
  initCCMMetaStruct(30, &meta);
  for (const BERTLVParseResult& entry : meta.entry) EXPECT_EQ(entry, kUntouched);
  releaseCCMMetaStruct(32, &meta);
  printParseResult(0, &meta);
  EXPECT_THAT(capturedLog(),
              ElementsAreArray({error("Wrong CCM version"), error("Wrong CCM version"),
                                error("Wrong CCM version")}));

  trelHostLogClear();
  initCCMMetaStruct(31, &meta);
  for (const BERTLVParseResult& entry : meta.entry) EXPECT_EQ(entry, (BERTLVParseResult{0, 0, 0}));
  releaseCCMMetaStruct(31, &meta);
  printParseResult(31, &meta);
  EXPECT_TRUE(capturedLog().empty());
}

}  // namespace
