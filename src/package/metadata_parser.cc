#include "package/metadata_parser.h"

namespace trel {

template int32_t parseMetadata(uint32_t, const ZeroExtended&, uint32_t, CCMMetaStruct*, uint32_t*,
                               uint8_t*, NoTrace);

int32_t parseMetadata(uint32_t version, const ZeroExtended& bytes, uint32_t dataLen,
                      CCMMetaStruct* meta, uint32_t* signatureLen, uint8_t* signature) {
  NoTrace none;
  return parseMetadata(version, bytes, dataLen, meta, signatureLen, signature, none);
}

}  // namespace trel

extern "C" {

int32_t parseMetadataFromBin(uint32_t version, const uint8_t* data, uint32_t dataLen,
                             CCMMetaStruct* meta, uint32_t* signatureLen, uint8_t* signature) {
  // The caller's buffer extent is unknown: nothing at or past dataLen is read (it reads as 0).
  trel::NoTrace none;
  return trel::parseMetadata(version, trel::ZeroExtended(data, dataLen), dataLen, meta,
                             signatureLen, signature, none);
}

void initCCMMetaStruct(uint32_t version, CCMMetaStruct* meta) {
  trel::NoTrace none;
  if (trel::detail::checkVersion(version, none) && meta != nullptr) *meta = CCMMetaStruct{};
}

// Nothing of a v3.1 record needs releasing or printing; other versions are reported.
void releaseCCMMetaStruct(uint32_t version, CCMMetaStruct* /*meta*/) {
  trel::NoTrace none;
  trel::detail::checkVersion(version, none);
}

void printParseResult(uint32_t version, CCMMetaStruct* /*meta*/) {
  trel::NoTrace none;
  trel::detail::checkVersion(version, none);
}

}  // extern "C"
