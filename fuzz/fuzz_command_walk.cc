// Fuzzes the command walk and the two exported stream functions against a small model of the
// script stream's rules: the length forms (00-7F, 81-83, and 80 / 84-FF that are themselves the
// length with one skipped byte), the 505-byte value limit, the 1000-command limit, and the zeros
// that every byte past the region reads as.
//
// Properties:
// - walkStream hands over exactly the model's texts, in order, or refuses the whole stream
//   (nothing handed over) where the model says a value is too long or there are too many
//   commands; every text is upper-case hex of even length at most 1010, at most 1000 of them; a
//   visitor that refuses a text stops the walk there.
// - nextApduOffset answers the model's element size less 2 and value, and writes nothing past
//   the value; when it refuses (-1) it writes nothing at all.
// - bytes2charArray writes the text and its NUL and nothing else; for no bytes, nothing at all.
// Each buffer is exactly as large as the case gives it, on the heap.
//
// Input: flags, a length adjustment, the index at which the visitor refuses, an offset for
// nextApduOffset, a length for bytes2charArray, then the region.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "package/command_walk.h"
#include "trelagent.h"

namespace {

using trel::fuzz::Bytes;
using trel::fuzz::GuardedBuffer;

constexpr uint32_t kLongestValue = 505;
constexpr uint32_t kMostCommands = 1000;
constexpr size_t kLongestText = 2 * kLongestValue;

struct ModelElement {
  uint64_t valueStart;
  uint64_t valueLength;
  uint64_t size;
};

// The element whose tag byte is at `offset`, every byte past `bytes` read as zero.
ModelElement decode(std::span<const uint8_t> bytes, uint64_t offset) {
  const auto at = [&](uint64_t p) -> uint64_t { return p < bytes.size() ? bytes[p] : 0; };
  const uint64_t first = at(offset + 1);
  if (first <= 0x7F) return {offset + 2, first, first + 2};
  if (first == 0x81) return {offset + 3, at(offset + 2), at(offset + 2) + 3};
  if (first == 0x82) {
    const uint64_t length = (at(offset + 2) << 8) | at(offset + 3);
    return {offset + 4, length, length + 4};
  }
  if (first == 0x83) {
    const uint64_t length = (at(offset + 2) << 16) | (at(offset + 3) << 8) | at(offset + 4);
    return {offset + 5, length, length + 5};
  }
  return {offset + 3, first, first + 3};  // 80 and 84-FF: the byte after L is skipped
}

Bytes valueOf(std::span<const uint8_t> bytes, const ModelElement& element) {
  Bytes value(element.valueLength, 0);
  for (uint64_t i = 0; i < element.valueLength; ++i) {
    const uint64_t p = element.valueStart + i;
    if (p < bytes.size()) value[i] = bytes[p];
  }
  return value;
}

// What the walk must do with a stream of `streamLength` bytes whose first ones lie in `region`
// (the rest, and everything past the region, reads as zero).
struct ModelWalk {
  trel::WalkStatus status = trel::WalkStatus::kDone;
  uint32_t index = 0;
  uint64_t valueLength = 0;
  uint64_t count = 0;
  std::vector<std::string> texts;
};

ModelWalk modelWalk(std::span<const uint8_t> region, uint64_t streamLength) {
  const uint64_t end = streamLength;
  std::vector<ModelElement> elements;
  for (uint64_t offset = 0; offset < end;) {
    elements.push_back(decode(region, offset));
    offset += elements.back().size;
  }
  ModelWalk walk;
  // The first value too long for the walk's buffers refuses the stream; past the list's last
  // entry only the count matters.
  for (size_t i = 0; i < elements.size() && i < kMostCommands; ++i) {
    if (elements[i].valueLength > kLongestValue) {
      walk.status = trel::WalkStatus::kValueTooLong;
      walk.index = static_cast<uint32_t>(i);
      walk.valueLength = elements[i].valueLength;
      return walk;
    }
  }
  if (elements.size() > kMostCommands) {
    walk.status = trel::WalkStatus::kTooManyCommands;
    walk.count = elements.size();
    return walk;
  }
  for (const ModelElement& element : elements) {
    walk.texts.push_back(trel::fuzz::hexText(valueOf(region, element)));
  }
  walk.count = elements.size();
  return walk;
}

class RecordingVisitor : public trel::CommandVisitor {
 public:
  explicit RecordingVisitor(std::optional<uint32_t> refuseAt) : refuseAt_(refuseAt) {}
  bool command(uint32_t index, const char* text, size_t length) override {
    TREL_FUZZ_REQUIRE(index == texts_.size());
    TREL_FUZZ_REQUIRE(index < kMostCommands);
    TREL_FUZZ_REQUIRE(std::strlen(text) == length);
    TREL_FUZZ_REQUIRE(length % 2 == 0 && length <= kLongestText);
    TREL_FUZZ_REQUIRE(trel::fuzz::isUpperHex({text, length}));
    texts_.emplace_back(text, length);
    return !(refuseAt_ && index == *refuseAt_);
  }
  const std::vector<std::string>& texts() const { return texts_; }

