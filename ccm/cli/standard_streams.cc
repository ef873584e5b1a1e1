#include "cli/standard_streams.h"

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <span>

#include "storage/replace_file.h"

namespace ccm {

bool DescriptorBuffer::drain() {
  const size_t count = static_cast<size_t>(pptr() - pbase());
  setp(space_.data(), space_.data() + space_.size());
  if (error_ != 0 || count == 0) return error_ == 0;
  errno = 0;
  if (trel::writeFully(fd_, std::span(reinterpret_cast<const uint8_t*>(space_.data()), count),
                       ::write)) {
    return true;
  }
  error_ = errno != 0 ? errno : EIO;
  if (error_ == EPIPE) {
    // SIGPIPE was ignored (inherited so): end as a write to a closed pipe does by default.
    (void)::signal(SIGPIPE, SIG_DFL);
    (void)::raise(SIGPIPE);
  }
  return false;
}

DescriptorBuffer::int_type DescriptorBuffer::overflow(int_type c) {
  drain();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  // A failed write is kept for finish(); the stream stays good so that the output's code runs on
  // as it would, its bytes dropped.
  return traits_type::not_eof(c);
}

int DescriptorBuffer::sync() {
  drain();
  return 0;
}

CheckedStreams::CheckedStreams()
    : oldOut_(std::cout.rdbuf(&out_)), oldErr_(std::cerr.rdbuf(&err_)) {}

CheckedStreams::~CheckedStreams() {
  std::cout.flush();
  std::cerr.flush();
  std::cout.rdbuf(oldOut_);
  std::cerr.rdbuf(oldErr_);
}

bool standardOutputFailed() {
  std::cout.flush();
  const auto* buffer = dynamic_cast<const DescriptorBuffer*>(std::cout.rdbuf());
  return buffer != nullptr && buffer->error() != 0;
}

int CheckedStreams::finish(int status) {
  std::cout.flush();
  std::cerr.flush();
  if (out_.error() != 0) {
    std::cerr << "ccm: standard output: " << std::strerror(out_.error()) << "\n";
    std::cerr.flush();
    return 2;
  }
  return err_.error() != 0 ? 2 : status;
}

}  // namespace ccm
