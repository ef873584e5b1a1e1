// Device access control: the first matching entry decides, a malformed entry before it ends the
// search, short lists end without a message, and what is compared is the record's first
// nativeCPLCLen bytes (at most 42) followed by zeros, whoever made the record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "package/cplc_record.h"
#include "support/caller_cplc_record.h"
#include "support/package_encoder.h"
#include "trel_host/captured_log.h"
#include "trelagent.h"

namespace {

using ::testing::ElementsAreArray;
using trel::host::capturedLog;
using trel::host::error;
using trel::host::LogLine;
using trel::testing::accessControl;
using trel::testing::accessEntry;
using trel::testing::accessList;
using trel::testing::Bytes;
using trel::testing::cat;
using trel::testing::fromHex;
using trel::testing::repeat;
using trel::testing::sequence;

const Bytes kDevice = sequence(42, 0xC0);  // the device's CPLC in the record
const LogLine kTryNext = error("try with nex cplc");

Bytes withLastByte(Bytes cplc, uint8_t last) {
  cplc.at(41) = last;
  return cplc;
}

class AccessControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(trel::replaceCplcRecord(kDevice, 42));
    trelHostLogClear();
  }
};

struct Case {
  const char* why;
  Bytes element;
  uint32_t length;  // given to the function; the element's size when -1
  int32_t result;
  std::vector<LogLine> log;
};

void run(const Case& c) {
  trelHostLogClear();
  EXPECT_EQ(enforceDeviceAccessControl(c.element.data(), c.length), c.result) << c.why;
  EXPECT_THAT(capturedLog(), ElementsAreArray(c.log)) << c.why;
}

uint32_t sizeOf(const Bytes& bytes) { return static_cast<uint32_t>(bytes.size()); }

