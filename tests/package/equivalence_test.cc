// The optimised path against the deliberately plain one (reference_pipeline.h): thousands of
// seeded random and mutated packages, bodies, caller records and script streams go through both,
// and everything observable must be the same: results, the command list, the caller's buffers
// and records byte for byte, and the log lines in order.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "package/command_walk.h"
#include "package/cplc_record.h"
#include "package/package_pipeline.h"
#include "package/request_core.h"
#include "reference_pipeline.h"
#include "support/fake_package_call.h"
#include "support/package_encoder.h"
#include "trel_host/captured_log.h"
#include "trelagent.h"

namespace {

using trel::host::capturedLog;
using trel::host::LogLine;
using trel::testing::Body;
using trel::testing::Bytes;
using trel::testing::CommandLength;
using trel::testing::FakePackageCall;
using trel::testing::LengthForm;

const Bytes kCplc = trel::testing::sequence(42, 0x90);

// Random inputs, shaped like packages so that most get past the parser and some do not.
class Generator {
 public:
  explicit Generator(uint64_t seed) : random_(seed) {}

  uint32_t below(uint32_t bound) {
    return bound == 0 ? 0 : static_cast<uint32_t>(random_() % bound);
  }
  bool chance(uint32_t percent) { return below(100) < percent; }
  Bytes bytes(size_t count) {
    Bytes out(count);
    for (uint8_t& b : out) b = static_cast<uint8_t>(random_());
    return out;
  }

  // A command value's length: mostly short, some long, a few over the walk's limit.
  size_t valueLength() {
    const uint32_t kind = below(100);
    if (kind < 55) return below(21);
    if (kind < 85) return below(256);
    if (kind < 97) return 256 + below(250);
    return 500 + below(20);
  }

  Bytes command() {
    const size_t length = valueLength();
    const Bytes value = bytes(length);
    std::vector<CommandLength> forms = {CommandLength::kMinimal, CommandLength::k82,
                                        CommandLength::k83};
    if (length <= 0x7F) forms.push_back(CommandLength::kShort);
    if (length <= 0xFF) forms.push_back(CommandLength::k81);
    if (length == 0x80 || (length >= 0x84 && length <= 0xFF)) forms.push_back(CommandLength::kSelf);
    return trel::testing::command(value, forms[below(static_cast<uint32_t>(forms.size()))],
                                  static_cast<uint8_t>(below(256)),
                                  static_cast<uint8_t>(below(256)));
  }

  // A stream of `commands` commands; one of about a thousand has short values only, so that its
  // count, not a long value, decides.
  Bytes stream(size_t commands) {
    Bytes out;
    for (size_t i = 0; i < commands; ++i) {
      trel::testing::append(out,
                            commands >= 995 ? trel::testing::command(bytes(below(12))) : command());
    }
    if (chance(10))
      trel::testing::append(out, bytes(1 + below(4)));  // a cut-off element at the end
    return out;
  }

  size_t commandCount() {
    const uint32_t kind = below(100);
    if (kind < 5) return 0;
    if (kind < 85) return 1 + below(12);
    if (kind < 97) return 13 + below(200);
    return 995 + below(10);  // around the list's 1000 entries
  }

  Bytes accessValue() {
    std::vector<Bytes> cplcs;
    const uint32_t entries = below(4);
    for (uint32_t i = 0; i < entries; ++i) {
      Bytes other = kCplc;
      other[below(42)] ^= static_cast<uint8_t>(1 + below(255));
      cplcs.push_back(other);
    }
    if (chance(60)) cplcs.insert(cplcs.begin() + below(entries + 1), kCplc);
    Bytes value = trel::testing::accessControl(cplcs);
    if (chance(15)) value[below(static_cast<uint32_t>(value.size()))] ^= 0xFF;
    if (chance(10)) value.resize(below(static_cast<uint32_t>(value.size()) + 1));
    return value;
  }

