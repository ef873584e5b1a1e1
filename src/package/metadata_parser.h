// The package metadata parser: walks an LCCM v3.1 body with the element reader, records where its
// seven elements lie in a CCMMetaStruct and copies the signature value out.
#ifndef TREL_SRC_PACKAGE_METADATA_PARSER_H_
#define TREL_SRC_PACKAGE_METADATA_PARSER_H_

#include <cstdint>
#include <span>

#include "base/zero_extended.h"
#include "package/bertlv_reader.h"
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
// Returns 0 or -1. `meta`, `signatureLen` and `signature` must be valid; at most
// min(*signatureLen, 64) bytes of `signature` are written. A refusal is decided in `trace`
// (Check::kLayout with the element's tag, or kSignatureTooLong).
template <typename Trace>
int32_t parseMetadata(uint32_t version, const ZeroExtended& bytes, uint32_t dataLen,
                      CCMMetaStruct* meta, uint32_t* signatureLen, uint8_t* signature, Trace trace);
extern template int32_t parseMetadata(uint32_t, const ZeroExtended&, uint32_t, CCMMetaStruct*,
                                      uint32_t*, uint8_t*, NoTrace);

// parseMetadata without a trace.
int32_t parseMetadata(uint32_t version, const ZeroExtended& bytes, uint32_t dataLen,
                      CCMMetaStruct* meta, uint32_t* signatureLen, uint8_t* signature);

// ---- Definition ---------------------------------------------------------------------------------

namespace detail {

// The elements inside 37, in the order they must stand. 37 and 3F50 are entered so that the next
// element is their first child; the others are skipped to reach their next sibling. Only an
// optional element may be missing, and only a tag mismatch makes it missing.
struct ElementStep {
  int entry;
  uint32_t tag;
  uint8_t mode;
  bool optional;
};

inline constexpr ElementStep kBodySteps[] = {
    {CCM_META_OUTER, kTagOuter, kEnterElement, false},
    {CCM_META_CONTAINER, kTagContainer, kEnterElement, false},
    {CCM_META_HEADER, kTagHeader, kSkipElement, false},
    {CCM_META_SCRIPTS, kTagScripts, kSkipElement, false},
    {CCM_META_ACCESS, kTagAccess, kSkipElement, true},
    {CCM_META_SCENARIO, kTagScenario, kSkipElement, true},
};

// checkVersion answers whether `version` is 31, logging "Wrong CCM version" when it is not.
template <typename Trace>
bool checkVersion(uint32_t version, Trace trace) {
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
    if constexpr (Trace::kEnabled) trace.decide(Check::kLayout, step.tag);
    logLine<LogLine::kWrongData>(trace, step.tag);
    return kParseFailed;
  }

  // The signature stands exactly where the value of 37 ends, whatever lies between.
  const BERTLVParseResult& outer = meta->entry[CCM_META_OUTER];
  cursor.moveTo(uint64_t{outer.valueOffset} + outer.length);
  BERTLVParseResult& signatureEntry = meta->entry[CCM_META_SIGNATURE];
  if (readElement(kSkipElement, cursor, dataLen, kTagSignature, &signatureEntry, trace) !=
      kElementRead) {
    if constexpr (Trace::kEnabled) trace.decide(Check::kLayout, kTagSignature);
    logLine<LogLine::kWrongData>(trace, kTagSignature);
    return kParseFailed;
  }

  const uint32_t length = signatureEntry.length;
  if (length > *signatureLen) {
    if constexpr (Trace::kEnabled) trace.decide(Check::kSignatureTooLong);
    logLine<LogLine::kSignatureOverflow>(trace);
    return kParseFailed;
  }
  // The length is reported before the 64-byte limit is applied, so a caller with a larger buffer
  // learns the refused length.
  *signatureLen = length;
  if (length > kMaxSignatureLength) {
    if constexpr (Trace::kEnabled) trace.decide(Check::kSignatureTooLong);
    logLine<LogLine::kSignatureOverflow>(trace);
    return kParseFailed;
  }
  if constexpr (Trace::kEnabled) {
    trace.zerosInBody(signatureEntry.valueOffset, uint64_t{signatureEntry.valueOffset} + length,
                      ZerosReason::kSignatureValue);
  }
  bytes.copyOut(signatureEntry.valueOffset, std::span<uint8_t>(signature, length));
  logLine<LogLine::kParsingOk>(trace);
  return kParseOk;
}

}  // namespace trel

#endif  // TREL_SRC_PACKAGE_METADATA_PARSER_H_
