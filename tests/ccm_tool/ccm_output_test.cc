// What ccm writes and where: output files of every kind (`inspect --html OUT`, `build --out OUT`),
// standard output and error that cannot be written, and the texts the tool shows or takes (file
// names with control bytes, `key`'s texts, `--ref-date`), through the real executable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "ccm_tool/ccm_runner.h"

namespace trel::tool {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the built tool in a child process and checks its exit status, its messages and what the
// file system holds afterwards. runCcm sets up the child's streams, umask, size limit, signals and
// user from a RunSetup and hands back an Ended; tests without such needs can go through ccm() or
// runProgram(). Tests of output files loop over kWriters, which holds both writing commands to the
// same rules, and compare with expectedBytes, the result of an ordinary run. Directory listings
// after a run show whether a temporary was left behind. Exit status 2 is what the tests expect for
// an error.
const std::string kPlain = kExamples + "/plain.bin";

// How a run of the tool is set up beyond its arguments.
struct RunSetup {
  // Used when `outFd` is negative; a descriptor given there wins over this path.
  std::string out = "";  // stdout's path ("" a file that comes back in `out`)
  int outFd = -1;        // or this descriptor (a pipe's end)
  // Fixed by default, so that the modes of new files don't depend on the umask the test was
  // started with.
  mode_t umask = 022;
  std::optional<rlim_t> fileSizeLimit;  // RLIMIT_FSIZE, with SIGXFSZ ignored
  // False sets the default action explicitly, because an ignored SIGPIPE would otherwise be
  // inherited from the test process.
  bool ignoreSigpipe = false;
  std::optional<uid_t> user;  // run as this user (and group), when the test is root
};

// Exactly one of the first two fields tells how the run ended: a normal exit gives `signal` 0, a
// death by signal gives `status` -1.
struct Ended {
  int status;  // the exit status, or -1
  int signal;  // the signal that ended it, or 0
  // Stays empty when the setup sent stdout to a path or descriptor of its own.
  std::string out;
  std::string err;
};

// Forks, arranges the child's side and executes the tool there, while the parent drains stderr to
// its end, reaps the child and then reads the stdout file. Since stdout goes to a file by default,
// only one pipe has to be drained and the child can't block on a second one. Exit status 126 means
// that the set-up in the child failed, 127 that the tool could not be executed.
Ended runCcm(const std::vector<std::string>& args, const RunSetup& setup = {}) {
  Scratch streams;
  const std::string outPath = setup.out.empty() ? (streams / "stdout").string() : setup.out;
  // stderr comes through a pipe, which no file size limit applies to.
  int errPipe[2];
  if (::pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argv = {kCcm};
  argv.insert(argv.end(), args.begin(), args.end());
  // execv wants a null-terminated array of mutable char pointers. They point into `argv`, which
  // must not change from here on, and are built before the fork so that the child has no memory to
  // allocate for them.
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    // Opened before the umask, the size limit and the change of user below, so the stdout file is
    // made with the test's own rights. The size limit still applies to what the tool writes into
    // it.
    const int out = setup.outFd >= 0 ? setup.outFd
                                     : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(errPipe[1], 2);
    ::close(errPipe[0]);
    ::umask(setup.umask);
    if (setup.fileSizeLimit) {
      // Soft and hard limit are the same, so the tool can't raise its own limit again unless it is
      // privileged. With SIGXFSZ ignored, which lasts across execv, a write past the limit fails
      // with EFBIG instead of killing the process.
      const rlimit limit{*setup.fileSizeLimit, *setup.fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      ::signal(SIGXFSZ, SIG_IGN);
    }
    ::signal(SIGPIPE, setup.ignoreSigpipe ? SIG_IGN : SIG_DFL);
    // The group has to change first: once setuid has given up root, setgid would be refused.
    if (setup.user && (::setgid(*setup.user) != 0 || ::setuid(*setup.user) != 0)) ::_exit(126);
    ::execv(pointers[0], pointers.data());
    ::_exit(127);
  }
  ::close(errPipe[1]);
  std::string err;
  char chunk[4096];
  // Reads until end of file, which comes when the last write end of the pipe is closed. That is
  // why the parent closes its own copy first; with it open, this loop would wait forever. An
  // interrupted read is tried again, and any other error ends the loop with what has come so far.
  for (ssize_t got; (got = ::read(errPipe[0], chunk, sizeof chunk)) != 0;) {
    if (got > 0) err.append(chunk, static_cast<size_t>(got));
    if (got < 0 && errno != EINTR) break;
  }
  ::close(errPipe[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  // The stdout file is read after the child has been reaped, so it is complete by then.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, WIFSIGNALED(status) ? WTERMSIG(status) : 0,
          setup.out.empty() && setup.outFd < 0 ? readText(outPath) : "", err};
}

// A short name for the runner's own line splitting, so that an Ended's texts are split just as a
// ToolRun's are.
std::vector<std::string> linesOf(const std::string& text) { return ToolRun::lines(text); }

// The names in a directory, sorted.
std::vector<std::string> namesIn(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  // A directory is listed in no fixed order; sorting lets the tests compare with a literal list.
  std::sort(names.begin(), names.end());
  return names;
}

// Looks at the name itself by default, so a link put in the place of a file, or a file in the
// place of a link, shows up in the result. A failed call is recorded as a test failure and gives
// an all-zero result instead of stopping the test.
struct stat statOf(const fs::path& path, bool follow = false) {
  struct stat status {};
  EXPECT_EQ((follow ? ::stat : ::lstat)(path.c_str(), &status), 0) << path;
  return status;
}

// The two commands that write a file, with the bytes they write there.
struct Writer {
  const char* name;
  // Builds the whole argument list around the output's name. A plain function pointer is enough
  // because the lambdas in the table capture nothing.
  std::vector<std::string> (*args)(const std::string& out);
};

// A further command that writes a file can be added here and then goes through each test that
// loops over this table. Its output has to be the same from run to run, since the tests compare it
// with expectedBytes.
const Writer kWriters[] = {
    {"inspect --html",
     [](const std::string& out) {
       return std::vector<std::string>{"inspect", kPlain, "--html", out};
     }},
    {"build --out",
     [](const std::string& out) {
       return std::vector<std::string>{"build", "--out", out, "00A4040008A000000151000000"};
     }},
};

// What the command writes when its output is a plain new file (`args` with OUT for the output).
std::string expectedBytes(std::vector<std::string> args) {
  // The reference comes from the tool itself, so comparing with it shows that the kind of output
  // makes no difference to the bytes, not that the bytes are right. A failed reference run is
  // recorded here.
  Scratch scratch;
  for (std::string& arg : args) {
    // Only an argument that is exactly OUT is replaced; the others pass through as they are.
    if (arg == "OUT") arg = (scratch / "expected").string();
  }
  const Ended run = runCcm(args);
  EXPECT_EQ(run.status, 0) << run.err;
  return readText(scratch / "expected");
}
// Passes the placeholder where the output's name goes, for the other overload to fill in.
std::string expectedBytes(const Writer& writer) { return expectedBytes(writer.args("OUT")); }

// The effective user decides, as it does for the chown, mknod and setuid that depend on it.
bool isRoot() { return ::geteuid() == 0; }

// ---- output files --------------------------------------------------------------------------

TEST(CcmOutputFile, NewFilesTakeTheUmaskAndExistingFilesKeepTheirMode) {
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.name);
    Scratch scratch;
    const std::string bytes = expectedBytes(writer);
    // An empty reference would let the comparisons below pass for a tool that writes nothing.
    ASSERT_FALSE(bytes.empty());
    // New files are expected with 0666 less the mask: 022 gives 0644, 077 gives 0600, 002 gives
    // 0664 and 0 gives 0666. A private mode left over from a temporary file would fail here.
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}, mode_t{0}}) {
      // The mask appears in decimal, so 022 gives the name new-18 and 077 gives new-63.
      const fs::path out = scratch / ("new-" + std::to_string(mask));
      RunSetup setup;
      setup.umask = mask;
      const Ended run = runCcm(writer.args(out), setup);
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(statOf(out).st_mode & 07777, 0666 & ~mask) << "umask " << mask;
      EXPECT_EQ(readText(out), bytes);
    }
    // 0444 is the demanding one: the file has no write permission, yet the run must succeed and
    // leave the mode as it was.
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0755}, mode_t{0444}}) {
      const fs::path out = scratch / ("old-" + std::to_string(mode));
      writeFile(out, std::string("old content"));
      ASSERT_EQ(::chmod(out.c_str(), mode), 0);
      const Ended run = runCcm(writer.args(out));
      ASSERT_EQ(run.status, 0) << run.err;
      // The mask 07777 drops the file type and keeps the permission bits with setuid, setgid and
      // sticky.
      EXPECT_EQ(statOf(out).st_mode & 07777, mode);
      EXPECT_EQ(readText(out), bytes);
    }
    // Nothing but the outputs is left in the directory.
    for (const std::string& name : namesIn(scratch.path()))
      EXPECT_TRUE(name.rfind("new-", 0) == 0 || name.rfind("old-", 0) == 0) << name;
  }
}

