// Wiping what held package or key data. A plain memset or fill before a buffer dies is a dead
// store the optimiser may remove; explicit_bzero and OPENSSL_cleanse are calls it may not, so the
// bytes are really gone when the owner returns. glibc's explicit_bzero is its memset behind a
// compiler barrier, as BoringSSL's OPENSSL_cleanse (Android's) is; OpenSSL's is a store loop
// several times slower, so it serves only where the C library has no explicit_bzero.
#ifndef TREL_SRC_BASE_WIPE_H_
#define TREL_SRC_BASE_WIPE_H_

#include <string.h>  // first: it tells whether the C library is glibc

#include <cstddef>
#include <span>

#if !defined(__GLIBC__)
#include <openssl/crypto.h>
#endif

namespace trel {

// wipe overwrites `size` bytes at `data` with zeros. Nothing is touched when size is 0.
inline void wipe(void* data, size_t size) {
  if (data == nullptr || size == 0) return;
#if defined(__GLIBC__)
  explicit_bzero(data, size);
#else
  OPENSSL_cleanse(data, size);
#endif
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