 private:
  std::optional<uint32_t> refuseAt_;
  std::vector<std::string> texts_;
};

void checkWalk(std::span<const uint8_t> region, uint32_t streamLength,
               std::optional<uint32_t> refuseAt) {
  const ModelWalk expected = modelWalk(region, streamLength);
  RecordingVisitor visitor(refuseAt);
  const trel::WalkResult walk = trel::walkStream(region, streamLength, visitor);

  if (expected.status != trel::WalkStatus::kDone) {
    TREL_FUZZ_REQUIRE(walk.status == expected.status);
    TREL_FUZZ_REQUIRE(visitor.texts().empty());  // never half a script
    if (expected.status == trel::WalkStatus::kValueTooLong) {
      TREL_FUZZ_REQUIRE(walk.index == expected.index && walk.valueLength == expected.valueLength);
    } else {
      TREL_FUZZ_REQUIRE(walk.count == expected.count);
    }
    return;
  }
  if (refuseAt && *refuseAt < expected.texts.size()) {
    TREL_FUZZ_REQUIRE(walk.status == trel::WalkStatus::kStopped);
    TREL_FUZZ_REQUIRE(walk.index == *refuseAt && walk.count == *refuseAt);
    const std::vector<std::string> handed(expected.texts.begin(),
                                          expected.texts.begin() + *refuseAt + 1);
    TREL_FUZZ_REQUIRE(visitor.texts() == handed);
    return;
  }
  TREL_FUZZ_REQUIRE(walk.status == trel::WalkStatus::kDone);
  TREL_FUZZ_REQUIRE(walk.count == expected.count);
  TREL_FUZZ_REQUIRE(visitor.texts() == expected.texts);
}

// The caller of nextApduOffset vouches for every byte it reads: the stream is given as the region
// followed by zeros up to the element's end (cases past kLargestVouched are left out for pace).
constexpr uint64_t kLargestVouched = 1 << 13;

void checkNextApduOffset(std::span<const uint8_t> region, int32_t offset, int32_t streamLength) {
  const bool refused = offset < 0 || offset >= streamLength;
  ModelElement element{0, 0, 0};
  uint64_t extent = region.size();
  if (!refused) {
    element = decode(region, static_cast<uint64_t>(offset));
    extent = std::max<uint64_t>(
        {extent, element.valueStart + element.valueLength, static_cast<uint64_t>(offset) + 5});
    if (extent > kLargestVouched) return;
  }
  auto stream = std::make_unique<uint8_t[]>(std::max<uint64_t>(extent, 1));
  std::memset(stream.get(), 0, std::max<uint64_t>(extent, 1));
  std::memcpy(stream.get(), region.data(), region.size());

  GuardedBuffer value(refused ? 0 : element.valueLength);
  int32_t valueLength = -12345;
  const int32_t result =
      nextApduOffset(stream.get(), offset, streamLength, value.data(), &valueLength);
  TREL_FUZZ_REQUIRE(value.guardsIntact());
  if (refused) {
    TREL_FUZZ_REQUIRE(result == -1 && valueLength == -12345);
    return;
  }
  TREL_FUZZ_REQUIRE(static_cast<uint64_t>(result) == element.size - 2);
  TREL_FUZZ_REQUIRE(static_cast<uint64_t>(valueLength) == element.valueLength);
  const Bytes expected = valueOf(region, element);
  TREL_FUZZ_REQUIRE(std::equal(expected.begin(), expected.end(), value.data()));

  // The null checks: nothing is read or written.
  TREL_FUZZ_REQUIRE(nextApduOffset(nullptr, offset, streamLength, value.data(), &valueLength) ==
                    -1);
  TREL_FUZZ_REQUIRE(nextApduOffset(stream.get(), offset, streamLength, nullptr, &valueLength) ==
                    -1);
}

void checkBytes2charArray(std::span<const uint8_t> region, int32_t length) {
  const size_t count =
      length < 1 ? 0 : std::min<size_t>(static_cast<size_t>(length), region.size());
  const int32_t given = length < 1 ? length : static_cast<int32_t>(count);
  auto bytes = std::make_unique<uint8_t[]>(std::max<size_t>(count, 1));
  std::memcpy(bytes.get(), region.data(), count);
  GuardedBuffer out(given < 1 ? 0 : 2 * count + 1, 'Z');
  bytes2charArray(bytes.get(), given, reinterpret_cast<char*>(out.data()));
  TREL_FUZZ_REQUIRE(out.guardsIntact());
  if (given < 1) return;  // nothing at all, not even the NUL (the guards would show it)
  const std::string expected = trel::fuzz::hexText({bytes.get(), count});
  TREL_FUZZ_REQUIRE(std::memcmp(out.data(), expected.data(), expected.size()) == 0);
  TREL_FUZZ_REQUIRE(out.data()[expected.size()] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  trel::fuzz::FuzzInput input(data, size);
  const uint8_t flags = input.byte();
  const uint8_t adjust = input.byte();
  const uint8_t refuse = input.byte();
  const int8_t apduOffset = static_cast<int8_t>(input.byte());
  const int8_t textLength = static_cast<int8_t>(input.byte());
  const std::span<const uint8_t> rest = input.rest();
  auto region = std::make_unique<uint8_t[]>(std::max<size_t>(rest.size(), 1));
  std::memcpy(region.get(), rest.data(), rest.size());
  const std::span<const uint8_t> bytes(region.get(), rest.size());

  // The stream's length: the region's, shorter, longer (it goes on with zeros), or the longest
  // the request core hands over, a body's.
  const auto regionLength = static_cast<uint32_t>(bytes.size());
  uint32_t streamLength = regionLength;
  switch (flags & 0x03) {
    case 1:
      streamLength = regionLength - std::min<uint32_t>(adjust, regionLength);
      break;
    case 2:
      streamLength = regionLength + adjust;
      break;
    case 3:
      streamLength = std::max(regionLength, trel::kMaxBodyLength);
      break;
  }
  const std::optional<uint32_t> refuseAt =
      (flags & 0x04) != 0 ? std::optional<uint32_t>(refuse) : std::nullopt;
  checkWalk(bytes, streamLength, refuseAt);

  const int32_t apduStreamLength =
      (flags & 0x08) != 0 ? adjust : static_cast<int32_t>(regionLength);
  checkNextApduOffset(bytes, apduOffset, apduStreamLength);
  checkBytes2charArray(bytes, textLength);
  return 0;
}