TEST(CcmOutputFile, ASymbolicLinkIsWrittenThroughToItsTarget) {
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.name);
    const std::string bytes = expectedBytes(writer);
    Scratch scratch;
    fs::create_directory(scratch / "elsewhere");
    writeFile(scratch / "elsewhere" / "target", std::string("old"));
    ASSERT_EQ(::chmod((scratch / "elsewhere" / "target").c_str(), 0600), 0);
    // A relative link, read from the link's own directory; a link to a link; a dangling link.
    fs::create_symlink("elsewhere/target", scratch / "link");
    fs::create_symlink("link", scratch / "link-to-link");
    // This link holds an absolute path to a name that doesn't exist yet; the run has to create
    // that target and not replace the link.
    fs::create_symlink(scratch / "elsewhere" / "not-yet", scratch / "dangling");
    for (const char* name : {"link", "link-to-link"}) {
      SCOPED_TRACE(name);
      // Put back for each link, so the second run can't pass on the bytes that the first one left.
      writeFile(scratch / "elsewhere" / "target", std::string("old"));
      const Ended run = runCcm(writer.args(scratch / name));
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_TRUE(fs::is_symlink(scratch / name));
      EXPECT_EQ(readText(scratch / "elsewhere" / "target"), bytes);
      EXPECT_EQ(statOf(scratch / "elsewhere" / "target").st_mode & 07777, 0600u);
    }
    const Ended dangling = runCcm(writer.args(scratch / "dangling"));
    ASSERT_EQ(dangling.status, 0) << dangling.err;
    EXPECT_TRUE(fs::is_symlink(scratch / "dangling"));
    EXPECT_EQ(readText(scratch / "elsewhere" / "not-yet"), bytes);
    EXPECT_EQ(namesIn(scratch.path()),
              (std::vector<std::string>{"dangling", "elsewhere", "link", "link-to-link"}));
    // A temporary made beside the target would be left here and not in the link's directory, so
    // both directories are listed.
    EXPECT_EQ(namesIn(scratch / "elsewhere"), (std::vector<std::string>{"not-yet", "target"}));
    // A loop of links is an error, and the links stay.
    fs::create_symlink("loop-b", scratch / "loop-a");
    fs::create_symlink("loop-a", scratch / "loop-b");
    const Ended loop = runCcm(writer.args(scratch / "loop-a"));
    EXPECT_EQ(loop.status, 2);
    // The message carries the name as it was given, not a name met while following the links.
    EXPECT_EQ(loop.err,
              "ccm: " + (scratch / "loop-a").string() + ": Too many levels of symbolic links\n");
    EXPECT_TRUE(fs::is_symlink(scratch / "loop-a"));
  }
}

