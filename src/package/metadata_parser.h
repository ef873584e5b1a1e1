// The package metadata parser: walks an LCCM v3.1 body with the element reader, records where its
// seven elements lie in a CCMMetaStruct and copies the signature value out.
#ifndef TREL_SRC_PACKAGE_METADATA_PARSER_H_
#define TREL_SRC_PACKAGE_METADATA_PARSER_H_

#include <cstdint>

#include "base/zero_extended.h"
#include "package/format.h"
#include "package/trace.h"
#include "trelagent.h"

namespace trel {

inline constexpr int32_t kParseOk = 0;
inline constexpr int32_t kParseFailed = -1;

// parseMetadata parses the body whose first `dataLen` bytes are the meaningful ones; every byte is
// read through `bytes` (zero past its end). It fills the entries of the elements it locates and
// never clears `meta`; an absent optional element leaves its entry alone. On entry *signatureLen
// is the size of `signature`; on 0 it holds the signature's length and `signature` its value.
// Returns kParseOk or kParseFailed. `meta`, `signatureLen` and `signature` must be valid; at most
// min(*signatureLen, kMaxSignatureLength) bytes of `signature` are written. A refusal is decided
// in `trace` (Check::kLayout with the element's tag, or kSignatureTooLong). Defined in
// metadata_parser_impl.h.
template <typename Trace = NoTrace>
int32_t parseMetadata(uint32_t version, const ZeroExtended& bytes, uint32_t dataLen,
                      CCMMetaStruct* meta, uint32_t* signatureLen, uint8_t* signature,
                      Trace trace = {});
extern template int32_t parseMetadata(uint32_t, const ZeroExtended&, uint32_t, CCMMetaStruct*,
                                      uint32_t*, uint8_t*, NoTrace);

}  // namespace trel

#endif  // TREL_SRC_PACKAGE_METADATA_PARSER_H_