  Body body(bool large) {
    Body body;
    body.header = bytes(below(40));
    body.scripts = large ? largeStream() : stream(commandCount());
    if (chance(60)) body.access = chance(10) ? Bytes{} : accessValue();
    if (chance(50)) {
      const Bytes known[] = {{0x0F}, {0x03}, {0x01}, {0x00, 0x0F}, {}, bytes(1 + below(6))};
      body.scenario = known[below(6)];
    }
    const uint32_t signature = below(100);
    body.signature = bytes(signature < 5 ? 0 : signature < 10 ? 65 + below(5) : 1 + below(64));
    if (chance(10)) body.innerTrailer = bytes(below(8));
    if (chance(10)) body.trailer = bytes(below(8));
    if (chance(10)) {
      body.declaredScriptsLength = chance(50)
                                       ? body.scripts.size() + 1 + below(300)
                                       : below(static_cast<uint32_t>(body.scripts.size()) + 1);
    }
    const LengthForm forms[] = {LengthForm::kMinimal, LengthForm::k83};
    if (!large && chance(10)) body.form = forms[below(2)];
    return body;
  }

  // Commands of up to 505 bytes filling a body near the largest that is processed.
  Bytes largeStream() {
    Bytes out;
    const size_t target = 91000 + below(1500);
    while (out.size() + 509 < target) {
      trel::testing::append(out, trel::testing::command(bytes(505), CommandLength::k82));
    }
    const size_t rest = target - out.size();  // 1 to 509
    trel::testing::append(
        out, trel::testing::command(bytes(rest > 4 ? rest - 4 : 0), CommandLength::k82));
    return out;
  }

  Bytes package() {
    const bool large = chance(2);
    const uint8_t version = chance(95) ? trel::testing::kLccmV31 : static_cast<uint8_t>(below(256));
    Bytes out = trel::testing::encodePackage(body(large), version);
    if (large && chance(50)) {  // a body of exactly 92150 to 92160 bytes: around the limit
      const size_t total = 92151 + below(11);
      out.resize(total, 0x5A);
    }
    mutate(out);
    return out;
  }

  void mutate(Bytes& bytes) {
    if (bytes.empty()) return;
    const uint32_t kind = below(100);
    const auto size = static_cast<uint32_t>(bytes.size());
    if (kind < 15) {
      for (uint32_t i = 0, n = 1 + below(4); i < n; ++i) bytes[below(size)] ^= 1 << below(8);
    } else if (kind < 22) {
      bytes[below(size)] = static_cast<uint8_t>(below(256));
    } else if (kind < 28) {
      bytes.resize(1 + below(size));
    } else if (kind < 33) {
      trel::testing::append(bytes, this->bytes(1 + below(16)));
    }
  }

 private:
  std::mt19937_64 random_;
};

// The CPLC record both runs start from.
void setRecord(uint32_t kind) {
  switch (kind % 4) {
    case 0:
      trel::replaceCplcRecord(kCplc, 42);
      break;
    case 1:
      trel::replaceCplcRecord(trel::testing::sequence(42, 0x11), 42);
      break;
    case 2:
      trel::replaceCplcRecord({}, 0);
      break;
    default:
      nativeCPLC = nullptr;
      nativeCPLCLen = 0;
      break;
  }
}

struct Outcome {
  int32_t result;
  std::vector<LogLine> log;
};

template <typename Run>
Outcome observe(Run run) {
  trelHostLogClear();
  const int32_t result = run();
  return {result, capturedLog()};
}

// One call's caller: the arrays and failures of the case, the same for both runs.
struct CallSetup {
  std::optional<Bytes> package;
  bool unavailable = false;
  bool listFails = false;
  int storeFailsAt = -1;

