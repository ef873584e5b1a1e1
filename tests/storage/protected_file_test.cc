// readFile's result convention and the atomic replacement behind every writer.
#include "storage/protected_file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "storage/replace_file.h"
#include "support/storage_test_support.h"
#include "trel_host/captured_log.h"
#include "trelagent.h"

namespace trel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using trel::host::capturedLog;
using trel::host::error;
using trel::host::info;
using trel::host::LogLine;

// The line expected when the writer gives up on the atomic replacement and writes over the target
// itself. Tests compare the whole text, so the prefix has to match the library's to the letter.
LogLine inPlace(const std::string& reason) { return info("writing in place: " + reason); }

// Fills buffers before a read, so that a byte written where none belongs shows as a change.
constexpr uint8_t kSentinel = 0xAA;
constexpr int64_t kGiB = int64_t{1} << 30;

// Distinct non-zero bytes, so a misplaced or missing byte shows.
Bytes pattern(size_t size, uint8_t seed = 1) {
  Bytes bytes(size);
  // The product is reduced before the seed is added: with seed 1 the bytes are 1, 8, 15 and so on,
  // and index 36 gives 1 + 252 % 251 = 2. As 251 is prime, the remainder does not repeat within
  // 251 bytes, and seed 1 keeps the values in 1 to 251.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 % 251);
  return bytes;
}

using Kind = FileRead::Kind;

// One row serves both interfaces: the C call is checked against `expected` and the C++ call
// against `kind`, with the same file and the same log lines.
struct ReadCase {
  const char* name;
  FileSpec file;
  int32_t maximum;
  // -5 means absent, -1 unreadable, and 0 either empty or not openable, which only the log or the
  // kind tells apart. A positive number is the file's size, and the read took place only if it is
  // not above the maximum.
  int32_t expected;  // readFile's answer
  Kind kind;         // readProtectedFile's answer, with `expected` as its count where it has one
  std::vector<LogLine> log;
};

class ReadFileTest : public ProtectedDirectoryTest {};

