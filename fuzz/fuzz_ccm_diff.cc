// Fuzzes `ccm diff`: two packages from one input, read as the tool reads them (each from the
// library's traced run, the first 1000 commands of each walk kept) and compared, rendered as text
// and JSON without an exception or a crash, with memory linear in the packages' sizes. Properties:
// a package compared with itself is the same and nothing else; two packages that differ in their
// bytes are not; the verdict line is each run's own end code; the alignment of commands keeps
// their order on both sides, names no command twice and never more than the 1000 the library
// reads; the heap in use never exceeds kFixedBytes + kBytesPerByte times the packages' sizes (the
// table of an alignment over every command, 8.5 GB for two packages of 46,000 commands, would
// break it long before).
//
// Input: a flag byte, then the CPLC's 42 bytes when bit 0 is set; then A and B:
// - bits 2 and 4 set: A is a layout of N empty commands (N, 2 bytes: up to 1200, past the 1000 the
//   library reads, or with bit 3 up to 46,000, as many as a package of 92 KB holds) and a 1-byte
//   signature; B is A with the edits below (such layouts take a tenth of a second to a second
//   under the sanitizers, so they come seldom);
// - else A is 3 bytes of length and that many bytes; with bit 1, B is A with the edits below,
//   without it, B is the rest of the input.
// An edit is 4 bytes: what (set, insert, delete, cut), where (2 bytes, scaled to the package) and
// a byte.
#include <sanitizer/allocator_interface.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "fuzz_support.h"
#include "model/package_diff.h"
#include "model/inspect_package.h"
#include "package/cplc_record.h"
#include "package/format.h"
#include "render/diff_report.h"

namespace {

// The heap the diff may hold at most: a fixed part (the tool's tables, the two models' first
// 1000 commands with their problems) and a part for each byte of the packages (the trace's
// events, the models' bytes, the maps of which bytes are read).
// Measured on the seeds: 2.4 MB for two packages of 3000 empty commands (12 KB), 5.6 MB for two
// of 46,000 (184 KB), 0.17 MB for the samples.
constexpr size_t kFixedBytes = size_t{8} * 1024 * 1024;
constexpr size_t kBytesPerByte = 64;

// The heap in use and its peak, counted by the sanitizer's malloc hooks.
size_t inUse = 0;
size_t peak = 0;
bool counting = false;

void onMalloc(const volatile void*, size_t size) {
  if (!counting) return;
  inUse += size;
  peak = std::max(peak, inUse);
}
void onFree(const volatile void* pointer) {
  if (!counting || pointer == nullptr) return;
  const size_t size = __sanitizer_get_allocated_size(const_cast<const void*>(pointer));
  inUse = size <= inUse ? inUse - size : 0;
}

const int kHooks = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);

using trel::fuzz::Bytes;
using trel::fuzz::FuzzInput;

Bytes tlv(uint32_t tag, const Bytes& value) {
  Bytes out;
  if (tag > 0xFF) out.push_back(static_cast<uint8_t>(tag >> 8));
  out.push_back(static_cast<uint8_t>(tag));
  const size_t n = value.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
  } else if (n < 0x10000) {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x83, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                           static_cast<uint8_t>(n)});
  }
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

// N empty commands (01 00 each) in the layout 37 { 3F50 { 3F31 3F36 } } 38, written from the
// format by hand.
Bytes emptyCommands(size_t count) {
  Bytes stream;
  for (size_t i = 0; i < count; ++i) stream.insert(stream.end(), {0x01, 0x00});
  Bytes inner = tlv(0x3F31, {});
  const Bytes scripts = tlv(0x3F36, stream);
  inner.insert(inner.end(), scripts.begin(), scripts.end());
  Bytes package = {0x1F};
  const Bytes outer = tlv(0x37, tlv(0x3F50, inner));
  package.insert(package.end(), outer.begin(), outer.end());
  const Bytes signature = tlv(0x38, {0x00});
  package.insert(package.end(), signature.begin(), signature.end());
  return package;
}

Bytes edited(Bytes package, FuzzInput& input) {
  for (int edit = 0; edit < 16 && input.remaining() >= 4; ++edit) {
    const uint8_t what = input.byte() % 4;
    const size_t where = package.empty() ? 0 : input.u16() % package.size();
    const uint8_t value = input.byte();
    switch (what) {
      case 0:
        if (!package.empty()) package[where] = value;
        break;
      case 1:
        if (package.size() < ccm::kMaxPackageBytes) {
          package.insert(package.begin() + static_cast<std::ptrdiff_t>(where), value);
        }
        break;
      case 2:
        if (!package.empty()) package.erase(package.begin() + static_cast<std::ptrdiff_t>(where));
        break;
      case 3:
        package.resize(where);
        break;
    }
  }
  return package;
}

