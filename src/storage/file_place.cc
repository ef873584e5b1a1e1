#include "storage/file_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace trel {

bool findPlace(int fd, FilePlace* place) {
  char link[32];
  char path[PATH_MAX];
  const int linkLength = std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  if (linkLength < 0 || static_cast<size_t>(linkLength) >= sizeof link) return false;
  // The kernel's record of where the descriptor's file was reached: an absolute path without
  // links, or no path at all for an unlinked file, a pipe and the like.
  const ssize_t size = ::readlink(link, path, sizeof path);
  if (size <= 0 || static_cast<size_t>(size) >= sizeof path || path[0] != '/') return false;
  path[size] = '\0';
  char* const slash = std::strrchr(path, '/');
  const size_t nameLength = std::strlen(slash + 1);
  if (nameLength == 0 || nameLength >= sizeof place->name) return false;
  std::memcpy(place->name, slash + 1, nameLength + 1);
  if (slash == path) {
    slash[1] = '\0';  // the root directory
  } else {
    *slash = '\0';
  }
  place->directory.reset(::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!place->directory.valid()) return false;
  // The path is only a record: the file may have moved since, or a directory on the way have
  // been swapped. Only the file itself, as this name's single link, makes it the place.
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 &&
         ::fstatat(place->directory.get(), place->name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(named.st_mode) && named.st_nlink == 1 && named.st_dev == opened.st_dev &&
         named.st_ino == opened.st_ino;
}

int openForReading(const FilePlace& place) {
  return ::openat(place.directory.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace trel
