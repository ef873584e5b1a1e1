// Fuzzes the device identity records. The input becomes the CPLC file (UID_PATH) or the device
// data file (DAX_PATH), both pointed at a scratch directory, or a CPLC text to store.
//
// Properties:
// - loadCplcText hands out the file's bytes up to its first zero byte, zero-terminated, exactly
//   when the file holds 1 to 84 bytes and those bytes are modified UTF-8 (checked by a decoder
//   written from the encoding's rules); it writes nothing past the terminator, and nothing at all
//   when it hands out nothing;
// - loadDaxData answers true exactly for a 42-byte file, with its bytes; a shorter file's bytes
//   are all it may write, a longer file's none;
// - the log holds exactly readFile's lines and the readers' own;
// - saveCplcText stores exactly an 84-byte text and refuses every other length with -6, "ERROR :
//   CPLC is empty or wrong!!" and the file left as it was.
//
// Input: flags (which file, absent file, storing), then the file or the text.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "storage/identity.h"
#include "trelagent.h"

namespace {

using trel::fuzz::Bytes;
using trel::fuzz::errorLine;
using trel::fuzz::GuardedBuffer;
using trel::fuzz::LogLine;

constexpr int32_t kCplcTextMaximum = 84;
constexpr int32_t kDaxSize = 42;

trel::fuzz::ScratchDirectory* scratch = nullptr;
std::string* cplcFile = nullptr;
std::string* daxFile = nullptr;

// Modified UTF-8, decoded: every character is one byte 01-7F, two bytes 110xxxxx 10xxxxxx for
// U+0080 to U+07FF and for U+0000 (C0 80), or three bytes 1110xxxx 10xxxxxx 10xxxxxx for U+0800
// to U+FFFF (surrogates included: a supplementary character is two of them). A zero byte, a
// longer form, a missing continuation or a value that a shorter form could hold is not.
bool modelModifiedUtf8(std::span<const uint8_t> bytes) {
  size_t i = 0;
  const auto continuation = [&](size_t k) { return k < bytes.size() && (bytes[k] & 0xC0) == 0x80; };
  while (i < bytes.size()) {
    const uint8_t b = bytes[i];
    if (b >= 0x01 && b <= 0x7F) {
      i += 1;
    } else if ((b & 0xE0) == 0xC0 && continuation(i + 1)) {
      const unsigned value = ((b & 0x1Fu) << 6) | (bytes[i + 1] & 0x3Fu);
      if (value != 0 && value < 0x80) return false;
      i += 2;
    } else if ((b & 0xF0) == 0xE0 && continuation(i + 1) && continuation(i + 2)) {
      const unsigned value =
          ((b & 0x0Fu) << 12) | ((bytes[i + 1] & 0x3Fu) << 6) | (bytes[i + 2] & 0x3Fu);
      if (value < 0x800) return false;
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

// readFile's lines for a file read with `maximum`.
std::vector<LogLine> readLines(const std::optional<Bytes>& file, int32_t maximum) {
  if (!file) return {errorLine("absent file")};
  if (file->size() > static_cast<size_t>(maximum)) {
    return {
        errorLine(trel::fuzz::format("overflow: %d, %d", static_cast<int>(file->size()), maximum))};
  }
  return {};
}

void checkCplcText(const std::optional<Bytes>& file) {
  trelHostLogClear();
  GuardedBuffer text(trel::kCplcTextBufferSize, 'Z');
  const bool ok = trel::loadCplcText(std::span<char, trel::kCplcTextBufferSize>(
      reinterpret_cast<char*>(text.data()), trel::kCplcTextBufferSize));
  TREL_FUZZ_REQUIRE(text.guardsIntact());
  std::vector<LogLine> expectedLog = readLines(file, kCplcTextMaximum);

  if (!file || file->empty()) {
    TREL_FUZZ_REQUIRE(!ok && text.untouchedFrom(0));
  } else if (file->size() > static_cast<size_t>(kCplcTextMaximum)) {
    TREL_FUZZ_REQUIRE(!ok && text.untouchedFrom(0));
    expectedLog.push_back(
        errorLine(trel::fuzz::format("failed to read %d", static_cast<int>(file->size()))));
  } else {
    const auto zero = std::find(file->begin(), file->end(), uint8_t{0});
    const Bytes handed(file->begin(), zero);
    if (modelModifiedUtf8(handed)) {
      TREL_FUZZ_REQUIRE(ok);
      TREL_FUZZ_REQUIRE(std::equal(handed.begin(), handed.end(), text.data()));
      TREL_FUZZ_REQUIRE(text.data()[handed.size()] == 0);
      TREL_FUZZ_REQUIRE(text.untouchedFrom(handed.size() + 1));
    } else {
      TREL_FUZZ_REQUIRE(!ok && text.untouchedFrom(0));
      expectedLog.push_back(errorLine("CPLC file is not modified UTF-8"));
    }
  }
  TREL_FUZZ_REQUIRE(trel::fuzz::capturedLog() == expectedLog);
}

void checkDaxData(const std::optional<Bytes>& file) {
  trelHostLogClear();
  GuardedBuffer data(kDaxSize);
  const bool ok = trel::loadDaxData(std::span<uint8_t, kDaxSize>(data.data(), kDaxSize));
  TREL_FUZZ_REQUIRE(data.guardsIntact());
  std::vector<LogLine> expectedLog = readLines(file, kDaxSize);
  if (!file || file->empty()) {
    TREL_FUZZ_REQUIRE(!ok && data.untouchedFrom(0));
  } else if (file->size() > static_cast<size_t>(kDaxSize)) {
    TREL_FUZZ_REQUIRE(!ok && data.untouchedFrom(0));
    expectedLog.push_back(
        errorLine(trel::fuzz::format("failed to read %d", static_cast<int>(file->size()))));
  } else {
    TREL_FUZZ_REQUIRE(std::equal(file->begin(), file->end(), data.data()));
    TREL_FUZZ_REQUIRE(data.untouchedFrom(file->size()));
    TREL_FUZZ_REQUIRE(ok == (file->size() == static_cast<size_t>(kDaxSize)));
    if (!ok) {
      expectedLog.push_back(
          errorLine(trel::fuzz::format("failed to read %d", static_cast<int>(file->size()))));
    }
  }
  TREL_FUZZ_REQUIRE(trel::fuzz::capturedLog() == expectedLog);
}

void checkStore(std::span<const uint8_t> textBytes) {
  const Bytes before = {'o', 'l', 'd'};
  trel::fuzz::writeWhole(*cplcFile, before);
  const std::vector<char> copy(textBytes.begin(), textBytes.end());
  trelHostLogClear();
  const int32_t result = trel::saveCplcText({copy.data(), copy.size()});
  const std::optional<Bytes> after = trel::fuzz::readWhole(*cplcFile);
  if (textBytes.size() != static_cast<size_t>(kCplcTextMaximum)) {
    TREL_FUZZ_REQUIRE(result == -6);
    TREL_FUZZ_REQUIRE(trel::fuzz::capturedLog() ==
                      std::vector<LogLine>{errorLine("ERROR : CPLC is empty or wrong!!")});
    TREL_FUZZ_REQUIRE(after == before);
    return;
  }
  TREL_FUZZ_REQUIRE(result == 0);
  TREL_FUZZ_REQUIRE(after &&
                    std::equal(after->begin(), after->end(), textBytes.begin(), textBytes.end()));
  checkCplcText(after);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch = new trel::fuzz::ScratchDirectory();
  cplcFile = new std::string(scratch->file("trel_cplc"));
  daxFile = new std::string(scratch->file("dax_data"));
  UID_PATH = cplcFile->data();
  DAX_PATH = daxFile->data();
  std::atexit([] { delete scratch; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  trel::fuzz::FuzzInput input(data, size);
  const uint8_t flags = input.byte();
  const bool dax = (flags & 0x01) != 0;
  const std::string& path = dax ? *daxFile : *cplcFile;

  if ((flags & 0x04) != 0 && !dax) {
    checkStore(input.rest());
    trelHostLogClear();
    return 0;
  }
  std::optional<Bytes> file;
  if ((flags & 0x02) != 0) {
    ::unlink(path.c_str());
  } else {
    const std::span<const uint8_t> bytes = input.rest();
    file = Bytes(bytes.begin(), bytes.end());
    trel::fuzz::writeWhole(path, *file);
  }
  if (dax) {
    checkDaxData(file);
  } else {
    checkCplcText(file);
  }
  trelHostLogClear();
  return 0;
}