TEST(CcmOutputFile, AFifoIsWrittenInPlace) {
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.name);
    const std::string bytes = expectedBytes(writer);
    Scratch scratch;
    const fs::path fifo = scratch / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader runs beside the tool: a page is larger than a pipe holds.
    std::string received;
    // Has to be running before the tool starts: opening a FIFO for writing normally waits until a
    // reader has opened it.
    std::thread reader([&] { received = readText(fifo); });
    const Ended run = runCcm(writer.args(fifo));
    // After the join, `received` is complete and no other thread touches it, so it can be
    // compared.
    reader.join();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(received, bytes);
    EXPECT_TRUE(S_ISFIFO(statOf(fifo).st_mode));
    EXPECT_EQ(namesIn(scratch.path()), std::vector<std::string>{"fifo"});
  }
}

// What reads the other end of a pipe while the tool writes into it, whole.
class PipeReader {
 public:
  PipeReader() {
    if (::pipe(ends_) != 0) throw std::runtime_error("pipe failed");
    reader_ = std::thread([this] {
      char chunk[4096];
      for (ssize_t got; (got = ::read(ends_[0], chunk, sizeof chunk)) > 0;) {
        received_.append(chunk, static_cast<size_t>(got));
      }
    });
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader() {
    if (reader_.joinable()) received();
    ::close(ends_[0]);
  }
  int writingEnd() const { return ends_[1]; }
  // Closes the test's writing end and answers all that came.
  const std::string& received() {
    ::close(ends_[1]);
    reader_.join();
    return received_;
  }

 private:
  int ends_[2] = {-1, -1};
  std::thread reader_;
  std::string received_;
};

// /dev/stdout and /dev/fd/N (what `>(...)` hands a command) name the descriptor's own file: a
// pipe or an unlinked file is written through it, as `>` and cp write there.
TEST(CcmOutputFile, APathNamingADescriptorIsWrittenThroughIt) {
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.name);
    const std::string bytes = expectedBytes(writer);
    {
      SCOPED_TRACE("a pipe as /dev/fd/N");
      PipeReader pipe;  // its ends are inherited by the tool
      const Ended run = runCcm(writer.args("/dev/fd/" + std::to_string(pipe.writingEnd())));
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(pipe.received(), bytes);
    }
    {
      SCOPED_TRACE("an unlinked file as /dev/fd/N");
      Scratch scratch;
      const fs::path path = scratch / "unlinked";
      writeFile(path, std::string("old content"));
      const int fd = ::open(path.c_str(), O_RDWR);
      ASSERT_GE(fd, 0);
      fs::remove(path);
      const Ended run = runCcm(writer.args("/dev/fd/" + std::to_string(fd)));
      EXPECT_EQ(run.status, 0) << run.err;
      std::string got(bytes.size() + 16, '\0');
      got.resize(static_cast<size_t>(std::max<ssize_t>(::pread(fd, got.data(), got.size(), 0), 0)));
      ::close(fd);
      EXPECT_EQ(got, bytes);
      EXPECT_TRUE(fs::is_empty(scratch.path())) << "no file is made for it";
    }
  }
  // `ccm build -o /dev/stdout ... | wc -c`: the package alone on the pipe, the summary on stderr,
  // as with -o -.
  PipeReader pipe;
  RunSetup setup;
  setup.outFd = pipe.writingEnd();
  const Ended run = runCcm({"build", "-o", "/dev/stdout", "00A40400"}, setup);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string package = expectedBytes({"build", "-o", "OUT", "00A40400"});
  // 28 bytes: the version, 37 and 3F50 headers (2 and 3), an empty 3F31 (3), 3F36's header (3),
  // the command (2 and 4), the signature (2 and 8).
  EXPECT_EQ(pipe.received(), package);
  EXPECT_EQ(run.err, "ccm: /dev/stdout: 28 bytes, 1 command, 0 allowed CPLCs\n");
}

TEST(CcmOutputFile, AFileWithSeveralLinksIsWrittenInPlaceThroughEveryName) {
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.name);
    const std::string bytes = expectedBytes(writer);
    Scratch scratch;
    fs::create_directory(scratch / "other");
    const fs::path file = scratch / "file";
    writeFile(file, std::string("old content, longer than nothing"));
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    fs::create_hard_link(file, scratch / "other" / "second-name");
    fs::create_symlink("file", scratch / "link");
    // A new file renamed over the old one would have another inode. The second name would then
    // keep the old content and the link count would fall to 1, so inode, count and both contents
    // are checked together.
    const ino_t inode = statOf(file).st_ino;
    // Through the first name, the second, and a symbolic link to it.
    for (const fs::path& out : {file, scratch / "other" / "second-name", scratch / "link"}) {
      SCOPED_TRACE(out);
      writeFile(file, std::string("old content, longer than nothing"));
      const Ended run = runCcm(writer.args(out));
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(statOf(file).st_ino, inode);
      // Counts the two hard links; the symbolic link adds nothing to it.
      EXPECT_EQ(statOf(file).st_nlink, 2u);
      EXPECT_EQ(statOf(file).st_mode & 07777, 0640u);
      EXPECT_EQ(readText(file), bytes);
      EXPECT_EQ(readText(scratch / "other" / "second-name"), bytes);
    }
    EXPECT_EQ(namesIn(scratch.path()), (std::vector<std::string>{"file", "link", "other"}));
    EXPECT_EQ(namesIn(scratch / "other"), std::vector<std::string>{"second-name"});
  }
}

