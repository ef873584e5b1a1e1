// HeapBytes: a heap buffer from the C allocator, released with free() when its owner goes. The
// library allocates with malloc and calloc, never through operator new, so it needs no C++
// runtime; a failed allocation is a null HeapBytes, never an exception.
#ifndef TREL_SRC_BASE_HEAP_H_
#define TREL_SRC_BASE_HEAP_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace trel {

struct FreeBytes {
  void operator()(uint8_t* bytes) const { std::free(bytes); }
};

using HeapBytes = std::unique_ptr<uint8_t[], FreeBytes>;

// allocateBytes answers `size` (at least 1) uninitialised bytes, or null.
inline HeapBytes allocateBytes(size_t size) {
  return HeapBytes(static_cast<uint8_t*>(std::malloc(size)));
}

}  // namespace trel

#endif  // TREL_SRC_BASE_HEAP_H_