TEST_F(AccessControlTest, TheFirstMatchingEntryDecides) {
  const Bytes other = withLastByte(kDevice, 0x00);
  const Bytes one = accessControl({kDevice});
  const Bytes notListed = accessControl({other});
  const Bytes secondMatches = accessControl({other, kDevice});
  const Bytes thenMalformed = accessList({accessEntry(kDevice), accessEntry(other, 0x01)});
  const Case cases[] = {
      {"one matching entry in 49 bytes", one, 49, 0, {}},
      {"the CPLC differs in its last byte", notListed, 49, -119, {kTryNext}},
      {"the second of two entries matches (95 bytes)", secondMatches, 95, 0, {kTryNext}},
      {"a matching entry, then a malformed one that is never examined", thenMalformed, 95, 0, {}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(sizeOf(c.element), c.length) << c.why;
    run(c);
  }
}

TEST_F(AccessControlTest, ShortListsEndWithoutAMessage) {
  const Bytes other = withLastByte(kDevice, 0x00);
  const Case cases[] = {
      {"count 0, though a matching entry follows",
       accessList({accessEntry(kDevice)}, 0),
       49,
       -119,
       {}},
      {"count 2 in 49 bytes: the second entry's checked bytes lie past the end",
       accessList({accessEntry(other)}, 2),
       49,
       -119,
       {kTryNext}},
      {"3 bytes, count 1", fromHex("00 00 01"), 3, -119, {}},
      {"4 bytes, count 1", fromHex("00 00 01 00"), 4, -119, {}},
      {"4 bytes, count 0", fromHex("00 00 00 00"), 4, -119, {}},
  };
  for (const Case& c : cases) run(c);
}

TEST_F(AccessControlTest, MalformedEntriesAreRefused) {
  const Bytes other = withLastByte(kDevice, 0x00);
  const Case cases[] = {
      {"device info 01",
       accessList({accessEntry(kDevice, 0x01)}),
       49,
       -101,
       {error("Wrong device info: 1")}},
      {"device info FF prints as 255",
       accessList({accessEntry(kDevice, 0xFF)}),
       49,
       -101,
       {error("Wrong device info: 255")}},
      {"CPLC info 2B",
       accessList({accessEntry(kDevice, 0x00, 0x2B)}),
       49,
       -101,
       {error("Wrong cplc info: 43")}},
      {"an entry one byte short of the element's end",
       accessControl({kDevice}),
       48,
       -101,
       {error("invalid scripts. device access control error")}},
      {"a malformed entry before a matching one",
       accessList({accessEntry(other), accessEntry(other, 0x00, 0x00), accessEntry(kDevice)}),
       141,
       -101,
       {kTryNext, error("Wrong cplc info: 0")}},
  };
  for (const Case& c : cases) run(c);
}

TEST_F(AccessControlTest, TwoHundredFiftyFiveEntries) {
  std::vector<Bytes> cplcs(254, withLastByte(kDevice, 0x01));
  cplcs.push_back(kDevice);
  const Bytes element = accessControl(cplcs);
  ASSERT_EQ(element.size(), 11733u);  // 3 + 46 * 255
  run({"the match in the last entry", element, 11733, 0, std::vector<LogLine>(254, kTryNext)});
}

TEST_F(AccessControlTest, BytesPastTheGivenLengthReadAsZero) {
  // Length 5 leaves the checked bytes of entry 0 (at 5 and 6) just past the element. The
  // caller's buffer goes on with 01 2A; a direct call must read 00 00 there instead, which passes
  // the device info check and fails the CPLC info check.
  const Bytes buffer = fromHex("00 00 01 00 00 01 2A");
  run({"checked bytes past the length", buffer, 5, -101, {error("Wrong cplc info: 0")}});
  // The same bytes inside the length are read as they are.
  run({"the same bytes inside", buffer, 7, -101, {error("Wrong device info: 1")}});
}

// The first `count` bytes of `cplc`, then zeros up to 42.
Bytes keptThenZeros(const Bytes& cplc, size_t count) {
  return cat({Bytes(cplc.begin(), cplc.begin() + static_cast<std::ptrdiff_t>(count)),
              repeat(42 - count, 0x00)});
}

TEST_F(AccessControlTest, TheRecordsFirstLengthBytesAreComparedAtMost42) {
  // The library's own record always holds 42 bytes; nativeCPLCLen is the length its giver stated,
  // and only that many of them (at most 42) are the device's CPLC.
  struct LengthCase {
    int32_t length;
    size_t compared;
  };
  for (const LengthCase c :
       {LengthCase{1, 1}, LengthCase{10, 10}, LengthCase{41, 41}, LengthCase{42, 42},
        LengthCase{43, 42}, LengthCase{50, 42}, LengthCase{1000, 42}}) {
    SCOPED_TRACE(c.length);
    ASSERT_TRUE(trel::replaceCplcRecord(kDevice, c.length));
    const Bytes compared = keptThenZeros(kDevice, c.compared);
    run({"the compared bytes", accessControl({compared}), 49, 0, {}});
    if (c.compared < 42) {
      run({"the whole 42 bytes", accessControl({kDevice}), 49, -119, {kTryNext}});
    } else {
      run({"42 bytes equal in the first 10 only",
           accessControl({keptThenZeros(kDevice, 10)}),
           49,
           -119,
           {kTryNext}});
    }
  }
}

TEST_F(AccessControlTest, ACallersShortRecordIsNeverReadPastItsLength) {
  // A C caller's own storage of exactly nativeCPLCLen bytes: reading 42 of them would run past it
  // (AddressSanitizer: heap-buffer-overflow). Its bytes, then zeros, are what is compared.
  for (const size_t size : {size_t{1}, size_t{8}, size_t{41}}) {
    SCOPED_TRACE(size);
    const Bytes stored(kDevice.begin(), kDevice.begin() + static_cast<std::ptrdiff_t>(size));
    const trel::testing::CallerCplcRecord record(stored, static_cast<int32_t>(size));
    run({"the caller's bytes and zeros", accessControl({keptThenZeros(kDevice, size)}), 49, 0, {}});
    run({"the device's 42 bytes", accessControl({kDevice}), 49, -119, {kTryNext}});
  }
  // A caller's longer storage: its first 42 bytes.
  const trel::testing::CallerCplcRecord longer(cat({kDevice, repeat(8, 0xEE)}), 50);
  run({"the first 42 of 50", accessControl({kDevice}), 49, 0, {}});
}

TEST_F(AccessControlTest, ARecordOfNoLengthIsNoCplc) {
  // A record that states no length holds no CPLC: 42 zeros must not stand in for one.
  for (const int32_t length : {0, -1, INT32_MIN}) {
    SCOPED_TRACE(length);
    const trel::testing::CallerCplcRecord record(kDevice, length);
    run({"an entry of 42 zeros",
         accessControl({repeat(42, 0x00)}),
         49,
         -119,
         {error("failed to get cplc")}});
  }
}

TEST_F(AccessControlTest, NoRecordIsRefusedBeforeTheElementIsRead) {
  trel::resetCplcRecordForTesting(42);  // a length of 42, but no storage
  run({"no record storage, a malformed element",
       accessList({accessEntry(kDevice, 0x01)}),
       49,
       -119,
       {error("failed to get cplc")}});
}

TEST_F(AccessControlTest, ANullElementReadsAsEmpty) {
  EXPECT_EQ(enforceDeviceAccessControl(nullptr, 49), -119);
  EXPECT_TRUE(capturedLog().empty());
}

}  // namespace
