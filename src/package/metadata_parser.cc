#include "package/metadata_parser.h"

#include "package/metadata_parser_impl.h"

namespace trel {

template int32_t parseMetadata(uint32_t, const ZeroExtended&, uint32_t, CCMMetaStruct*, uint32_t*,
                               uint8_t*, NoTrace);

}  // namespace trel

extern "C" {

int32_t parseMetadataFromBin(uint32_t version, const uint8_t* data, uint32_t dataLen,
                             CCMMetaStruct* meta, uint32_t* signatureLen, uint8_t* signature) {
  // The caller's buffer extent is unknown: nothing at or past dataLen is read (it reads as 0).
  return trel::parseMetadata(version, trel::ZeroExtended(data, dataLen), dataLen, meta,
                             signatureLen, signature);
}

void initCCMMetaStruct(uint32_t version, CCMMetaStruct* meta) {
  if (trel::detail::checkVersion(version) && meta != nullptr) *meta = CCMMetaStruct{};
}

// Nothing of a v3.1 record needs releasing or printing; other versions are reported.
void releaseCCMMetaStruct(uint32_t version, CCMMetaStruct* /*meta*/) {
  trel::detail::checkVersion(version);
}

void printParseResult(uint32_t version, CCMMetaStruct* /*meta*/) {
  trel::detail::checkVersion(version);
}

}  // extern "C"
