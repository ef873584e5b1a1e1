// The package metadata parser: walks an LCCM v3.1 body with the element reader, records where its
// seven elements lie in a CCMMetaStruct and copies the signature value out.
#ifndef TREL_SRC_CCM_METADATA_PARSER_H_
#define TREL_SRC_CCM_METADATA_PARSER_H_

#include <cstdint>

#include "base/zero_extended.h"
#include "trelagent.h"

namespace trel {

// The one package version processed: LCCM v3.1.
inline constexpr uint32_t kLccmVersion31 = 0x1F;

// Tags of the seven body elements.
inline constexpr uint32_t kTagOuter = 0x37;
inline constexpr uint32_t kTagContainer = 0x3F50;
inline constexpr uint32_t kTagHeader = 0x3F31;
inline constexpr uint32_t kTagScripts = 0x3F36;
inline constexpr uint32_t kTagAccess = 0x3F40;
inline constexpr uint32_t kTagScenario = 0x3F51;
inline constexpr uint32_t kTagSignature = 0x38;

// The longest signature value accepted.
inline constexpr uint32_t kMaxSignatureLength = 64;

inline constexpr int32_t kParseOk = 0;
inline constexpr int32_t kParseFailed = -1;

// parseMetadata parses the body whose first `dataLen` bytes are the meaningful ones; every byte is
// read through `bytes` (zero past its end). It fills the entries of the elements it locates and
// never clears `meta`; an absent optional element leaves its entry alone. On entry *signatureLen
// is the size of `signature`; on 0 it holds the signature's length and `signature` its value.
// Returns 0 or -1. `meta`, `signatureLen` and `signature` must be valid; at most
// min(*signatureLen, 64) bytes of `signature` are written.
int32_t parseMetadata(uint32_t version, const ZeroExtended& bytes, uint32_t dataLen,
                      CCMMetaStruct* meta, uint32_t* signatureLen, uint8_t* signature);

}  // namespace trel

#endif  // TREL_SRC_CCM_METADATA_PARSER_H_
