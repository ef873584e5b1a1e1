// Reading the tool's input files: whole, bounded, with a one-line reason when it fails.
#ifndef CCM_INPUT_FILES_H_
#define CCM_INPUT_FILES_H_

#include <cstddef>
#include <optional>
#include <string>

namespace ccm {

// readWholeFile reads the file at `path` ("-" for standard input) when it holds at most `limit`
// bytes. Otherwise it answers nullopt and *reason says why: the system's message for a file that
// cannot be opened or read, or the size for a file over the limit.
std::optional<std::string> readWholeFile(const std::string& path, size_t limit,
                                         std::string* reason);

}  // namespace ccm

#endif  // CCM_INPUT_FILES_H_
