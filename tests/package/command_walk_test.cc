// Command list rendering: the hex text of a value, nextApduOffset's decoding of one element, and
// the bounded walk over a whole script stream.
#include "package/command_walk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "package/hex_text.h"
#include "support/package_encoder.h"
#include "trelagent.h"

namespace {

using trel::testing::Bytes;
using trel::testing::cat;
using trel::testing::command;
using trel::testing::CommandLength;
using trel::testing::commandStream;
using trel::testing::LengthForm;
using trel::testing::sequence;
using trel::testing::tlvDeclared;

// The reference text, made the slow way with the C library's "%02X", one byte at a time.
std::string printfHex(const Bytes& bytes) {
  std::string text;
  char digits[3];
  for (uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", b);
    text += digits;
  }
  return text;
}

// ---- Hex text -------------------------------------------------------------------------------

TEST(HexTextTest, EveryByteValueIsWhatPrintfGives) {
  Bytes all(256);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);
  std::string out(2 * all.size() + 1, '?');
  bytes2charArray(all.data(), static_cast<int32_t>(all.size()), out.data());
  EXPECT_EQ(out.substr(0, 512), printfHex(all));
  EXPECT_EQ(out[512], '\0');
}

TEST(HexTextTest, WritesTheDigitsAndOneNulAndNothingAfter) {
  const Bytes bytes{0x00, 0xFF, 0x5A};
  std::string out(10, '#');
  bytes2charArray(bytes.data(), 3, out.data());
  EXPECT_EQ(out, std::string("00FF5A\0###", 10));
}

TEST(HexTextTest, NothingToRenderLeavesTheOutputUntouched) {
  const Bytes bytes{0xAB};
  struct Case {
    const uint8_t* bytes;
    int32_t length;
    bool out;
    const char* why;
  };
  const Case cases[] = {
      {bytes.data(), 0, true, "length 0 writes not even a NUL"},
      {bytes.data(), -1, true, "a negative length"},
      {bytes.data(), INT32_MIN, true, "the most negative length"},
      {nullptr, 1, true, "no bytes"},
      {bytes.data(), 1, false, "no output"},
  };
  for (const Case& c : cases) {
    std::string out(4, '#');
    bytes2charArray(c.bytes, c.length, c.out ? out.data() : nullptr);
    EXPECT_EQ(out, "####") << c.why;
  }
}

TEST(HexTextTest, WriteHexTextOfAnEmptySpanIsTheEmptyText) {
  char out[2] = {'#', '#'};
  EXPECT_EQ(trel::writeHexText({}, out), 0u);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(out[1], '#');
}

// ---- nextApduOffset -------------------------------------------------------------------------

struct DecodeCase {
  const char* why;
  Bytes stream;
  int32_t offset;
  int32_t result;     // element size - 2
  size_t valueStart;  // position of the value in the stream
  int32_t valueLength;
};

TEST(NextApduOffsetTest, DecodesEveryLengthForm) {
  const Bytes filler = sequence(300, 0x40);
  const auto withValue = [&](Bytes header, size_t valueLength) {
    return cat({header, Bytes(filler.begin(), filler.begin() + valueLength)});
  };
  const DecodeCase cases[] = {
      {"short form: value at +2", {0x01, 0x02, 0xA0, 0x1F}, 0, 2, 2, 2},
      {"short form 00: empty value", {0x01, 0x00, 0x77}, 0, 0, 2, 0},
      {"short form 7F", withValue({0x01, 0x7F}, 127), 0, 127, 2, 127},
      {"80 is 128, one byte skipped", cat({Bytes(10, 0xEE), withValue({0x6A, 0x80, 0x99}, 128)}),
       10, 129, 13, 128},
      {"81 05", withValue({0x01, 0x81, 0x05}, 5), 0, 6, 3, 5},
      {"81 00: empty value", {0x01, 0x81, 0x00}, 0, 1, 3, 0},
      {"82 01 00", withValue({0x01, 0x82, 0x01, 0x00}, 256), 0, 258, 4, 256},
      {"83 00 01 00", withValue({0x01, 0x83, 0x00, 0x01, 0x00}, 256), 0, 259, 5, 256},
      {"84 is itself the length", withValue({0x01, 0x84, 0x00}, 132), 0, 133, 3, 132},
      {"90 is 144 bytes, next element at +147", withValue({0x01, 0x90, 0x00}, 144), 0, 145, 3, 144},
      {"FF is 255", withValue({0x01, 0xFF, 0x00}, 255), 0, 256, 3, 255},
      {"the tag is never read", {0xFF, 0x01, 0x3C}, 0, 1, 2, 1},
  };
  for (const DecodeCase& c : cases) {
    Bytes value(c.stream.size() + 1, 0xCD);
    int32_t valueLength = -7;
    EXPECT_EQ(nextApduOffset(c.stream.data(), c.offset, static_cast<int32_t>(c.stream.size()),
                             value.data(), &valueLength),
              c.result)
        << c.why;
    ASSERT_EQ(valueLength, c.valueLength) << c.why;
    const Bytes expected(c.stream.begin() + static_cast<ptrdiff_t>(c.valueStart),
                         c.stream.begin() + static_cast<ptrdiff_t>(c.valueStart + c.valueLength));
    EXPECT_EQ(Bytes(value.begin(), value.begin() + valueLength), expected) << c.why;
    EXPECT_EQ(value[static_cast<size_t>(valueLength)], 0xCD) << c.why << ": wrote past the value";
  }
}