TEST(CcmOutputFile, ADeviceIsWrittenInPlaceAndNeverReplaced) {
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.name);
    // /dev/null takes everything; the device stays, and nothing is made beside it.
    const Ended null = runCcm(writer.args("/dev/null"));
    EXPECT_EQ(null.status, 0) << null.err;
    EXPECT_TRUE(S_ISCHR(statOf("/dev/null").st_mode));
    EXPECT_EQ(statOf("/dev/null").st_rdev, makedev(1, 3));
    // Asking rfind to start at position 0 makes it a test for a prefix. The pattern is a dot, the
    // output's name and then ".ccm-", so other entries in /dev don't matter.
    for (const std::string& name : namesIn("/dev"))
      EXPECT_EQ(name.rfind(".null.ccm-", 0), std::string::npos) << name;
    // Leaves only the rest of this turn out: the checks on /dev/null above still count, which
    // GTEST_SKIP would hide by marking the whole test as skipped.
    if (!isRoot()) {
      std::cout << "[ SKIPPED ] a device node of our own needs root (mknod)\n";
      continue;
    }
    // A full device, made in the test's own directory (the same device as /dev/full).
    Scratch scratch;
    const fs::path full = scratch / "full";
    // A container may refuse to make device nodes, or the file system to open them.
    if (::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
      std::cout << "[ SKIPPED ] no device node can be made here: " << std::strerror(errno) << "\n";
      continue;
    }
    // Creating the node can succeed where opening it is refused, so it is opened once here before
    // the tool is judged by it.
    if (const int probe = ::open(full.c_str(), O_WRONLY); probe >= 0) {
      ::close(probe);
    } else {
      std::cout << "[ SKIPPED ] the device node cannot be opened here (a nodev mount?): "
                << std::strerror(errno) << "\n";
      continue;
    }
    // Opening this device succeeds and each write to it fails with ENOSPC, so the error comes only
    // after the output has been opened.
    const Ended run = runCcm(writer.args(full));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "ccm: " + full.string() + ": No space left on device\n");
    EXPECT_TRUE(S_ISCHR(statOf(full).st_mode));
    // Type and device number together show that the node is still the same device and not a
    // regular file put in its place.
    EXPECT_EQ(statOf(full).st_rdev, makedev(1, 7));
    EXPECT_EQ(namesIn(scratch.path()), std::vector<std::string>{"full"});
  }
}

TEST(CcmOutputFile, ASocketOrADirectoryIsAnErrorAndStays) {
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.name);
    Scratch scratch;
    const fs::path socketPath = scratch / "socket";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less leaves room for the terminating zero that strcpy adds below.
    ASSERT_LT(socketPath.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    // Binding is what creates the socket's entry in the directory. Opening that entry as a file
    // fails with ENXIO, whose text is the first message expected below.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    fs::create_directory(scratch / "directory");
    struct Case {
      fs::path path;
      std::string message;
    };
    // The last two paths end in a slash and so can only name a directory. Appending an empty part
    // to "absent" gives "absent/", which doesn't exist, and the error must still be this one.
    for (const Case& c : {Case{socketPath, "No such device or address"},
                          Case{scratch / "directory", "Is a directory"},
                          Case{scratch / "directory/", "Is a directory"},
                          Case{scratch / "absent" / "", "Is a directory"}}) {
      SCOPED_TRACE(c.path);
      const Ended run = runCcm(writer.args(c.path));
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "ccm: " + c.path.string() + ": " + c.message + "\n");
    }
    ::close(listener);
    EXPECT_TRUE(S_ISSOCK(statOf(socketPath).st_mode));
    EXPECT_TRUE(fs::is_empty(scratch / "directory"));
    EXPECT_EQ(namesIn(scratch.path()), (std::vector<std::string>{"directory", "socket"}));
  }
}

TEST(CcmOutputFile, NamesUpToTheSystemsLimitAreWritten) {
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.name);
    const std::string bytes = expectedBytes(writer);
    Scratch scratch;
    // A temporary named as in the device test above adds at least six characters, a dot in front
    // and ".ccm-" behind. A name of 250 would come to 256 and pass the limit of 255, so such long
    // names can't simply be extended. The shorter lengths lie around the point where room for a
    // suffix runs out.
    for (const size_t length : {size_t{243}, size_t{244}, size_t{250}, size_t{255}}) {
      const std::string name(length, 'n');
      const Ended run = runCcm(writer.args(scratch / name));
      ASSERT_EQ(run.status, 0) << length << ": " << run.err;
      EXPECT_EQ(readText(scratch / name), bytes);
      // Again over the file that is there now.
      ASSERT_EQ(runCcm(writer.args(scratch / name)).status, 0);
      EXPECT_EQ(readText(scratch / name), bytes);
      // Once the output is gone the directory must be empty, which shows that neither run left
      // anything else.
      fs::remove(scratch / name);
      EXPECT_TRUE(fs::is_empty(scratch.path()));
    }
    // One character past the limit of 255.
    const Ended tooLong = runCcm(writer.args(scratch / std::string(256, 'n')));
    EXPECT_EQ(tooLong.status, 2);
    EXPECT_EQ(tooLong.err,
              "ccm: " + (scratch / std::string(256, 'n')).string() + ": File name too long\n");
    EXPECT_TRUE(fs::is_empty(scratch.path()));
  }
}

