// Shared by the fuzz targets: taking the input apart piece by piece, checking the properties that
// must always hold, guarded buffers that show a write outside what a function may write, and a
// scratch directory for the file parsers.
//
// The models in the targets are written from the package and file formats alone; they share no
// code with the library (what a target checks must not be what the library computes).
#ifndef TREL_FUZZ_FUZZ_SUPPORT_H_
#define TREL_FUZZ_FUZZ_SUPPORT_H_

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trel_host/captured_log.h"

namespace trel::fuzz {

using Bytes = std::vector<uint8_t>;

// A broken property aborts: libFuzzer reports it as a crash and keeps the input.
[[noreturn]] inline void propertyBroken(const char* property, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, property);
  std::abort();
}

#define TREL_FUZZ_REQUIRE(condition) \
  ((condition) ? (void)0 : ::trel::fuzz::propertyBroken(#condition, __FILE__, __LINE__))

// FuzzInput hands out the input front to back; past the end it answers zeros and empty spans, so
// every input, however short, is a case.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t remaining() const { return size_ - used_; }
  uint8_t byte() { return used_ < size_ ? data_[used_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>((byte() << 8) | byte()); }
  // take answers the next `count` bytes, or fewer when the input ends first.
  std::span<const uint8_t> take(size_t count) {
    const size_t n = std::min(count, remaining());
    const std::span<const uint8_t> part(data_ + used_, n);
    used_ += n;
    return part;
  }
  std::span<const uint8_t> rest() { return take(remaining()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t used_ = 0;
};

// hexText is the command text of `bytes` as the format defines it: two upper-case digits a byte.
inline std::string hexText(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
  return text;
}

inline bool isUpperHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// GuardedBuffer: `size` bytes a function may write, with `kGuard` bytes of a fill pattern on both
// sides that it may not. The whole buffer is on the heap, so AddressSanitizer also sees reads and
// writes beyond the guards.
class GuardedBuffer {
 public:
  static constexpr size_t kGuard = 32;
  static constexpr uint8_t kFill = 0xA5;

  explicit GuardedBuffer(size_t size, uint8_t fill = kFill)
      : size_(size), fill_(fill), bytes_(size + 2 * kGuard, fill) {}

  uint8_t* data() { return bytes_.data() + kGuard; }
  std::span<uint8_t> span() { return {data(), size_}; }
  size_t size() const { return size_; }
  uint8_t fill() const { return fill_; }

  // guardsIntact: nothing before data() or past data() + size() was written.
  bool guardsIntact() const {
    const auto untouched = [this](auto begin, auto end) {
      return std::all_of(begin, end, [this](uint8_t b) { return b == fill_; });
    };
    return untouched(bytes_.begin(), bytes_.begin() + kGuard) &&
           untouched(bytes_.end() - kGuard, bytes_.end());
  }
  // untouchedFrom: bytes [from, size) still hold the fill.
  bool untouchedFrom(size_t from) const {
    return std::all_of(bytes_.begin() + static_cast<std::ptrdiff_t>(kGuard + from),
                       bytes_.begin() + static_cast<std::ptrdiff_t>(kGuard + size_),
                       [this](uint8_t b) { return b == fill_; });
  }

 private:
  size_t size_;
  uint8_t fill_;
  std::vector<uint8_t> bytes_;
};

// The log lines the library wrote since the last clear, and shorthands for expected ones. (The
// library's lines are short; reading them into small buffers keeps a target with hundreds of
// lines an input fast.)
using host::LogLine;
inline std::vector<LogLine> capturedLog() {
  std::vector<LogLine> lines;
  const size_t count = trelHostLogCount();
  lines.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    int priority = 0;
    char tag[32];
    char text[256];
    if (trelHostLogLine(i, &priority, tag, sizeof tag, text, sizeof text) != 0) break;
    lines.push_back({priority, tag, text});
  }
  return lines;
}
inline LogLine infoLine(std::string text) { return host::info(std::move(text)); }
inline LogLine errorLine(std::string text) { return host::error(std::move(text)); }

template <typename... Args>
std::string format(const char* pattern, Args... args) {
  char text[512];
  std::snprintf(text, sizeof text, pattern, args...);
  return text;
}

// ScratchDirectory: a private directory for the file parsers' targets, on a memory file system
// where there is one (the targets write a file per input), removed with its files at exit.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    const char* const bases[] = {"/dev/shm", std::getenv("TMPDIR"), "/tmp"};
    for (const char* base : bases) {
      if (base == nullptr) continue;
      std::string pattern = std::string(base) + "/trel-fuzz-XXXXXX";
      if (::mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
        return;
      }
    }
    std::fprintf(stderr, "no scratch directory could be made\n");
    std::abort();
  }
  ~ScratchDirectory() {
    for (const std::string& file : files_) ::unlink(file.c_str());
    ::rmdir(path_.c_str());
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  // file answers the path of a file in the directory (kept for the clean-up).
  std::string file(std::string_view name) {
    std::string path = path_ + "/" + std::string(name);
    files_.push_back(path);
    return path;
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// writeWhole makes `path` hold exactly `content` (a fresh file every time).
inline void writeWhole(const std::string& path, std::span<const uint8_t> content) {
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) propertyBroken("the scratch file can be created", __FILE__, __LINE__);
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n <= 0) propertyBroken("the scratch file can be written", __FILE__, __LINE__);
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

// readWhole answers the file's bytes, or nothing when it cannot be opened.
inline std::optional<Bytes> readWhole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  Bytes bytes;
  uint8_t chunk[4096];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  ::close(fd);
  return bytes;
}

}  // namespace trel::fuzz

#endif  // TREL_FUZZ_FUZZ_SUPPORT_H_
