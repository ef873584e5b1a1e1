// Writing the tool's output files (the map page, a built package): where `>` or cp would write,
// the tool writes too, and a file it can replace whole is never left half written.
#ifndef CCM_CLI_OUTPUT_FILE_H_
#define CCM_CLI_OUTPUT_FILE_H_

#include <cstdint>
#include <span>
#include <string>

namespace ccm {

// writeOutputFile makes the file at `path` hold exactly `bytes`. The path is opened as `>` opens
// it (write-only, created with mode 0666 less the umask, not yet truncated), so the kernel
// follows its links and refuses what it refuses `>`. Then, by what the descriptor holds:
// - a regular file with one link: replaced by a new file written under a temporary name beside
//   it, in the directory the kernel found it in, that takes its mode, owner and group; where no
//   file can be made there (a directory the process may not write) or the new file cannot take
//   its owner and group, the file is truncated and written in place, as `>` does;
// - anything else (a file with several links, a FIFO, a device, a pipe or an unlinked file named
//   by /dev/fd/N): written in place through the descriptor, a regular file truncated first.
// The temporary's name is ".NAME.ccm-" and six random characters, NAME cut so that it fits the
// directory's name limit whenever NAME itself does. On a failure it answers false with *reason
// (the system's message); no temporary is left behind, nor the file the open created for a new
// name, and a file that was being replaced holds its old content. A file written in place may
// hold part of the bytes. When `standardOutput` is given, it says whether the file opened is the
// one standard output is open on (fstat's device and inode those of descriptor 1: /dev/stdout,
// /dev/fd/1, or the file `>` redirected it to), so that the caller writes nothing else there.
bool writeOutputFile(const std::string& path, std::span<const uint8_t> bytes, std::string* reason,
                     bool* standardOutput = nullptr);

}  // namespace ccm

#endif  // CCM_CLI_OUTPUT_FILE_H_