TEST(CcmOutputFile, HtmlDashWritesTheMapToStandardOutput) {
  const std::string page = expectedBytes({"inspect", kPlain, "--html", "OUT"});
  ASSERT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  const bool dashBefore = fs::exists("-");
  const Ended run = runCcm({"inspect", kPlain, "--html", "-"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, page) << "the map alone, in place of the report";
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(fs::exists("-"), dashBefore) << "no file named -";
  // A refused package: its map all the same, and the refusal's exit status.
  Scratch scratch;
  writeFile(scratch / "wrong.bin", Bytes{0x1E});
  const Ended refused = runCcm({"inspect", (scratch / "wrong.bin").string(), "--html", "-"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out.rfind("<!DOCTYPE html>", 0), 0u);
  // The report and the map cannot both take standard output.
  const Ended both = runCcm({"inspect", kPlain, "--json", "--html", "-"});
  EXPECT_EQ(both.status, 2);
  EXPECT_EQ(both.out, "");
  EXPECT_EQ(both.err,
            "ccm: --html - and --json: both would write standard output (see ccm inspect --help)\n");
}

// Another name of the file standard output is open on takes it as - does: the map alone there,
// not the map and the report mixed. Told by the descriptor, so /dev/fd/1 and a file `>` made count
// as /dev/stdout does, and a name that only looks like it does not.
TEST(CcmOutputFile, HtmlToStandardOutputsFileWritesTheMapInPlaceOfTheReport) {
  const std::string page = expectedBytes({"inspect", kPlain, "--html", "OUT"});
  for (const char* name : {"/dev/stdout", "/dev/fd/1"}) {
    SCOPED_TRACE(name);
    {
      SCOPED_TRACE("a pipe");
      PipeReader pipe;
      RunSetup setup;
      setup.outFd = pipe.writingEnd();
      const Ended run = runCcm({"inspect", kPlain, "--html", name}, setup);
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(pipe.received(), page);
    }
    {
      SCOPED_TRACE("the file `>` made");
      const Ended run = runCcm({"inspect", kPlain, "--html", name});
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.out, page);
    }
    // With --json the map has taken standard output; the document is left out, and said so.
    PipeReader pipe;
    RunSetup setup;
    setup.outFd = pipe.writingEnd();
    const Ended both = runCcm({"inspect", kPlain, "--json", "--html", name}, setup);
    EXPECT_EQ(both.status, 2);
    EXPECT_EQ(both.err, "ccm: " + std::string(name) +
                            " is standard output, where --json would write too: the map is "
                            "written there, the JSON document is not\n");
    EXPECT_EQ(pipe.received(), page);
  }
  // A pipe that is not standard output's gets the map, and standard output the report.
  PipeReader other;
  PipeReader out;
  RunSetup setup;
  setup.outFd = out.writingEnd();
  const Ended run =
      runCcm({"inspect", kPlain, "--html", "/dev/fd/" + std::to_string(other.writingEnd())}, setup);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(other.received(), page);
  EXPECT_EQ(out.received().rfind("accepted (0): the device gets ", 0), 0u);
}

TEST(CcmOutputFile, AnEmptyNameIsAUsageError) {
  struct Case {
    std::vector<std::string> args;
    const char* line;
  };
  const Case cases[] = {
      {{"inspect", kPlain, "--html", ""},
       "ccm: --html: the file name is empty (see ccm inspect --help)"},
      {{"inspect", kPlain, "--json", "--html", ""},
       "ccm: --html: the file name is empty (see ccm inspect --help)"},
      {{"inspect", kPlain, "--html="}, "ccm: inspect: --html needs a value (see ccm inspect --help)"},
      {{"build", "--out", "", "00A40400"}, "ccm: --out: the file name is empty (see ccm build --help)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[2]);
    const Ended run = runCcm(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    ASSERT_EQ(linesOf(run.err).size(), 1u) << run.err;
    EXPECT_EQ(linesOf(run.err).front(), c.line);
  }
}

// RLIMIT_FSIZE makes the write fail part way, as a full disk does.
TEST(CcmOutputFile, AFailedWriteLeavesNoTemporaryAndTheOldFileWhole) {
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.name);
    Scratch scratch;
    const fs::path old = scratch / "old";
    writeFile(old, std::string("old content"));
    RunSetup setup;
    // In bytes, so both commands' outputs have to be longer than 20 for the write to fail. The
    // limit holds in the child only, and the test's own files are not affected.
    setup.fileSizeLimit = 20;
    const Ended run = runCcm(writer.args(old), setup);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "ccm: " + old.string() + ": File too large\n");
    EXPECT_EQ(readText(old), "old content");
    const Ended fresh = runCcm(writer.args(scratch / "new"), setup);
    EXPECT_EQ(fresh.status, 2);
    // One listing covers both runs: no temporary from either, and no partial "new".
    EXPECT_EQ(namesIn(scratch.path()), std::vector<std::string>{"old"});
  }
}

// As root: a file of another user keeps its owner; that user, in a directory it may not write,
// still writes its own file in place, as `>` would.
TEST(CcmOutputFile, OwnersStayAndAnUnwritableDirectoryWritesInPlace) {
  if (!isRoot()) GTEST_SKIP() << "needs root to own files as another user";
  constexpr uid_t kNobody = 65534;
  {
    // A harmless run first, to tell a machine where this user can't reach the executable (status
    // 126 or 127 from runCcm) from a real failure of the tool.
    RunSetup probe;
    probe.user = kNobody;
    const Ended run = runCcm({"--version"}, probe);
    if (run.status != 0) {
      GTEST_SKIP() << "the tool cannot run as uid 65534 here (exit status " << run.status
                   << "; is its build folder closed to other users?)";
    }
  }
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.name);
    Scratch scratch;
    // Everyone may enter and read the directory, but only its owner, root, may create names in it.
    // The in-place case below depends on that.
    ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
    // Inputs the other user can read.
    const fs::path input = scratch / "plain.bin";
    fs::copy_file(kPlain, input);
    // Exchanges the example for the copy in the scratch directory. The reference run uses it too,
    // so all compared outputs come from the same input path.
    const auto argsFor = [&](const std::string& out) {
      std::vector<std::string> args = writer.args(out);
      for (std::string& arg : args) {
        if (arg == kPlain) arg = input.string();
      }
      return args;
    };
    const std::string bytes = expectedBytes(argsFor("OUT"));  // root's, not writable by nobody
    const fs::path file = scratch / "theirs";
    writeFile(file, std::string("old"));
    ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);

    const Ended asRoot = runCcm(argsFor(file));
    ASSERT_EQ(asRoot.status, 0) << asRoot.err;
    // Had root simply put a new file in the old one's place, it would belong to root.
    EXPECT_EQ(statOf(file).st_uid, kNobody);
    EXPECT_EQ(statOf(file).st_gid, kNobody);
    EXPECT_EQ(statOf(file).st_mode & 07777, 0640u);
    EXPECT_EQ(readText(file), bytes);

    // Back to the old content, so that the next run has to write the bytes itself.
    writeFile(file, std::string("old"));
    const ino_t inode = statOf(file).st_ino;
    RunSetup setup;
    setup.user = kNobody;
    const Ended asNobody = runCcm(argsFor(file), setup);
    ASSERT_EQ(asNobody.status, 0) << asNobody.err;
    EXPECT_EQ(readText(file), bytes);
    // The same inode proves that the file was written in place, which its owner may do though the
    // directory is closed to him.
    EXPECT_EQ(statOf(file).st_ino, inode);
    // A new file there it cannot make.
    const Ended refused = runCcm(argsFor(scratch / "new"), setup);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "ccm: " + (scratch / "new").string() + ": Permission denied\n");
    EXPECT_EQ(namesIn(scratch.path()), (std::vector<std::string>{"plain.bin", "theirs"}));
  }
}

