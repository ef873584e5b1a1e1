// The CPLC record: the exported globals nativeCPLC and nativeCPLCLen, the one piece of state that
// outlives a call. The library replaces and reads them only through these two functions, which
// hold one lock, so concurrent handleCCM calls never free storage under a reader.
//
// The record's CPLC is its first nativeCPLCLen bytes, at most 42, followed by zeros up to 42:
// one rule for every record, whoever allocated its storage. nativeCPLCLen is all the library
// knows of storage a C caller installed, so nothing past it is ever read; a record the library
// made always has at least 42 bytes of storage.
#ifndef TREL_SRC_PACKAGE_CPLC_RECORD_H_
#define TREL_SRC_PACKAGE_CPLC_RECORD_H_

#include <cstdint>
#include <span>

#include "base/cplc_size.h"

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

// cplcRecordState reads the record's length and whether it has storage, under the lock.
CplcRecordState cplcRecordState();

// copyCplcRecord reads the record under the lock, as cplcRecordState does, and in the same hold
// copies its CPLC into `copy` when it has storage: the first min(nativeCPLCLen, 42) bytes of the
// storage (none for a length below 1), then zeros. Without storage `copy` is left as it is.
CplcRecordState copyCplcRecord(std::span<uint8_t, kCplcSize> copy);

// resetCplcRecordForTesting is for tests only; the library never calls it, and like every name
// without TREL_API it is hidden, never exported. Under the same lock, it releases the storage the
// library allocated and leaves nativeCPLC null and nativeCPLCLen = length. With 0 that is the
// record as the library starts; with another length, the record a failed allocation leaves behind.
void resetCplcRecordForTesting(int32_t length = 0);

}  // namespace trel

#endif  // TREL_SRC_PACKAGE_CPLC_RECORD_H_
