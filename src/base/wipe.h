// Wiping what held package or key data. A plain memset or fill before a buffer dies is a dead
// store the optimiser may remove; OPENSSL_cleanse is a call it may not, so the bytes are really
// gone when the owner returns.
#ifndef TREL_SRC_BASE_WIPE_H_
#define TREL_SRC_BASE_WIPE_H_

#include <openssl/crypto.h>

#include <cstddef>
#include <span>

namespace trel {

// wipe overwrites `size` bytes at `data` with zeros. Nothing is touched when size is 0.
inline void wipe(void* data, size_t size) {
  if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

template <typename T, size_t Extent>
void wipe(std::span<T, Extent> bytes) {
  wipe(bytes.data(), bytes.size_bytes());
}

// WipeOnExit wipes a region when the scope ends, on every path out of it. The region must
// outlive the guard.
class WipeOnExit {
 public:
  WipeOnExit(void* data, size_t size) : data_(data), size_(size) {}
  template <typename T, size_t Extent>
  explicit WipeOnExit(std::span<T, Extent> bytes) : WipeOnExit(bytes.data(), bytes.size_bytes()) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { wipe(data_, size_); }

 private:
  void* data_;
  size_t size_;
};

}  // namespace trel

#endif  // TREL_SRC_BASE_WIPE_H_
