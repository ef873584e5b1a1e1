#include "ccm/metadata_parser.h"

#include <span>

#include "base/log.h"
#include "ccm/bertlv_reader.h"

namespace trel {
namespace {

// The elements inside 37, in the order they must stand. 37 and 3F50 are entered so that the next
// element is their first child; the others are skipped to reach their next sibling. Only an
// optional element may be missing, and only a tag mismatch makes it missing.
struct ElementStep {
  int entry;
  uint32_t tag;
  uint8_t mode;
  bool optional;
};

constexpr ElementStep kBodySteps[] = {
    {CCM_META_OUTER, kTagOuter, kEnterElement, false},
    {CCM_META_CONTAINER, kTagContainer, kEnterElement, false},
    {CCM_META_HEADER, kTagHeader, kSkipElement, false},
    {CCM_META_SCRIPTS, kTagScripts, kSkipElement, false},
    {CCM_META_ACCESS, kTagAccess, kSkipElement, true},
    {CCM_META_SCENARIO, kTagScenario, kSkipElement, true},
};

bool checkVersion(uint32_t version) {
  if (version == kLccmVersion31) return true;
  logError("Wrong CCM version");
  return false;
}

}  // namespace

int32_t parseMetadata(uint32_t version, const ZeroExtended& bytes, uint32_t dataLen,
                      CCMMetaStruct* meta, uint32_t* signatureLen, uint8_t* signature) {
  logInfo("Parsing start %u", version);
  if (!checkVersion(version)) return kParseFailed;
  logInfo("LCCM v3.1 Parsing Start");

  ByteCursor cursor(bytes);
  for (const ElementStep& step : kBodySteps) {
    const int32_t read =
        readElement(step.mode, cursor, dataLen, step.tag, &meta->entry[step.entry]);
    if (read == kElementRead) continue;
    if (step.optional && read == kElementWrongTag) {
      // The reader left the cursor in place: the next element is looked for right here.
      logError("It's ok TAG[%04X] is optional tag", step.tag);
      continue;
    }
    logError("Wrong data: %04X", step.tag);
    return kParseFailed;
  }

  // The signature stands exactly where the value of 37 ends, whatever lies between.
  const BERTLVParseResult& outer = meta->entry[CCM_META_OUTER];
  cursor.moveTo(uint64_t{outer.valueOffset} + outer.length);
  BERTLVParseResult& signatureEntry = meta->entry[CCM_META_SIGNATURE];
  if (readElement(kSkipElement, cursor, dataLen, kTagSignature, &signatureEntry) != kElementRead) {
    logError("Wrong data: %04X", kTagSignature);
    return kParseFailed;
  }

  const uint32_t length = signatureEntry.length;
  if (length > *signatureLen) {
    logError("signatureTLV overflow");
    return kParseFailed;
  }
  // The length is reported before the 64-byte limit is applied, so a caller with a larger buffer
  // learns the refused length.
  *signatureLen = length;
  if (length > kMaxSignatureLength) {
    logError("signatureTLV overflow");
    return kParseFailed;
  }
  bytes.copyOut(signatureEntry.valueOffset, std::span<uint8_t>(signature, length));
  logInfo("Parsing was ok");
  return kParseOk;
}

}  // namespace trel

extern "C" {

int32_t parseMetadataFromBin(uint32_t version, const uint8_t* data, uint32_t dataLen,
                             CCMMetaStruct* meta, uint32_t* signatureLen, uint8_t* signature) {
  // The caller's buffer extent is unknown: nothing at or past dataLen is read (it reads as 0).
  return trel::parseMetadata(version, trel::ZeroExtended(data, dataLen), dataLen, meta,
                             signatureLen, signature);
}

void initCCMMetaStruct(uint32_t version, CCMMetaStruct* meta) {
  if (trel::checkVersion(version) && meta != nullptr) *meta = CCMMetaStruct{};
}

// Nothing of a v3.1 record needs releasing or printing; other versions are reported.
void releaseCCMMetaStruct(uint32_t version, CCMMetaStruct* /*meta*/) {
  trel::checkVersion(version);
}

void printParseResult(uint32_t version, CCMMetaStruct* /*meta*/) { trel::checkVersion(version); }

}  // extern "C"
