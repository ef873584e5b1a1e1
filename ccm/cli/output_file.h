// Writing the tool's output files (the map page, a built package): where `>` or cp would write,
// the tool writes too, and a file it can replace whole is never left half written.
#ifndef CCM_CLI_OUTPUT_FILE_H_
#define CCM_CLI_OUTPUT_FILE_H_

#include <cstdint>
#include <span>
#include <string>

namespace ccm {

// writeOutputFile makes the file at `path` hold exactly `bytes`, by what the path names:
// - nothing: a new file, mode 0666 less the umask, written under a temporary name beside it and
//   renamed to `path`;
// - a regular file: replaced the same way by a new file that takes its mode, owner and group;
//   where no file can be made beside it (a directory the process may not write) or the new file
//   cannot take its owner and group, the file is truncated and written in place, as `>` does;
// - a regular file with more than one link: truncated and written in place, so that every name
//   of it shows the new content, as with `>`;
// - a symbolic link: all of this for the file the link leads to, in that file's directory; the
//   link stays;
// - a FIFO, a device or a socket: written in place when it can be opened for writing, never
//   renamed over;
// - a directory: an error.
// The temporary's name is ".NAME.ccm-" and six random characters, NAME cut so that it fits the
// directory's name limit whenever NAME itself does. On a failure it answers false with *reason
// (the system's message); no temporary is left behind, and a file that was being replaced holds
// its old content. A file written in place may hold part of the bytes.
bool writeOutputFile(const std::string& path, std::span<const uint8_t> bytes, std::string* reason);

}  // namespace ccm

#endif  // CCM_CLI_OUTPUT_FILE_H_
