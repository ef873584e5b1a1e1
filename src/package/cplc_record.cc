#include "package/cplc_record.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "base/mutex.h"
#include "trelagent.h"

extern "C" {
uint8_t* nativeCPLC = nullptr;
int32_t nativeCPLCLen = 0;
}

namespace trel {
namespace {

// Constant-initialised: the library runs no code when it is loaded.
constinit Mutex recordLock;
// The storage this library allocated for the latest record. Only this is ever released: a C
// caller may have pointed nativeCPLC at storage of its own, which stays the caller's.
constinit uint8_t* ownedStorage = nullptr;

// install makes `storage` (allocated here, or null) and `length` the record under the lock, then
// releases the storage this library allocated for the record before.
void install(uint8_t* storage, int32_t length) {
  uint8_t* released = nullptr;
  {
    MutexLock hold(recordLock);
    released = ownedStorage;
    nativeCPLC = storage;
    nativeCPLCLen = length;
    ownedStorage = storage;
  }
  std::free(released);
}

}  // namespace

bool replaceCplcRecord(std::span<const uint8_t> bytes, int32_t length) {
  // The storage has the length given, never less than 42 bytes, though only 42 are ever filled;
  // the rest is zero. Storage the copy fills whole (the usual 42 bytes of a 42-byte record) needs
  // no zeroing first; calloc leaves the zero pages of a large length untouched until read.
  const size_t size = static_cast<size_t>(std::max<int64_t>(length, kCplcSize));
  const size_t kept = std::min<size_t>(bytes.size(), kCplcSize);
  auto* storage = static_cast<uint8_t*>(kept == size ? std::malloc(size) : std::calloc(size, 1));
  if (storage != nullptr && kept != 0) std::memcpy(storage, bytes.data(), kept);
  install(storage, length);
  return storage != nullptr;
}

CplcRecordState cplcRecordState() {
  MutexLock hold(recordLock);
  return {nativeCPLCLen, nativeCPLC != nullptr};
}

CplcRecordState copyCplcRecord(std::span<uint8_t, kCplcSize> copy) {
  MutexLock hold(recordLock);
  if (nativeCPLC != nullptr) {
    // nativeCPLCLen is all that is known of storage a C caller installed: never read past it.
    const size_t kept = static_cast<size_t>(std::clamp<int32_t>(nativeCPLCLen, 0, kCplcSize));
    std::memcpy(copy.data(), nativeCPLC, kept);
    std::fill(copy.begin() + static_cast<std::ptrdiff_t>(kept), copy.end(), uint8_t{0});
  }
  return {nativeCPLCLen, nativeCPLC != nullptr};
}

void resetCplcRecordForTesting(int32_t length) { install(nullptr, length); }

}  // namespace trel
