// Fuzzes device access control: enforceDeviceAccessControl on an element that has exactly its
// length in bytes, and checkDeviceAccess on an element inside a larger buffer, against a CPLC
// record that a C caller installed itself (nativeCPLC pointing at storage of its own, any
// nativeCPLCLen) or no record at all.
//
// The record's CPLC is its first nativeCPLCLen bytes (at most 42), then zeros; a record without
// storage or with a length below 1 holds none ("failed to get cplc"). The storage is exactly as
// large as what may be taken (one byte when nothing may), so a read past it is seen.
//
// Properties: the result and every log line equal a model of the list's rules; the element, the
// bytes around it and the record's storage are unchanged; the record itself is unchanged; and
// nothing is read outside the element's bytes, the buffer or the storage (each exactly as large
// as the case gives it, on the heap).
//
// Input: flags, nativeCPLCLen, 42 CPLC bytes, then for an embedded element its offset and a
// declared length, then the element (or the buffer) bytes.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "package/access_control.h"
#include "trelagent.h"

namespace {

using trel::fuzz::Bytes;
using trel::fuzz::errorLine;
using trel::fuzz::LogLine;

// The smallest caller storage the target installs: a record's storage may be as short as the
// bytes it holds.
constexpr size_t kShortestCallerStorage = 1;

constexpr size_t kCplc = 42;
constexpr uint64_t kEntry = 46;

// How many bytes of the record the working copy may take: nativeCPLCLen, at most 42, none for a
// length below 1.
size_t recordBytesTaken(int32_t length) {
  return length < 1 ? 0 : std::min<size_t>(static_cast<size_t>(length), kCplc);
}

// The model: the rules of the access list, from the format.
struct Expected {
  int32_t result;
  std::vector<LogLine> log;
};

Expected model(const uint8_t* buffer, size_t bufferSize, uint64_t offset, uint32_t length,
               const std::array<uint8_t, kCplc>* workingCopy) {
  const auto at = [&](uint64_t position) -> uint8_t {
    return position < bufferSize ? buffer[position] : 0;
  };
  Expected expected{-119, {}};
  if (workingCopy == nullptr) {
    expected.log.push_back(errorLine("failed to get cplc"));
    return expected;
  }
  const unsigned count = at(offset + 2);
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t start = 3 + kEntry * i;
    if (start + 2 > length) return expected;
    if (at(offset + start + 2) != 0x00) {
      expected.log.push_back(
          errorLine(trel::fuzz::format("Wrong device info: %d", at(offset + start + 2))));
      expected.result = -101;
      return expected;
    }
    if (at(offset + start + 3) != 0x2A) {
      expected.log.push_back(
          errorLine(trel::fuzz::format("Wrong cplc info: %d", at(offset + start + 3))));
      expected.result = -101;
      return expected;
    }
    if (start + kEntry > length) {
      expected.log.push_back(errorLine("invalid scripts. device access control error"));
      expected.result = -101;
      return expected;
    }
    bool same = true;
    for (size_t k = 0; k < kCplc; ++k)
      same = same && at(offset + start + 4 + k) == (*workingCopy)[k];
    if (same) {
      expected.result = 0;
      return expected;
    }
    expected.log.push_back(errorLine("try with nex cplc"));
  }
  return expected;
}

int32_t recordLength(uint8_t selector) {
  if (selector == 0x7F) return std::numeric_limits<int32_t>::max();
  if (selector == 0x80) return std::numeric_limits<int32_t>::min();
  return static_cast<int8_t>(selector);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  trel::fuzz::FuzzInput input(data, size);
  const uint8_t flags = input.byte();
  const bool withRecord = (flags & 0x03) != 0;  // one case in four has no storage
  const bool embedded = (flags & 0x04) != 0;
  const int32_t length = recordLength(input.byte());
  const std::span<const uint8_t> cplcBytes = input.take(kCplc);

  // The caller's storage: exactly as many bytes as the working copy may take (at least one), the
  // CPLC at its start; a byte past what may be taken (the one byte of a record whose length is
  // below 1) comes from the input too and must play no part.
  const size_t taken = recordBytesTaken(length);
  const size_t storageSize = std::max(taken, kShortestCallerStorage);
  std::unique_ptr<uint8_t[]> storage;
  std::array<uint8_t, kCplc> workingCopy{};
  if (withRecord) {
    storage = std::make_unique<uint8_t[]>(storageSize);
    std::memset(storage.get(), 0, storageSize);
    std::memcpy(storage.get(), cplcBytes.data(), std::min(storageSize, cplcBytes.size()));
    std::memcpy(workingCopy.data(), storage.get(), taken);
  }
  const Bytes storageBefore(storage.get(), storage.get() + (withRecord ? storageSize : 0));
  nativeCPLC = storage.get();
  nativeCPLCLen = length;

  uint64_t offset = 0;
  uint32_t elementLength = 0;
  if (embedded) {
    offset = input.byte();
    elementLength = input.u16();
  }
  const std::span<const uint8_t> rest = input.rest();
  // Exactly the bytes of the case on the heap; an empty one still has an address.
  auto buffer = std::make_unique<uint8_t[]>(std::max<size_t>(rest.size(), 1));
  std::memcpy(buffer.get(), rest.data(), rest.size());
  const Bytes bufferBefore(rest.begin(), rest.end());

  trelHostLogClear();
  int32_t result = 0;
  Expected expected;
  // A record without storage, or whose length is below 1, holds no CPLC.
  const std::array<uint8_t, kCplc>* copy = withRecord && length >= 1 ? &workingCopy : nullptr;
  if (embedded) {
    result = trel::checkDeviceAccess(trel::ZeroExtended(buffer.get(), rest.size()), offset,
                                     elementLength);
    expected = model(buffer.get(), rest.size(), offset, elementLength, copy);
  } else {
    // The exported entry: the element is the whole buffer; nothing past it may be read.
    const auto exact = static_cast<uint32_t>(rest.size());
    result = enforceDeviceAccessControl(buffer.get(), exact);
    expected = model(buffer.get(), rest.size(), 0, exact, copy);
  }

  TREL_FUZZ_REQUIRE(result == expected.result);
  TREL_FUZZ_REQUIRE(trel::fuzz::capturedLog() == expected.log);
  TREL_FUZZ_REQUIRE(std::equal(bufferBefore.begin(), bufferBefore.end(), buffer.get()));
  TREL_FUZZ_REQUIRE(std::equal(storageBefore.begin(), storageBefore.end(), storage.get()));
  TREL_FUZZ_REQUIRE(nativeCPLC == storage.get() && nativeCPLCLen == length);

  nativeCPLC = nullptr;
  nativeCPLCLen = 0;
  trelHostLogClear();
  return 0;
}
