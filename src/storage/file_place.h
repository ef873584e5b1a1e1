// FilePlace: where an open regular file is linked, found from the descriptor the kernel opened,
// so that a new file can be made beside it and renamed over it. The writers open the path they
// are given and let the kernel follow its links (and apply its own protections); they never
// resolve a link by themselves.
#ifndef TREL_SRC_STORAGE_FILE_PLACE_H_
#define TREL_SRC_STORAGE_FILE_PLACE_H_

#include <limits.h>

#include <string_view>

#include "storage/unique_fd.h"

namespace trel {

struct FilePlace {
  UniqueFd directory{-1};  // the directory holding the file, opened O_PATH
  char name[NAME_MAX + 1] = {};

  std::string_view nameView() const { return name; }
};

// findPlace fills `place` with the directory and the name of the regular file open at `fd`: the
// place the kernel records for the descriptor (/proc/self/fd), taken only when that directory
// still holds this very file under that name and the file has no other link. False when there
// is no such place: an unlinked or moved file, a second link, no /proc, a path too long.
bool findPlace(int fd, FilePlace* place);

// openForReading opens the directory of `place` for reading (to list or sync it); -1 when the
// process may not read it.
int openForReading(const FilePlace& place);

}  // namespace trel

#endif  // TREL_SRC_STORAGE_FILE_PLACE_H_