size_t length3(FuzzInput& input) {
  const size_t high = input.byte();
  return (high << 16 | input.u16()) % (ccm::kMaxPackageBytes + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TREL_FUZZ_REQUIRE(kHooks != 0);
  trel::resetCplcRecordForTesting();
  FuzzInput input(data, size);
  const uint8_t flags = input.byte();
  std::optional<ccm::CplcInput> cplc;
  if ((flags & 1) != 0) {
    const auto bytes = input.take(ccm::kCplcBytes);
    ccm::Bytes cplcBytes(bytes.begin(), bytes.end());
    cplcBytes.resize(ccm::kCplcBytes);
    cplc = ccm::CplcInput{ccm::CplcSource::kBare, cplcBytes};
  }
  Bytes a;
  Bytes b;
  if ((flags & 0x14) == 0x14) {
    a = emptyCommands(input.u16() % ((flags & 8) != 0 ? 46001 : 1201));
    b = edited(a, input);
  } else {
    const auto first = input.take(length3(input));
    a.assign(first.begin(), first.end());
    if ((flags & 2) != 0) {
      b = edited(a, input);
    } else {
      const auto rest = input.take(ccm::kMaxPackageBytes);
      b.assign(rest.begin(), rest.end());
    }
  }
  const std::chrono::year_month_day reference{std::chrono::year(2026), std::chrono::month(12),
                                              std::chrono::day(24)};
  const ccm::InspectLimits limits{ccm::kDiffedCommands};

  inUse = 0;
  peak = 0;
  counting = true;
  const ccm::InspectResult readA = ccm::inspectPackage("a.bin", a, cplc, reference, limits);
  const ccm::InspectResult readB = ccm::inspectPackage("b.bin", b, cplc, reference, limits);
  const ccm::PackageDiff diff = ccm::diffPackages(readA, a, readB, b);
  const std::string text = ccm::renderDiffText(diff);
  const std::string json = ccm::renderDiffJson(diff).dump();
  counting = false;
  TREL_FUZZ_REQUIRE(peak <= kFixedBytes + kBytesPerByte * (a.size() + b.size()));

  TREL_FUZZ_REQUIRE(diff.same() == (a == b));
  TREL_FUZZ_REQUIRE(diff.verdictA.endCode == readA.verdict.endCode);
  TREL_FUZZ_REQUIRE(diff.verdictB.endCode == readB.verdict.endCode);
  TREL_FUZZ_REQUIRE(!text.empty() && !json.empty());
  TREL_FUZZ_REQUIRE(diff.commandsA <= ccm::kDiffedCommands &&
                    diff.commandsB <= ccm::kDiffedCommands);
  // The alignment keeps the order on both sides and names each command once.
  std::optional<uint32_t> lastA;
  std::optional<uint32_t> lastB;
  for (const ccm::CommandChange& change : diff.commands) {
    if (change.a) {
      TREL_FUZZ_REQUIRE(!lastA || change.a->index > *lastA);
      TREL_FUZZ_REQUIRE(change.a->index < diff.commandsA);
      lastA = change.a->index;
    }
    if (change.b) {
      TREL_FUZZ_REQUIRE(!lastB || change.b->index > *lastB);
      TREL_FUZZ_REQUIRE(change.b->index < diff.commandsB);
      lastB = change.b->index;
    }
    TREL_FUZZ_REQUIRE(change.a || change.b);
  }
  // Two packages that differ say where; two that are the same list nothing.
  const bool listed = diff.version || !diff.elements.empty() || diff.accessCount ||
                      !diff.access.empty() || diff.scenario || !diff.commands.empty() ||
                      diff.moreCommands || diff.signature || !diff.unread.empty();
  TREL_FUZZ_REQUIRE(listed == !diff.same());

  // A package compared with itself: the same, and nothing listed.
  const ccm::PackageDiff self = ccm::diffPackages(readA, a, readA, a);
  TREL_FUZZ_REQUIRE(self.same() && !self.verdictChanged() && self.commands.empty());
  trelHostLogClear();
  return 0;
}