TEST(NextApduOffsetTest, ReadsTheValueAsFarAsItReachesPastTheStreamLength) {
  // The caller vouches for the bytes: only the offset is held against the stream length.
  const Bytes buffer{0x01, 0x03, 0xAA, 0xBB, 0xCC};
  Bytes value(3, 0);
  int32_t valueLength = 0;
  EXPECT_EQ(nextApduOffset(buffer.data(), 0, 1, value.data(), &valueLength), 3);
  EXPECT_EQ(valueLength, 3);
  EXPECT_EQ(value, (Bytes{0xAA, 0xBB, 0xCC}));
}

TEST(NextApduOffsetTest, RefusesWithoutWritingAnything) {
  const Bytes stream{0x01, 0x01, 0x55, 0x02, 0x00};
  uint8_t value[4] = {9, 9, 9, 9};
  struct Case {
    const uint8_t* stream;
    int32_t offset;
    int32_t length;
    uint8_t* value;
    const char* why;
  };
  const Case cases[] = {
      {stream.data(), 5, 5, value, "offset equal to the stream length"},
      {stream.data(), 6, 5, value, "offset past the stream length"},
      {stream.data(), -1, 5, value, "negative offset"},
      {stream.data(), 0, 0, value, "empty stream"},
      {stream.data(), 0, -3, value, "negative stream length"},
      {nullptr, 0, 5, value, "no stream"},
      {stream.data(), 0, 5, nullptr, "no value buffer"},
  };
  for (const Case& c : cases) {
    int32_t valueLength = 1234;
    EXPECT_EQ(nextApduOffset(c.stream, c.offset, c.length, c.value, &valueLength), -1) << c.why;
    EXPECT_EQ(valueLength, 1234) << c.why;
    EXPECT_EQ(Bytes(value, value + 4), (Bytes{9, 9, 9, 9})) << c.why;
  }
}

// ---- The walk -------------------------------------------------------------------------------

class Recorder : public trel::CommandVisitor {
 public:
  explicit Recorder(int stopAt = -1) : stopAt_(stopAt) {}
  bool command(uint32_t index, const char* text, size_t length) override {
    EXPECT_EQ(index, texts.size()) << "commands must come in order";
    EXPECT_EQ(std::string(text).size(), length) << "length must match the NUL";
    texts.emplace_back(text);
    return static_cast<int>(index) != stopAt_;
  }
  std::vector<std::string> texts;

 private:
  int stopAt_;
};

// Walks the whole of `stream`, the region holding nothing after it.
trel::WalkResult walkWhole(const Bytes& stream, Recorder& recorder) {
  return trel::walkStream(stream, static_cast<uint32_t>(stream.size()), recorder);
}

struct WalkCase {
  const char* why;
  Bytes region;  // exactly the bytes the walk may read; nothing lies after them
  uint32_t streamLength;
  std::vector<std::string> texts;
};

TEST(CommandWalkTest, YieldsEveryCommandInStreamOrder) {
  const Bytes long128 = sequence(128, 0x11);
  const WalkCase cases[] = {
      {"one element", {0x01, 0x02, 0xA0, 0x1F}, 4, {"A01F"}},
      {"an empty first command, the next one two bytes on",
       {0x01, 0x00, 0x02, 0x01, 0x7E},
       5,
       {"", "7E"}},
      {"an empty command after a full one", {0x01, 0x01, 0xAB, 0x02, 0x00}, 5, {"AB", ""}},
      {"a lone tag at the end is one more, empty command", {0x01, 0x01, 0xAB, 0x5C}, 4, {"AB", ""}},
      {"two elements and one further byte",
       {0x01, 0x01, 0x10, 0x02, 0x02, 0x20, 0x21, 0x03},
       8,
       {"10", "2021", ""}},
      {"an 80 element is followed by the next one 131 bytes on",
       cat({command(long128, CommandLength::kSelf), {0x02, 0x01, 0xC3}}),
       134,
       {printfHex(long128), "C3"}},
      {"a value claiming more than the stream has takes the region's zeros",
       {0x01, 0x04, 0xAA, 0xBB, 0x00, 0x00, 0x00},
       4,
       {"AABB0000"}},
      {"a value running past the region reads zeros, never past it",
       {0x01, 0x04, 0xAA, 0xBB},
       4,
       {"AABB0000"}},
      {"a length field cut off by the region reads zeros", {0x01, 0x82, 0x00}, 3, {""}},
      {"81 whose length byte lies past the region", {0x01, 0x81}, 2, {""}},
      {"a stream running past the region goes on with zeros: an empty command every two bytes",
       {0x01, 0x01, 0x42},
       7,
       {"42", "", ""}},
      {"the stream ends where its length says, zeros after it are not commands",
       {0x01, 0x01, 0x42, 0x00, 0x00, 0x00, 0x00},
       3,
       {"42"}},
  };
  for (const WalkCase& c : cases) {
    Recorder recorder;
    const trel::WalkResult result = trel::walkStream(c.region, c.streamLength, recorder);
    EXPECT_EQ(result.status, trel::WalkStatus::kDone) << c.why;
    EXPECT_EQ(result.count, c.texts.size()) << c.why;
    EXPECT_EQ(recorder.texts, c.texts) << c.why;
  }
}