// ---- standard output and error -------------------------------------------------------------

TEST(CcmStreams, AFullStandardOutputIsExitTwoWithTheError) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  // One row for each way the tool uses stdout, the parser's own --help and --version included. The
  // 84 zeros are the hex digits of 42 bytes.
  const Case cases[] = {
      {"inspect --json", {"inspect", kPlain, "--json"}},
      {"inspect", {"inspect", kPlain}},
      {"decode", {"decode", kPlain}},
      {"cplc", {"cplc", std::string(84, '0')}},
      {"key", {"key", "a", "b"}},
      {"build --out -", {"build", "--out", "-", "00A40400"}},
      {"--help", {"--help"}},
      {"--version", {"--version"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunSetup setup;
    // The device opens normally and fails on writing, so the tool sees the error only if it checks
    // its writes or the final flush.
    setup.out = "/dev/full";
    const Ended run = runCcm(c.args, setup);
    EXPECT_EQ(run.status, 2);
    // The library's log lines on stderr (decode) stay; the tool's own line is the last.
    const std::vector<std::string> lines = linesOf(run.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ccm: standard output: No space left on device");
    // Exactly one line of the tool's own: the failure must not be reported a second time on the
    // way out.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.rfind("ccm: ", 0) == 0; }),
              1);
  }
  // A refusal with its output lost is still exit 2.
  Scratch scratch;
  // The example's first byte is 1F, as its text output shows further down; with 1E here the
  // package is refused.
  writeFile(scratch / "wrong.bin", Bytes{0x1E});
  RunSetup setup;
  setup.out = "/dev/full";
  const Ended refused = runCcm({"inspect", (scratch / "wrong.bin").string()}, setup);
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "ccm: standard output: No space left on device\n");
}

TEST(CcmStreams, AFullStandardErrorIsExitTwo) {
  // decode writes the library's log lines to stderr; here stderr is the full device.
  const std::string script = "exec \"$0\" decode \"$1\" 2>/dev/full";
  const ToolRun run = runProgram({"sh", "-c", script, kCcm, kPlain});
  EXPECT_EQ(run.status, 2);
  // The loss of stderr must not cost the normal output.
  EXPECT_FALSE(run.out.empty());
}

TEST(CcmStreams, AClosedPipeEndsTheToolQuietly) {
  for (const bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE as by default");
    // The read end is closed before the tool starts, so its first write already meets a broken
    // pipe.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    RunSetup setup;
    setup.outFd = ends[1];
    setup.ignoreSigpipe = ignored;
    // Ignored here, so that the test itself survives writing nothing to the pipe.
    const auto old = ::signal(SIGPIPE, SIG_IGN);
    const Ended run = runCcm({"inspect", kPlain, "--json"}, setup);
    ::signal(SIGPIPE, old);
    ::close(ends[1]);
    // Expected in both turns. With SIGPIPE ignored the write merely fails with EPIPE, so the tool
    // has to end itself by the signal for its caller to see the same result.
    EXPECT_EQ(run.signal, SIGPIPE);
    EXPECT_EQ(run.err, "");
  }
}

// ---- texts shown and texts taken -----------------------------------------------------------

TEST(CcmShownText, ControlBytesInAFileNameAreEscapedInTheTextOutput) {
  Scratch scratch;
  const std::string name =
      "a\x1b[31mred\nline\ttab\x7f\x01\\\x9b\xc2\x9b"
      "\xc3\xa9.bin";
  fs::copy_file(kPlain, scratch / name);
  const std::string path = (scratch / name).string();
  const ToolRun run = ccm({"inspect", path});
  ASSERT_EQ(run.status, 0) << run.err;
  // The first line is the verdict's sentence; the file's name comes in the second.
  ASSERT_GE(run.outLines().size(), 2u);
  EXPECT_EQ(run.outLines()[1],
            "package " + scratch.path().string() +
                "/a\\u001b[31mred\\nline\\ttab\\u007f\\u0001\\\\\\x9B\\u009b\xc3\xa9.bin: 659 "
                "bytes, version 1F (LCCM v3.1), body 658 bytes from offset 1")
      << run.out;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
  // Where the tool names such a file on stdout or in an error, the same.
  const std::string shown = "/a\\u001b[31mred\\nline\\ttab";
  const ToolRun built =
      ccm({"build", "--out", (scratch / "\x1b[31mred\n.bin").string(), "00A40400"});
  EXPECT_EQ(built.out.rfind(scratch.path().string() + "/\\u001b[31mred\\n.bin: ", 0), 0u)
      << built.out;
  const ToolRun missing = ccm({"decode", path + "-missing"});
  EXPECT_EQ(missing.err.find('\x1b'), std::string::npos);
  EXPECT_NE(missing.err.find(scratch.path().string() + shown), std::string::npos) << missing.err;
  EXPECT_EQ(json::parse(ccm({"inspect", path, "--json"}).out)["file"],
            scratch.path().string() +
                "/a\x1b[31mred\nline\ttab\x7f\x01\\\xef\xbf\xbd\xc2\x9b\xc3\xa9.bin");
}

