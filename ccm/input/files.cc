/*
 * Reads a named file or standard input into memory in chunks of up to 64 KiB, stopping once the
 * size passes the limit or a read comes up short, and turns a failure into a one-line reason.
 */
#include "input/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ccm {
namespace {

struct CloseFile {
  void operator()(std::FILE* file) const { (void)std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, CloseFile>;

}  // namespace

std::optional<std::string> readWholeFile(const std::string& path, size_t limit,
                                         std::string* reason) {
  // Stays empty for standard input, so stdin is left open; a file opened here is closed on every
  // return path.
  UniqueFile owned;
  std::FILE* file = stdin;
  if (path != "-") {
    owned.reset(std::fopen(path.c_str(), "rb"));
    if (owned == nullptr) {
      *reason = std::strerror(errno);
      return std::nullopt;
    }
    file = owned.get();
  }
  std::string bytes;
  char chunk[65536];
  // One byte past the limit is enough to know the file is too large; the rest is never read.
  int readError = 0;
  while (bytes.size() <= limit) {
    errno = 0;
    const size_t got = std::fread(chunk, 1, sizeof chunk, file);
    bytes.append(chunk, got);
    if (got < sizeof chunk) {
      // A short read is either the end of the file or an error. EIO stands in when the failed read
      // left errno at 0.
      readError = std::ferror(file) != 0 ? (errno != 0 ? errno : EIO) : 0;
      break;
    }
  }
  if (readError != 0) {
    *reason = std::strerror(readError);
    return std::nullopt;
  }
  if (bytes.size() > limit) {
    *reason = "more than " + std::to_string(limit) + " bytes";
    return std::nullopt;
  }
  return bytes;
}

}  // namespace ccm
