// The CPLC record: the exported globals nativeCPLC and nativeCPLCLen, the one piece of state that
// outlives a call. The library replaces and reads them only through these two functions, which
// hold one lock, so concurrent handleCCM calls never free storage under a reader.
#ifndef TREL_SRC_CCM_CPLC_RECORD_H_
#define TREL_SRC_CCM_CPLC_RECORD_H_

#include <cstdint>
#include <span>

#include "base/status.h"

namespace trel {

// replaceCplcRecord stores a new record: fresh zero-filled storage of max(length, 42) bytes whose
// first bytes are the first (at most 42) bytes of `bytes`, and nativeCPLCLen = length. The storage
// the library allocated for the previous record is released; storage that a C caller installed
// itself is left to that caller. When no storage can be had, nativeCPLC becomes null and
// nativeCPLCLen still takes `length`. Returns false in that case.
bool replaceCplcRecord(std::span<const uint8_t> bytes, int32_t length);

struct CplcRecordState {
  int32_t length;   // nativeCPLCLen
  bool hasStorage;  // nativeCPLC is not null
};

// readCplcRecord reads the record under the lock. When `copy` is given and the record has storage,
// the record's first 42 bytes are copied into it; otherwise `copy` is left as it is.
CplcRecordState readCplcRecord(std::span<uint8_t, kCplcSize>* copy = nullptr);

// resetCplcRecordForTesting is for tests only; the library never calls it, and like every name
// without TREL_API it is hidden, never exported. Under the same lock, it releases the storage the
// library allocated and leaves nativeCPLC null and nativeCPLCLen = length. With 0 that is the
// record as the library starts; with another length, the record a failed allocation leaves behind.
void resetCplcRecordForTesting(int32_t length = 0);

}  // namespace trel

#endif  // TREL_SRC_CCM_CPLC_RECORD_H_
