// Runs the real ccm executable for the tool's tests: arguments in, exit status, stdout and
// stderr out. Also a scratch directory per test and small file helpers.
#ifndef TREL_TESTS_CCM_TOOL_CCM_RUNNER_H_
#define TREL_TESTS_CCM_TOOL_CCM_RUNNER_H_

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/test_bytes.h"

extern char** environ;

namespace trel::tool {

using Bytes = std::vector<uint8_t>;

inline const std::string kCcm = CCM_PATH;
inline const std::string kExamples = EXAMPLES_DIR;

struct ToolRun {
  int status;  // the exit status, or -1 when the process did not exit normally
  std::string out;
  std::string err;

  std::vector<std::string> errLines() const { return lines(err); }
  std::vector<std::string> outLines() const { return lines(out); }

  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }
};

inline std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline Bytes readBytes(const std::filesystem::path& path) {
  const std::string text = readText(path);
  return {text.begin(), text.end()};
}

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
  writeFile(path, std::string(bytes.begin(), bytes.end()));
}

// A directory of its own for each test, removed with everything in it.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ccm-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// runProgram runs `argv` (argv[0] a path, or a name looked up on the PATH) with no standard
// input; stdout and stderr go to files of a scratch directory and come back with the exit status.
inline ToolRun runProgram(std::vector<std::string> argv) {
  Scratch scratch;
  const std::string outPath = (scratch / "stdout").string();
  const std::string errPath = (scratch / "stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readText(outPath), readText(errPath)};
}

// ccm runs the tool with `args`.
inline ToolRun ccm(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kCcm};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(std::move(argv));
}

// HelpExample: one example line of a `--help` text ("  ccm ..." after "Example:"), and the help
// it stands in ("" for the tool's own).
struct HelpExample {
  std::string command;
  std::string line;
};

// helpExamples answers the examples of `ccm --help` and of every subcommand's help that it lists.
inline std::vector<HelpExample> helpExamples() {
  std::vector<std::string> commands = {""};
  bool inList = false;
  for (const std::string& line : ToolRun::lines(ccm({"--help"}).out)) {
    if (line == "Subcommands:") {
      inList = true;
    } else if (inList && line.size() > 2 && line[0] == ' ' && line[2] != ' ') {
      commands.push_back(line.substr(2, line.find(' ', 2) - 2));
    } else if (inList) {
      inList = false;
    }
  }
  std::vector<HelpExample> examples;
  for (const std::string& command : commands) {
    const std::vector<std::string> args =
        command.empty() ? std::vector<std::string>{"--help"} : std::vector<std::string>{command, "--help"};
    bool inExample = false;
    for (const std::string& line : ToolRun::lines(ccm(args).out)) {
      if (line == "Example:") {
        inExample = true;
      } else if (inExample && line.rfind("  ccm ", 0) == 0) {
        examples.push_back({command, line.substr(2)});
      } else {
        inExample = false;
      }
    }
  }
  return examples;
}

// runExample runs an example line with bash in `directory`, where `examples` is the samples'
// folder, with this build's ccm first on the PATH.
inline ToolRun runExample(const std::string& line, const std::filesystem::path& directory) {
  std::error_code ignored;
  std::filesystem::create_directory_symlink(kExamples, directory / "examples", ignored);
  const std::string bin = std::filesystem::path(kCcm).parent_path().string();
  return runProgram({"bash", "-c", "cd '" + directory.string() + "' && export PATH='" + bin + "':\"$PATH\" && " + line});
}

using trel::testing::hex;

}  // namespace trel::tool

#endif  // TREL_TESTS_CCM_TOOL_CCM_RUNNER_H_
