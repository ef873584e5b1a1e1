// parseMetadata's definition. Included only by the two files that instantiate it:
// metadata_parser.cc (NoTrace, the shipped library) and trace.cc (the traced pipeline).
#ifndef TREL_SRC_PACKAGE_METADATA_PARSER_IMPL_H_
#define TREL_SRC_PACKAGE_METADATA_PARSER_IMPL_H_

#include <cstdint>
#include <span>

#include "package/bertlv_reader.h"
#include "package/format.h"
#include "package/metadata_parser.h"

namespace trel {

namespace detail {

// The elements before the signature, in the order they must stand. 37 and 3F50 are entered so
// that the next element is their first child; the others are skipped to reach their next sibling.
// Only an optional element (kBodyElements says which) may be missing, and only a tag mismatch
// makes it missing.
struct ElementStep {
  int entry;
  uint32_t tag;
  uint8_t mode;
  bool optional;
};

constexpr ElementStep bodyStep(int entry, uint32_t tag, uint8_t mode) {
  return {entry, tag, mode, findBodyElement(tag)->optional};
}

inline constexpr ElementStep kBodySteps[] = {
    bodyStep(CCM_META_OUTER, kTagOuter, kEnterElement),
    bodyStep(CCM_META_CONTAINER, kTagContainer, kEnterElement),
    bodyStep(CCM_META_HEADER, kTagHeader, kSkipElement),
    bodyStep(CCM_META_SCRIPTS, kTagScripts, kSkipElement),
    bodyStep(CCM_META_ACCESS, kTagAccess, kSkipElement),
    bodyStep(CCM_META_SCENARIO, kTagScenario, kSkipElement),
};

// The steps follow the table's order, and the signature, read after them, is the table's last.
static_assert([] {
  for (size_t i = 0; i < std::size(kBodySteps); ++i) {
    if (kBodySteps[i].tag != kBodyElements[i].tag) return false;
  }
  return std::size(kBodySteps) + 1 == std::size(kBodyElements) &&
         kBodyElements[std::size(kBodySteps)].tag == kTagSignature;
}());

// checkVersion answers whether `version` is kLccmVersion31, logging "Wrong CCM version" when it
// is not.
template <typename Trace = NoTrace>
bool checkVersion(uint32_t version, Trace trace = {}) {
  if (version == kLccmVersion31) return true;
  logLine<LogLine::kWrongVersion>(trace);
  return false;
}

}  // namespace detail

template <typename Trace>
int32_t parseMetadata(uint32_t version, const ZeroExtended& bytes, uint32_t dataLen,
                      CCMMetaStruct* meta, uint32_t* signatureLen, uint8_t* signature,
                      Trace trace) {
  logLine<LogLine::kParsingStart>(trace, version);
  if (!detail::checkVersion(version, trace)) return kParseFailed;
  logLine<LogLine::kParsingV31>(trace);

  ByteCursor cursor(bytes);
  for (const detail::ElementStep& step : detail::kBodySteps) {
    const int32_t read =
        readElement(step.mode, cursor, dataLen, step.tag, &meta->entry[step.entry], trace);
    if (read == kElementRead) continue;
    if (step.optional && read == kElementWrongTag) {
      // The reader left the cursor in place: the next element is looked for right here.
      logLine<LogLine::kOptionalAbsent>(trace, step.tag);
      continue;
    }
    refuse<Check::kLayout, LogLine::kWrongData>(trace, step.tag);
    return kParseFailed;
  }

  // The signature stands exactly where the value of 37 ends, whatever lies between.
  const BERTLVParseResult& outer = meta->entry[CCM_META_OUTER];
  cursor.moveTo(uint64_t{outer.valueOffset} + outer.length);
  BERTLVParseResult& signatureEntry = meta->entry[CCM_META_SIGNATURE];
  if (readElement(kSkipElement, cursor, dataLen, kTagSignature, &signatureEntry, trace) !=
      kElementRead) {
    refuse<Check::kLayout, LogLine::kWrongData>(trace, kTagSignature);
    return kParseFailed;
  }

  const uint32_t length = signatureEntry.length;
  if (length > *signatureLen) {
    refuse<Check::kSignatureTooLong, LogLine::kSignatureOverflow>(trace);
    return kParseFailed;
  }
  // The length is reported before the 64-byte limit is applied, so a caller with a larger buffer
  // learns the refused length.
  *signatureLen = length;
  if (length > kMaxSignatureLength) {
    refuse<Check::kSignatureTooLong, LogLine::kSignatureOverflow>(trace);
    return kParseFailed;
  }
  trace.signature(signatureEntry.valueOffset, length);
  bytes.copyOut(signatureEntry.valueOffset, std::span<uint8_t>(signature, length));
  logLine<LogLine::kParsingOk>(trace);
  return kParseOk;
}

}  // namespace trel

#endif  // TREL_SRC_PACKAGE_METADATA_PARSER_IMPL_H_