TEST_F(ReadFileTest, ResultConventionRowByRow) {
  // The sizes sit on the edges of the limit and of 32 bits. 2 GiB - 1 is 2147483647 and is
  // reported as it is; anything larger is reported as the same number. Cut to 32 bits, 4 GiB + 50
  // would become 50, pass the limit of 100 and be read.
  const std::vector<ReadCase> cases = {
      {"absent file", FileSpec::absent(), 100, -5, Kind::kAbsent, {error("absent file")}},
      {"empty file", FileSpec::of({}), 100, 0, Kind::kEmpty, {}},
      {"shorter than the maximum, buffer not terminated",
       FileSpec::of(pattern(10)),
       100,
       10,
       Kind::kRead,
       {}},
      {"exactly the maximum", FileSpec::of(pattern(100)), 100, 100, Kind::kRead, {}},
      {"one byte over the maximum",
       FileSpec::of(pattern(101)),
       100,
       101,
       Kind::kTooLarge,
       {error("overflow: 101, 100")}},
      {"maximum 0 refuses one byte",
       FileSpec::of(pattern(1)),
       0,
       1,
       Kind::kTooLarge,
       {error("overflow: 1, 0")}},
      {"largest 32-bit size",
       FileSpec::sparse(2 * kGiB - 1),
       100,
       2147483647,
       Kind::kTooLarge,
       {error("overflow: 2147483647, 100")}},
      {"2 GiB",
       FileSpec::sparse(2 * kGiB),
       100,
       2147483647,
       Kind::kTooLarge,
       {error("overflow: 2147483647, 100")}},
      {"3 GiB",
       FileSpec::sparse(3 * kGiB),
       100,
       2147483647,
       Kind::kTooLarge,
       {error("overflow: 2147483647, 100")}},
      {"4 GiB + 50, which a 32-bit size would take for 50",
       FileSpec::sparse(4 * kGiB + 50),
       100,
       2147483647,
       Kind::kTooLarge,
       {error("overflow: 2147483647, 100")}},
      {"exists but cannot be opened",
       FileSpec::unopenable(),
       100,
       0,
       Kind::kUnopenable,
       {error("file open failed")}},
      {"the end cannot be sought", FileSpec::unseekable(), 100, -1, Kind::kUnreadable, {}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = directory_ + "/case";
    const PlacedFile placed(path, c.file);
    // The 16 spare bytes behind the maximum catch a write past the end, and they give the row with
    // maximum 0 a real buffer to look at.
    Bytes buffer(static_cast<size_t>(std::max(c.maximum, 0)) + 16, kSentinel);
    trelHostLogClear();

    EXPECT_EQ(readFile(buffer.data(), path.c_str(), c.maximum), c.expected);
    EXPECT_THAT(capturedLog(), ElementsAreArray(c.log));
    // Only a successful read writes into the buffer, and only the bytes it read.
    Bytes expectedBuffer(buffer.size(), kSentinel);
    // Both bounds are needed: for the file of 101 bytes the result 101 is positive, yet nothing
    // was copied. A negative or zero result copies nothing either.
    if (c.expected > 0 && c.expected <= c.maximum) {
      std::copy(c.file.bytes.begin(), c.file.bytes.end(), expectedBuffer.begin());
    }
    EXPECT_EQ(buffer, expectedBuffer);

    // The C++ call finds the same, logs the same and fills the buffer the same way.
    std::fill(buffer.begin(), buffer.end(), kSentinel);
    // The second call logs the same lines again, so without this the comparison would find each of
    // them twice.
    trelHostLogClear();
    // The span ends at the maximum, not at the end of the buffer, so its length plays the part of
    // readFile's third argument.
    const FileRead read = readProtectedFile(path.c_str(), {buffer.data(), size_t(c.maximum)});
    EXPECT_EQ(read.kind, c.kind);
    const bool counted = c.kind == Kind::kRead || c.kind == Kind::kTooLarge;
    // Only a completed read and a refused oversize file carry a size here. code() then turns kind
    // and count back into readFile's single number, for instance kAbsent into -5 and kUnopenable
    // into 0.
    EXPECT_EQ(read.count, counted ? c.expected : 0);
    EXPECT_EQ(read.code(), c.expected);
    EXPECT_THAT(capturedLog(), ElementsAreArray(c.log));
    EXPECT_EQ(buffer, expectedBuffer);
  }
}

TEST_F(ReadFileTest, APlainFileOnTheWayCountsAsAbsent) {
  writeBytes(directory_ + "/plain", {1});
  uint8_t byte = kSentinel;
  // The system reports a regular file in the middle of a path as ENOTDIR and not as ENOENT. Both
  // have to end in the same answer, -5.
  EXPECT_EQ(readFile(&byte, (directory_ + "/plain/file").c_str(), 1), -5);
  EXPECT_THAT(capturedLog(), ElementsAre(error("absent file")));
  EXPECT_EQ(byte, kSentinel);
}

TEST_F(ReadFileTest, NoDescriptorLeftForTheOpenIsFileOpenFailed) {
  const std::string path = directory_ + "/present";
  writeBytes(path, pattern(5));
  Bytes buffer(8, kSentinel);
  int32_t result = 0;
  {
    // The file is written before the shortage starts, since writing it takes a descriptor as well,
    // and the shortage ends with the block.
    NoFreeDescriptors limit;
    result = readFile(buffer.data(), path.c_str(), 8);
  }
  EXPECT_EQ(result, 0);
  EXPECT_THAT(capturedLog(), ElementsAre(error("file open failed")));
  EXPECT_EQ(buffer, Bytes(8, kSentinel));
}

TEST_F(ReadFileTest, NullPathIsAbsentAndNullBufferReadsNothing) {
  uint8_t byte = kSentinel;
  EXPECT_EQ(readFile(&byte, nullptr, 1), -5);
  EXPECT_THAT(capturedLog(), ElementsAre(error("absent file")));
  const std::string path = directory_ + "/one";
  writeBytes(path, {7});
  // The file exists and its one byte fits the maximum, so the null buffer alone leads to -1. A
  // null path gives -5 instead, as for a file that is not there.
  EXPECT_EQ(readFile(nullptr, path.c_str(), 1), -1);
  EXPECT_EQ(readProtectedFile(nullptr, std::span<uint8_t>(&byte, 1)).kind, Kind::kAbsent);
}

TEST_F(ReadFileTest, ANegativeMaximumRefusesEvenAnEmptyFile) {
  // readFile compares the size with the maximum before anything else; the C++ call, whose
  // maximum is its buffer's size, has no such case.
  const std::string path = directory_ + "/empty";
  writeBytes(path, {});
  // Size 0 is greater than -1, so the file is refused and its size returned. The number 0 is also
  // the answer for an empty file under a valid maximum; only the overflow line shows the
  // difference.
  EXPECT_EQ(readFile(nullptr, path.c_str(), -1), 0);
  EXPECT_THAT(capturedLog(), ElementsAre(error("overflow: 0, -1")));
}

class WriteFileTest : public ProtectedDirectoryTest {
 protected:
  std::string target() const { return directory_ + "/file"; }
};

TEST_F(WriteFileTest, FileHoldsExactlyTheNewBytes) {
  struct Case {
    const char* name;
    // Without a value the row starts with no file at all, which is not the same as starting with
    // an empty one.
    std::optional<Bytes> before;
    Bytes written;
  };
  const std::vector<Case> cases = {
      {"no file before", std::nullopt, pattern(84)},
      {"fewer bytes than the file held", pattern(50, 9), pattern(10)},
      {"more bytes than the file held", pattern(3, 9), pattern(100)},
      {"count 0 creates an empty file", std::nullopt, {}},
      {"count 0 empties a file", pattern(20, 9), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes away the previous round's file, so that the rows without earlier content really create
    // theirs. Removing a missing file is not an error.
    std::filesystem::remove(target());
    if (c.before) writeBytes(target(), *c.before);
    trelHostLogClear();

    // The result is the number of bytes written, hence 0 for the empty rows. An empty vector may
    // hand over a null pointer, so null has to be accepted with count 0, although it is refused
    // with any other count tested below.
    EXPECT_EQ(
        writeFile(target().c_str(), c.written.data(), static_cast<uint32_t>(c.written.size())),
        static_cast<int32_t>(c.written.size()));
    EXPECT_EQ(readBytes(target()), c.written);
    EXPECT_THAT(entries(directory_), ElementsAre("file")) << "a new file was left behind";
    EXPECT_THAT(capturedLog(), IsEmpty());
  }
}

TEST_F(WriteFileTest, NewFileHasMode0660UnderTheUmask) {
  struct Case {
    mode_t umask;
    mode_t mode;
  };
  // The expected mode is 0660 with the umask's bits taken away: 022 removes the group's write bit
  // and leaves 0640, and 077 leaves 0600. 027 gives the same as 022 because others have no bits in
  // 0660 to lose.
  for (const Case& c : {Case{0, 0660}, Case{022, 0640}, Case{027, 0640}, Case{077, 0600}}) {
    SCOPED_TRACE(c.umask);
    std::filesystem::remove(target());
    // The umask belongs to the whole process. It is changed for this one call and put back before
    // the first ASSERT, which could leave the test early.
    const mode_t saved = ::umask(c.umask);
    const Bytes content = pattern(4);
    const int32_t result = writeFile(target().c_str(), content.data(), 4);
    ::umask(saved);
    ASSERT_EQ(result, 4);
    struct stat status {};
    ASSERT_EQ(::stat(target().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, c.mode);
  }
}

TEST_F(WriteFileTest, MissingDirectoryFailsAtTheOpen) {
  const std::string path = directory_ + "/missing/file";
  const Bytes content = pattern(4);
  EXPECT_EQ(writeFile(path.c_str(), content.data(), 4), -1);
  EXPECT_THAT(capturedLog(), ElementsAre(error("failed to open file")));
  EXPECT_THAT(entries(directory_), IsEmpty());
}

TEST_F(WriteFileTest, FailingWriteKeepsTheOldContent) {
  const Bytes before = pattern(50, 9);
  writeBytes(target(), before);
  const Bytes content = pattern(84);
  int32_t result = 0;
  {
    // The first write stops at 10 bytes and the next one fails, in the new file and then in
    // place, where the 10 bytes written over the old content are written back.
    FileSizeLimit limit(10);
    // The old content of 50 bytes is itself longer than the limit. It can be restored only because
    // the write in place does not truncate first: the bytes behind the first 10 are still there,
    // and could not be written again under the limit.
    result = writeFile(target().c_str(), content.data(), 84);
  }
  EXPECT_EQ(result, -1);
  EXPECT_EQ(readBytes(target()), before);
  EXPECT_THAT(entries(directory_), ElementsAre("file")) << "the new file must be removed";
  EXPECT_THAT(capturedLog(), ElementsAre(inPlace("the new file cannot be written")));
}

TEST_F(WriteFileTest, ADirectoryAtThePathIsRefusedAtTheOpen) {
  // As the plain write: a directory cannot be opened for writing.
  std::filesystem::create_directory(target());
  // The entry makes a lost or emptied directory visible, which the directory's name alone would
  // not.
  writeBytes(target() + "/inside", {1, 2});
  const Bytes content = pattern(8);
  EXPECT_EQ(writeFile(target().c_str(), content.data(), 8), -1);
  EXPECT_THAT(capturedLog(), ElementsAre(error("failed to open file")));
  EXPECT_THAT(entries(directory_), ElementsAre("file"));
  EXPECT_EQ(readBytes(target() + "/inside"), (Bytes{1, 2}));
}

TEST_F(WriteFileTest, CountsTheResultCannotCarryAreRefusedUntouched) {
  const Bytes before = pattern(6, 9);
  writeBytes(target(), before);
  const Bytes content = pattern(4);
  // Nothing is read from the buffer: the count alone decides.
  EXPECT_EQ(writeFile(target().c_str(), content.data(), 0x80000000u), -1);
  EXPECT_EQ(writeFile(target().c_str(), nullptr, 3), -1);
  EXPECT_THAT(capturedLog(), ElementsAre(error("refused write of 2147483648 bytes"),
                                         error("refused write of 3 bytes")));
  EXPECT_EQ(readBytes(target()), before);
}

// What the substituted write calls saw.
struct WriterObservation {
  std::string target;
  int calls = 0;
  // Both flags start as true and are only ever cleared, so a single bad call among dozens is still
  // known at the end.
  bool closeOnExec = true;
  bool targetStayedOld = true;
  Bytes oldContent;
};
// The substituted write functions get only the arguments of write, so they leave what they see in
// this global. The fixture resets it for each test; a test with several rounds has to reset the
// call count itself.
WriterObservation observed;

void observe(int fd) {
  ++observed.calls;
  const int flags = ::fcntl(fd, F_GETFD);
  // A descriptor without this flag would be inherited by any program that another thread starts
  // meanwhile. A failing fcntl counts as a missing flag.
  if (flags < 0 || (flags & FD_CLOEXEC) == 0) observed.closeOnExec = false;
  // The target is read by its path during the write, so a change made before the rename is noticed
  // at the call where it first shows.
  if (readBytes(observed.target) != observed.oldContent) observed.targetStayedOld = false;
}

// Every other call is interrupted; the others write at most 3 bytes.
ssize_t writeInPieces(int fd, const void* data, size_t size) {
  observe(fd);
  // The counter has already been raised by observe, so calls 1, 3, 5 and so on are the interrupted
  // ones. The writer must repeat such a call with the same data, without advancing.
  if (observed.calls % 2 == 1) {
    errno = EINTR;
    return -1;
  }
  return ::write(fd, data, std::min<size_t>(size, 3));
}

ssize_t writeNothing(int fd, const void*, size_t) {
  observe(fd);
  return observed.calls > 50 ? (errno = EIO, -1) : 0;  // a loop that spins ends here, failing
}

ssize_t writeFails(int fd, const void*, size_t) {
  observe(fd);
  errno = EIO;
  return -1;
}

class ReplaceFileTest : public WriteFileTest {
 protected:
  void SetUp() override {
    WriteFileTest::SetUp();
    // The members are given in order: path, call count, the two flags, and the 30 bytes that the
    // target is filled with on the next line.
    observed = WriterObservation{target(), 0, true, true, pattern(30, 9)};
    writeBytes(target(), observed.oldContent);
  }
};

TEST_F(ReplaceFileTest, ShortWritesAndInterruptionsAreCompleted) {
  const Bytes content = pattern(84);
  EXPECT_EQ(replaceFile(target().c_str(), content, writeInPieces), ReplaceOutcome::kReplaced);
  EXPECT_EQ(readBytes(target()), content);
  EXPECT_EQ(observed.calls, 56);  // 28 writes of 3 bytes, each after an interrupted call
  EXPECT_TRUE(observed.closeOnExec) << "the new file's descriptor must be close-on-exec";
  EXPECT_TRUE(observed.targetStayedOld) << "the target changed before the rename";
  EXPECT_THAT(entries(directory_), ElementsAre("file"));
}

TEST_F(ReplaceFileTest, FailedWritesFallBackInPlaceAndKeepTheOldContent) {
  struct Case {
    const char* name;
    WriteCall write;
  };
  for (const Case& c : {Case{"no progress", writeNothing}, Case{"error", writeFails}}) {
    SCOPED_TRACE(c.name);
    // The expected count is per round; without the reset the second row would find 4 calls instead
    // of 2.
    observed.calls = 0;
    trelHostLogClear();
    EXPECT_EQ(replaceFile(target().c_str(), pattern(84), c.write), ReplaceOutcome::kWriteFailed);
    // One call into the new file, one in place; a write without progress is not retried.
    EXPECT_EQ(observed.calls, 2);
    EXPECT_EQ(readBytes(target()), observed.oldContent);
    EXPECT_THAT(entries(directory_), ElementsAre("file"));
    EXPECT_THAT(capturedLog(), ElementsAre(inPlace("the new file cannot be written")));
  }
}

TEST_F(ReplaceFileTest, FailingRenameRemovesTheNewFile) {
  // While the new file is written, the target becomes a directory that is not empty, which no
  // rename can replace; the write in place then fails at the open as the plain write would.
  static std::string path;
  // The lambda captures nothing and reaches the path through this static variable, which is
  // therefore set again on every run.
  path = target();
  const WriteCall replaceTargetByDirectory = [](int fd, const void* data, size_t size) {
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    writeBytes(path + "/inside", {1, 2});
    return ::write(fd, data, size);
  };
  EXPECT_EQ(replaceFile(target().c_str(), pattern(8), replaceTargetByDirectory),
            ReplaceOutcome::kOpenFailed);
  EXPECT_THAT(entries(directory_), ElementsAre("file"));
  EXPECT_EQ(readBytes(target() + "/inside"), (Bytes{1, 2}));
  // The fallback is not announced when its own open fails: the error line stands alone.
  EXPECT_THAT(capturedLog(), ElementsAre(error("failed to open file")));
}

TEST_F(ReplaceFileTest, NewFileIsWrittenBesideTheTarget) {
  // While the content is being written the directory holds the target and one hidden new file.
  struct Seen {
    std::vector<std::string> names;
  };
  // The new file has to be in the target's directory, as a rename is atomic only within one file
  // system. The listing is taken from inside the write call, the moment at which both names exist.
  static Seen seen;
  seen = {};
  static std::string directory;
  directory = directory_;
  const WriteCall look = [](int fd, const void* data, size_t size) -> ssize_t {
    seen.names = entries(directory);
    return ::write(fd, data, size);
  };
  ASSERT_EQ(replaceFile(target().c_str(), pattern(4), look), ReplaceOutcome::kReplaced);
  ASSERT_EQ(seen.names.size(), 2u);
  // The hidden name sorts first because '.' comes before 'f'.
  EXPECT_EQ(seen.names[1], "file");
  EXPECT_TRUE(seen.names[0].starts_with(".file.")) << seen.names[0];
}

TEST_F(WriteFileTest, EveryDescriptorIsClosedOnEveryPath) {
  const std::string socketPath = directory_ + "/socket";
  const std::string fifoPath = directory_ + "/fifo";
  const std::string small = directory_ + "/small";
  const PlacedFile socketNode(socketPath, FileSpec::unopenable());
  const PlacedFile fifo(fifoPath, FileSpec::unseekable());
  const PlacedFile large(target(), FileSpec::of(pattern(120)));
  writeBytes(small, pattern(5));
  const Bytes content = pattern(40);

  // Counted after the socket, the FIFO and the files are in place, so whatever they hold open is
  // part of both counts.
  const size_t before = openDescriptorCount();
  Bytes buffer(200);
  // In this order: too large (120 bytes against 100), read, not openable, not seekable, absent.
  // The results are left unchecked because only the descriptors matter here.
  for (const std::string& path : {target(), small, socketPath, fifoPath, directory_ + "/none"}) {
    readFile(buffer.data(), path.c_str(), 100);
  }
  writeFile(small.c_str(), content.data(), 40);
  writeFile((directory_ + "/missing/x").c_str(), content.data(), 40);
  {
    FileSizeLimit limit(10);
    // Both attempts fail under the limit, the new file and the write in place, so the cleanup of
    // both is passed through.
    writeFile(small.c_str(), content.data(), 40);
  }
  replaceFile(small.c_str(), content, writeFails);
  // Through a symbolic link (its target replaced, or written in place after a failure), into a
  // FIFO, over a hard link, failing half-way.
  const std::string link = directory_ + "/link";
  const std::string hardLink = directory_ + "/hard";
  std::filesystem::create_symlink(small, link);
  std::filesystem::create_hard_link(target(), hardLink);
  writeFile(link.c_str(), content.data(), 40);
  writeFile(fifoPath.c_str(), content.data(), 4);
  writeFile(hardLink.c_str(), content.data(), 40);
  {
    FileSizeLimit limit(10);
    writeFile(hardLink.c_str(), content.data(), 40);
  }
  replaceFile(link.c_str(), content, writeFails);
  // A single comparison covers all the calls above, so a leak in any of them raises the count, but
  // the failure does not tell which one it was.
  EXPECT_EQ(openDescriptorCount(), before);
}

}  // namespace
}  // namespace trel::testing