  FakePackageCall make() const {
    FakePackageCall call(package);
    call.packageUnavailable = unavailable;
    call.listFails = listFails;
    call.storeFailsAt = storeFailsAt;
    return call;
  }
};

TEST(EquivalenceTest, WholeCallsOnRandomAndMutatedPackages) {
  Generator generate(0x7E1A6E47);
  for (int round = 0; round < 4000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    CallSetup setup;
    setup.package = generate.package();
    auto packageLength = static_cast<int32_t>(setup.package->size());
    const uint32_t lengthKind = generate.below(100);
    if (lengthKind < 5)
      packageLength = generate.below(static_cast<uint32_t>(packageLength) + 1);
    else if (lengthKind < 8)
      packageLength += 1 + static_cast<int32_t>(generate.below(8));
    else if (lengthKind < 9)
      packageLength = -static_cast<int32_t>(generate.below(3));
    else if (lengthKind < 10)
      packageLength = 92160 + static_cast<int32_t>(generate.below(3));
    if (generate.chance(2)) setup.package.reset();
    setup.unavailable = generate.chance(2);
    setup.listFails = generate.chance(1);
    if (generate.chance(5)) setup.storeFailsAt = static_cast<int>(generate.below(12));
    const uint32_t record = generate.below(4);

    setRecord(record);
    FakePackageCall plainCall = setup.make();
    const Outcome plain =
        observe([&] { return trel::reference::processPackage(plainCall, packageLength); });
    setRecord(record);
    FakePackageCall fastCall = setup.make();
    const int32_t cplcLength = -static_cast<int32_t>(generate.below(2));  // no CPLC given
    const Outcome fast =
        observe([&] { return trel::processPackage(fastCall, packageLength, cplcLength); });

    ASSERT_EQ(fast.result, plain.result);
    ASSERT_EQ(fast.log, plain.log);
    ASSERT_EQ(fastCall.list, plainCall.list);
  }
}

TEST(EquivalenceTest, HandleCcmLeavesTheCallersBodyAsThePlainCoreDoes) {
  Generator generate(0x5EED0002);
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Bytes package = generate.package();
    const uint32_t version = package[0];
    // The body, then bytes of the caller's that must stay as they are.
    Bytes buffer(package.begin() + 1, package.end());
    auto length = static_cast<int32_t>(buffer.size());
    trel::testing::append(buffer, generate.bytes(24));
    const uint32_t kind = generate.below(100);
    if (kind < 5)
      length = generate.below(static_cast<uint32_t>(length) + 1);
    else if (kind < 7)
      length = -static_cast<int32_t>(generate.below(2));
    const bool nullBody = generate.chance(1);
    const bool nullLength = generate.chance(1);
    setRecord(generate.below(4));

    Bytes plainBuffer = buffer;
    int32_t plainLength = length;
    const Outcome plain = observe([&] {
      return trel::reference::handleCcm(version, nullBody ? nullptr : plainBuffer.data(),
                                        nullLength ? nullptr : &plainLength);
    });
    Bytes fastBuffer = buffer;
    int32_t fastLength = length;
    const Outcome fast = observe([&] {
      return _handleCCM(version, nullBody ? nullptr : fastBuffer.data(),
                        nullLength ? nullptr : &fastLength);
    });

    ASSERT_EQ(fast.result, plain.result);
    ASSERT_EQ(fast.log, plain.log);
    ASSERT_EQ(fastLength, plainLength);
    ASSERT_EQ(fastBuffer, plainBuffer);
  }
}

TEST(EquivalenceTest, ProcessingStepWritesTheCallersRecordsAsThePlainStepDoes) {
  Generator generate(0x5EED0003);
  auto request = std::make_unique<CCMRequest>();
  auto plainResponse = std::make_unique<CCMResponse>();
  auto fastResponse = std::make_unique<CCMResponse>();
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Bytes package = generate.package();
    // A caller's request: its data area holds the body and, past it, whatever the caller left.
    const Bytes garbage = generate.bytes(sizeof request->data);
    std::memcpy(request->data, garbage.data(), sizeof request->data);
    if (generate.chance(50)) std::memset(request->data, 0, sizeof request->data);
    const size_t body = std::min(package.size() - 1, sizeof request->data);
    std::memcpy(request->data, package.data() + 1, body);
    request->version = package[0];
    request->length = static_cast<uint32_t>(body);
    if (generate.chance(5)) request->length = generate.below(100000);
    uint32_t requestSize = request->length + 8;
    if (generate.chance(5)) requestSize = generate.below(requestSize + 1);
    if (generate.chance(3)) requestSize = 92160 + generate.below(4);
    // A caller's response, not cleared: what the step does not write must stay.
    const Bytes before = generate.bytes(sizeof(CCMResponse));
    std::memcpy(plainResponse.get(), before.data(), before.size());
    std::memcpy(fastResponse.get(), before.data(), before.size());
    setRecord(generate.below(4));

    const Outcome plain = observe([&] {
      trel::reference::processRequest(request.get(), requestSize, plainResponse.get());
      return 0;
    });
    const Outcome fast = observe([&] {
      handleCCMDataPart1(request.get(), requestSize, fastResponse.get());
      return 0;
    });

    ASSERT_EQ(fast.log, plain.log);
    ASSERT_EQ(std::memcmp(fastResponse.get(), plainResponse.get(), sizeof(CCMResponse)), 0);
  }
}