// Every other way an outside text reaches the terminal: a device log's messages, diff's file
// names, the command line parser's words, with controls, bytes that are no UTF-8 and the
// right-to-left override (U+202E) among them; the JSON documents keep the texts.
TEST(CcmShownText, LogLinesFileNamesAndArgumentsAreEscapedWhereverTheyAreShown) {
  Scratch scratch;
  const std::string hostile =
      "\x1b]0;owned\x07\xe2\x80\xae"
      "evil\x9b";
  const std::string shown = "\\u001b]0;owned\\u0007\\u202eevil\\x9B";
  writeFile(scratch / "device.log",
            "I/TRELAgent_JNI( 1234): JNI, LCCM start\n"
            "E/TRELAgent_JNI( 1234): " +
                hostile +
                "\n"
                "I/TRELAgent_JNI( 1234): JNI, LCCM end: 0\n");
  const fs::path named = scratch / ("a" + hostile + ".bin");
  fs::copy_file(kPlain, named);
  const std::string shownName = scratch.path().string() + "/a" + shown + ".bin";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string expected;  // a line of stdout or stderr
  };
  const Case cases[] = {
      {"explain --log, a line of the log",
       {"explain", "--log", (scratch / "device.log").string()},
       "    2: E " + shown},
      {"inspect's header",
       {"inspect", named.string()},
       "package " + shownName +
           ": 659 bytes, version 1F (LCCM v3.1), body 658 bytes from offset 1"},
      {"diff's header",
       {"diff", kPlain, named.string()},
       "A " + kPlain + " (659 bytes), B " + shownName + " (659 bytes): the same"},
      {"an argument the parser did not expect",
       {"decode", kPlain, hostile},
       "ccm: decode: unexpected argument: " + shown + " (see ccm decode --help)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = ccm(c.args);
    const std::vector<std::string> out = run.outLines();
    const std::vector<std::string> err = run.errLines();
    EXPECT_TRUE(std::count(out.begin(), out.end(), c.expected) +
                    std::count(err.begin(), err.end(), c.expected) ==
                1)
        << run.out << run.err;
    for (const std::string& text : {run.out, run.err}) {
      EXPECT_EQ(text.find('\x1b'), std::string::npos);
      EXPECT_EQ(text.find("\xe2\x80\xae"), std::string::npos);
    }
  }
  // diff --json has the name itself (its byte that is no UTF-8 as U+FFFD).
  const json document = json::parse(ccm({"diff", kPlain, named.string(), "--json"}).out);
  EXPECT_EQ(document["b"]["source"], scratch.path().string() +
                                         "/a\x1b]0;owned\x07\xe2\x80\xae"
                                         "evil\xef\xbf\xbd.bin");
}

// readers --json and cplc --reader --json print their document also when no reader can be
// reached: `failure` says why, the line on stderr and the exit status are those without --json.
TEST(CcmReaders, JsonPrintsADocumentOnEveryPath) {
  // A resource manager's socket that is not there: no PC/SC service, whatever the machine runs
  // (and a tool built without PC/SC reaches no reader either).
  const char* const given = std::getenv("PCSCLITE_CSOCK_NAME");
  const std::string saved = given ? given : "";
  ::setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1);
  const ToolRun run = ccm({"readers", "--json"});
  const ToolRun text = ccm({"readers"});
  const ToolRun cplc =
      ccm({"cplc", "--reader", "Some Reader", "--json", "--ref-date", "2026-12-24"});
  const ToolRun cplcText = ccm({"cplc", "--reader", "Some Reader"});
  if (given != nullptr) {
    ::setenv("PCSCLITE_CSOCK_NAME", saved.c_str(), 1);
  } else {
    ::unsetenv("PCSCLITE_CSOCK_NAME");
  }
  EXPECT_EQ(run.status, 2);
  const json document = json::parse(run.out);
  EXPECT_EQ(document["format"], 2);
  EXPECT_TRUE(document["readers"].is_null());
  ASSERT_TRUE(document["failure"].is_string());
  EXPECT_EQ(run.err, "ccm: " + document["failure"].get<std::string>() + "\n");
  EXPECT_EQ(text.status, 2);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, run.err);

  // No card was reached: no reader, nothing crossed, no CPLC.
  EXPECT_EQ(cplc.status, 2);
  const json read = json::parse(cplc.out);
  ASSERT_TRUE(read["failure"].is_string()) << cplc.out;
  EXPECT_EQ(read, json({{"format", 2},
                        {"source", nullptr},
                        {"hex", nullptr},
                        {"referenceDate", "2026-12-24"},
                        {"fields", nullptr},
                        {"reader", nullptr},
                        {"exchanges", json::array()},
                        {"failure", read["failure"]}}));
  EXPECT_EQ(cplc.err, "ccm: " + read["failure"].get<std::string>() + "\n");
  EXPECT_EQ(cplcText.status, 2);
  EXPECT_EQ(cplcText.out, "");
  EXPECT_EQ(cplcText.err, cplc.err);
}

