// CheckedStreams: std::cout and std::cerr write to descriptors 1 and 2 through buffers that
// remember the first write that failed, so that the tool never exits 0 with part of its output.
#ifndef CCM_CLI_STANDARD_STREAMS_H_
#define CCM_CLI_STANDARD_STREAMS_H_

#include <array>
#include <ostream>
#include <streambuf>

namespace ccm {

// DescriptorBuffer: an output stream buffer over a file descriptor it does not own. After a
// failed write it drops everything and keeps the write's errno. A closed pipe (EPIPE, where
// SIGPIPE is ignored) ends the process by SIGPIPE, as a write to it does by default.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd) {
    setp(space_.data(), space_.data() + space_.size());
  }
  DescriptorBuffer(const DescriptorBuffer&) = delete;
  DescriptorBuffer& operator=(const DescriptorBuffer&) = delete;

  // error answers the errno of the first failed write, 0 when every write succeeded.
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  bool drain();

  int fd_;
  int error_ = 0;
  std::array<char, 65536> space_;
};

// CheckedStreams puts std::cout and std::cerr on DescriptorBuffers for its lifetime (one in
// main) and gives the old buffers back at its end.
class CheckedStreams {
 public:
  CheckedStreams();
  CheckedStreams(const CheckedStreams&) = delete;
  CheckedStreams& operator=(const CheckedStreams&) = delete;
  ~CheckedStreams();

  // finish flushes both streams and answers the exit status: `status` when all output reached
  // its stream; otherwise 2, after one line on stderr naming the error when stderr still works.
  int finish(int status);

 private:
  DescriptorBuffer out_{1};
  DescriptorBuffer err_{2};
  std::streambuf* oldOut_;
  std::streambuf* oldErr_;
};

// standardOutputFailed: a write to std::cout has failed (under CheckedStreams), so that a command
// need not go on to report what it wrote there; CheckedStreams::finish names the error.
bool standardOutputFailed();

}  // namespace ccm

#endif  // CCM_CLI_STANDARD_STREAMS_H_