class Texts : public trel::CommandVisitor {
 public:
  explicit Texts(int stopAt) : stopAt_(stopAt) {}
  bool command(uint32_t index, const char* text, size_t length) override {
    texts.emplace_back(text);
    lengths.push_back(length);
    return static_cast<int>(index) != stopAt_;
  }
  std::vector<std::string> texts;
  std::vector<size_t> lengths;

 private:
  int stopAt_;
};

bool operator==(const trel::WalkResult& a, const trel::WalkResult& b) {
  return a.status == b.status && a.index == b.index && a.valueLength == b.valueLength &&
         a.count == b.count;
}

TEST(EquivalenceTest, WalksOfRandomRegionsHandOverTheSameTexts) {
  Generator generate(0x5EED0004);
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Bytes region = generate.stream(generate.commandCount());
    generate.mutate(region);
    if (generate.chance(30)) trel::testing::append(region, generate.bytes(generate.below(40)));
    auto streamLength = static_cast<uint32_t>(region.size());
    if (generate.chance(30)) streamLength = generate.below(streamLength + 10);
    const int stopAt = generate.chance(5) ? static_cast<int>(generate.below(10)) : -1;

    Texts plain(stopAt);
    const trel::WalkResult plainResult = trel::reference::walk(region, streamLength, plain);
    Texts fast(stopAt);
    const trel::WalkResult fastResult = trel::walkStream(region, streamLength, fast);
    ASSERT_TRUE(fastResult == plainResult);
    ASSERT_EQ(fast.texts, plain.texts);
    ASSERT_EQ(fast.lengths, plain.lengths);
  }
}

TEST(EquivalenceTest, NextApduOffsetDecodesAsTheFormatSays) {
  Generator generate(0x5EED0005);
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The stream is followed by enough zeros for any value it can claim here (at most 65535
    // bytes: no 83 form claims more in these streams).
    Bytes stream = generate.stream(1 + generate.below(4));
    const auto streamLength = static_cast<int32_t>(stream.size());
    stream.resize(stream.size() + 70000, 0);
    const auto offset = static_cast<int32_t>(generate.below(static_cast<uint32_t>(streamLength)));
    if (stream[offset + 1] == 0x83) stream[offset + 2] = 0;  // keep the claim below 65536

    const trel::reference::Element element =
        trel::reference::decode(trel::ZeroExtended(stream), static_cast<uint64_t>(offset));
    std::vector<uint8_t> value(70000, 0xEE);
    int32_t valueLength = -7;
    const int32_t result =
        nextApduOffset(stream.data(), offset, streamLength, value.data(), &valueLength);
    ASSERT_EQ(result, static_cast<int32_t>(element.size) - 2);
    ASSERT_EQ(valueLength, static_cast<int32_t>(element.valueLength));
    ASSERT_EQ(
        Bytes(value.begin(), value.begin() + valueLength),
        Bytes(stream.begin() + static_cast<std::ptrdiff_t>(element.valueStart),
              stream.begin() + static_cast<std::ptrdiff_t>(element.valueStart) + valueLength));
    ASSERT_EQ(value[static_cast<size_t>(valueLength)], 0xEE) << "written past the value";
  }
}

}  // namespace