TEST(CommandWalkTest, ValueLengthLimitIs505Bytes) {
  const Bytes value505 = sequence(505, 0x11);
  Recorder recorder;
  const Bytes stream = command(value505, CommandLength::k82);
  const trel::WalkResult result = walkWhole(stream, recorder);
  EXPECT_EQ(result.status, trel::WalkStatus::kDone);
  ASSERT_EQ(recorder.texts.size(), 1u);
  EXPECT_EQ(recorder.texts[0].size(), 1010u);
  EXPECT_EQ(recorder.texts[0], printfHex(value505));
}

TEST(CommandWalkTest, RefusesALongValueBeforeHandingOverAnything) {
  const Bytes ok = {0x01, 0x01, 0x99};
  struct Case {
    const char* why;
    Bytes stream;
    uint32_t index;
    uint32_t valueLength;
  };
  const Case cases[] = {
      {"506 bytes in 82 form, third command",
       cat({ok, ok, command(sequence(506), CommandLength::k82)}), 2, 506},
      {"a first command of 16777215 bytes in 83 form, past the region",
       {0x01, 0x83, 0xFF, 0xFF, 0xFF},
       0,
       16777215},
      {"the first too long command decides",
       cat({ok, tlvDeclared(0x01, 512, {}, LengthForm::k82),
            tlvDeclared(0x01, 768, {}, LengthForm::k82)}),
       1, 512},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    const trel::WalkResult result = walkWhole(c.stream, recorder);
    EXPECT_EQ(result.status, trel::WalkStatus::kValueTooLong) << c.why;
    EXPECT_EQ(result.index, c.index) << c.why;
    EXPECT_EQ(result.valueLength, c.valueLength) << c.why;
    EXPECT_TRUE(recorder.texts.empty()) << c.why;
  }
}

// `count` one-byte commands 01 01 xx, the value byte counting up from 0.
Bytes commands(size_t count) {
  std::vector<Bytes> values;
  for (size_t i = 0; i < count; ++i) values.push_back({static_cast<uint8_t>(i)});
  return commandStream(values);
}

TEST(CommandWalkTest, ExactlyAThousandCommandsPass) {
  const Bytes stream = commands(1000);
  Recorder recorder;
  const trel::WalkResult result = walkWhole(stream, recorder);
  EXPECT_EQ(result.status, trel::WalkStatus::kDone);
  EXPECT_EQ(result.count, 1000u);
  ASSERT_EQ(recorder.texts.size(), 1000u);
  EXPECT_EQ(recorder.texts[0], "00");
  EXPECT_EQ(recorder.texts[255], "FF");
  EXPECT_EQ(recorder.texts[999], "E7");  // 999 = 0x3E7
}

TEST(CommandWalkTest, MoreThanAThousandCommandsAreRefusedWithTheirCount) {
  struct Case {
    const char* why;
    Bytes stream;
    uint32_t count;
  };
  const Case cases[] = {
      {"1001 commands", commands(1001), 1001},
      {"a trailing lone tag makes the 1001st", cat({commands(1000), {0x01}}), 1001},
      {"a too long value past the 1000th is counted, not measured",
       cat({commands(1000), command(sequence(512), CommandLength::k82), commands(4)}), 1005},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    const trel::WalkResult result = walkWhole(c.stream, recorder);
    EXPECT_EQ(result.status, trel::WalkStatus::kTooManyCommands) << c.why;
    EXPECT_EQ(result.count, c.count) << c.why;
    EXPECT_TRUE(recorder.texts.empty()) << c.why;
  }
}

TEST(CommandWalkTest, AVisitorThatFailsStopsTheWalk) {
  const Bytes stream = commands(5);
  Recorder recorder(/*stopAt=*/1);
  const trel::WalkResult result = walkWhole(stream, recorder);
  EXPECT_EQ(result.status, trel::WalkStatus::kStopped);
  EXPECT_EQ(result.index, 1u);
  EXPECT_EQ(recorder.texts, (std::vector<std::string>{"00", "01"}));
}

}  // namespace