// Expected keys: SHA-256 (`openssl dgst -sha256`) of the XOR of the phone's bytes, each text
// repeated to 51 bytes, worked out by hand: U+00E9 is C3 A9; U+1F600 is the surrogates D83D DE00,
// ED A0 BD ED B8 80; U+0000 is C0 80.
TEST(CcmKey, TakesUtf8AndModifiedUtf8AsThePhoneHandsThemOver) {
  struct Case {
    const char* name;
    std::string first;
    const char* key;
  };
  // The second and third rows expect the same key, because a four-byte character and its surrogate
  // pair stand for the same text on the phone. In the first row C3 A9 is XORed with "b", which is
  // 62, and gives A1 CB over and over, ending in A1 as 51 is odd.
  const Case cases[] = {
      {"two-byte UTF-8", "\xc3\xa9",
       "5505AF9F1D6620AD12195CA6DBC7C36D72E19CADB44F5D38C04CEE84E8F73BAD"},
      {"four-byte UTF-8", "\xf0\x9f\x98\x80",
       "2701D8C8899714F47CF28081771EA96B0DB72DBAB3F81AEC764681457B279559"},
      {"its surrogates, modified UTF-8", "\xed\xa0\xbd\xed\xb8\x80",
       "2701D8C8899714F47CF28081771EA96B0DB72DBAB3F81AEC764681457B279559"},
      {"U+0000 in modified UTF-8", "\xc0\x80",
       "5B04C8CC5AF7DBCD11A5A60B60564DA28A09BF4EC9656A90E264C7BE8E9DD22A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = ccm({"key", c.first, "b"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, std::string(c.key) + "\n");
    // XOR doesn't depend on the order, so exchanging the two texts must give the same key.
    EXPECT_EQ(ccm({"key", "b", c.first}).out, run.out);
  }
}

TEST(CcmKey, RefusesWhatNoJavaStringGivesWithTheOffset) {
  struct Case {
    std::string text;
    const char* line;  // after "ccm: FIRST: "
  };
  // Offsets count bytes from 0 and point at the start of the offending sequence: after the four
  // bytes F0 9F 98 80, a C0 80 is reported at offset 4. F4 90 80 80 would be U+110000, one past
  // the last character. The literal before the lone "a" is split because \xbda would be read as a
  // single escape.
  const Case cases[] = {
      {"a\x80", "offset 1: a continuation byte that continues no sequence"},
      {"a\xc3", "offset 1: a sequence cut short"},
      {"a\xc3z", "offset 1: a sequence cut short"},
      {"a\xff", "offset 1: a byte that is never in UTF-8"},
      {"\xc0\xaf", "offset 0: an overlong form (only C0 80, for U+0000, is taken)"},
      {"\xc1\xbf", "offset 0: an overlong form (only C0 80, for U+0000, is taken)"},
      {"\xe0\x80\xaf", "offset 0: an overlong form (only C0 80, for U+0000, is taken)"},
      {"\xf0\x80\x80\xaf", "offset 0: an overlong form (only C0 80, for U+0000, is taken)"},
      {"ab\xed\xa0\xbd", "offset 2: a high surrogate without a low one after it"},
      {"\xed\xa0\xbd"
       "a",
       "offset 0: a high surrogate without a low one after it"},
      {"\xed\xb8\x80", "offset 0: a low surrogate without a high one before it"},
      {"\xf4\x90\x80\x80", "offset 0: a character past U+10FFFF"},
      {"\xf0\x9f\x98\x80\xc0\x80",
       "offset 4: modified UTF-8 after UTF-8's 00 or four-byte sequences: one form a text"},
      {"\xc0\x80\xf0\x9f\x98\x80",
       "offset 2: UTF-8 after modified UTF-8's C0 80 or surrogates: one form a text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ToolRun run = ccm({"key", c.text, "b"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("ccm: FIRST: ") + c.line + "\n");
    // The label follows the argument's position, while offset and reason stay the same.
    EXPECT_EQ(ccm({"key", "b", c.text}).err, std::string("ccm: SECOND: ") + c.line + "\n");
  }
}

// Found by fuzz_ccm_hex_text (fuzz/regressions/): a "0x" prefix stands once, right before a byte.
TEST(CcmHexText, APrefixStandsOnceRightBeforeAByte) {
  Scratch scratch;
  const std::string out = (scratch / "p.bin").string();
  struct Case {
    const char* apdu;
    const char* error;  // after "ccm: command 1: ", or nullptr when the APDU is taken
  };
  // Columns count characters from 1, separators included, and point at the x. In "00A40400 0x" the
  // digits fill columns 1 to 8, the space is 9 and the 0 is 10, so the x stands at 11. In
  // "0x0x00A40400" the first prefix is followed by another one instead of a byte, and the second x
  // is at 4.
  const Case cases[] = {
      {"0x00 0xA4 0X04 0x00", nullptr},
      {"0x000xA40x040x00", nullptr},
      {"0x00:0xa4,0x04\t0x00", nullptr},
      {"00A40400 0x", "column 11: 'x' is not a hex digit"},
      {"0x0x00A40400", "column 4: 'x' is not a hex digit"},
      {"00A404 0X0X00", "column 11: 'X' is not a hex digit"},
      {"00A404000x", "column 10: 'x' is not a hex digit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.apdu);
    const std::string apdu = c.apdu;
    const ToolRun run = ccm({"build", "--out", out, apdu});
    if (c.error == nullptr) {
      EXPECT_EQ(run.status, 0) << run.err;
      // The accepted spellings all mean the same four bytes, so decoding the file just built must
      // print the same plain line each time.
      EXPECT_EQ(ccm({"decode", "-q", out}).out, "00A40400\n");
    } else {
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.err, std::string("ccm: command 1: ") + c.error + "\n");
    }
  }
  // A CPLC's text is read by the same rule.
  const std::string zeros(84, '0');
  EXPECT_EQ(ccm({"cplc", "0x0x" + zeros}).err, "ccm: CPLC: column 4: 'x' is not a hex digit\n");
  EXPECT_EQ(ccm({"decode", "-q", kPlain, "--cplc", "0X0X" + zeros}).err,
            "ccm: --cplc: column 4: 'X' is not a hex digit\n");
  // A single prefix before the first byte is still taken, so the refusals above are due to the
  // doubled one.
  EXPECT_EQ(ccm({"cplc", "0x" + zeros}).status, 0);
}

TEST(CcmRefDate, TakesOnlyRealDaysWrittenYyyyMmDd) {
  const std::string cplc = std::string(84, '0');
  // Several of these keep the ten characters of a date but put a space or a sign where a digit
  // belongs, which lenient number parsing would accept. 1900 is no leap year, being divisible by
  // 100 but not by 400. The last entry begins with a full-width digit, three bytes in UTF-8.
  const char* const refused[] = {"2026- 1- 1",  "-001-01-01",  "2026-02-30", "2026-1-01",
                                 "20260101",    "2026-13-01",  "2026-00-10", "2026-01-00",
                                 " 2026-01-01", "2026-01-01 ", "1900-02-29", "+026-01-01",
                                 "2026-04-31",  "２026-01-01"};
  for (const char* day : refused) {
    SCOPED_TRACE(day);
    // Both commands must refuse the day with the same words and before printing anything.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"cplc", cplc, "--ref-date", day}, {"inspect", kPlain, "--ref-date", day}}) {
      const ToolRun run = ccm(args);
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err,
                std::string("ccm: --ref-date: ") + day + " is no day in the form YYYY-MM-DD\n");
    }
  }
  // 2024 and 2000 are leap years, the latter because 400 divides it. The first day of year 1 and
  // the last of 9999 are the ends of what four digits can hold, leaving out year 0.
  for (const char* day : {"2024-02-29", "2000-02-29", "0001-01-01", "9999-12-31", "2026-12-24"}) {
    SCOPED_TRACE(day);
    const ToolRun run = ccm({"cplc", cplc, "--json", "--ref-date", day});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(json::parse(run.out)["referenceDate"], day);
  }
}

}  // namespace
}  // namespace trel::tool
