// The device access control list (3F40) as the library examined it: each entry it compared, with
// the CPLC fields that differ from the device's, the entry that matched or refused, and the
// entries it never looked at.
#include "model/reading.h"

#include "package/format.h"

namespace ccm::model {
namespace {

EntryStatus statusOf(trel::AccessEntryOutcome outcome) {
  switch (outcome) {
    case trel::AccessEntryOutcome::kMatched:
      return EntryStatus::kMatches;
    case trel::AccessEntryOutcome::kDiffers:
      return EntryStatus::kDiffers;
    case trel::AccessEntryOutcome::kWrongDeviceInfo:
    case trel::AccessEntryOutcome::kWrongCplcInfo:
    case trel::AccessEntryOutcome::kTruncated:
    case trel::AccessEntryOutcome::kPastElement:
      break;
  }
  return EntryStatus::kMalformed;
}

std::vector<std::string> fieldKeys(uint32_t differing) {
  std::vector<std::string> keys;
  for (size_t field = 0; field < trel::kCplcFieldCount; ++field) {
    if ((differing >> field) & 1u) keys.emplace_back(trel::kCplcFields[field].key);
  }
  return keys;
}

AccessEntry makeEntry(const Reading& reading, uint32_t index, uint64_t start) {
  AccessEntry entry;
  entry.index = index;
  entry.offset = start;
  entry.range = {start, start + trel::kAccessEntrySize};
  entry.head = {start, start + trel::kAccessCplcOffset};
  entry.cplcRange = {start + trel::kAccessCplcOffset, entry.range.end};
  entry.deviceInfo = reading.bytes.at(start + trel::kAccessDeviceInfoOffset);
  entry.cplcInfo = reading.bytes.at(start + trel::kAccessCplcInfoOffset);
  entry.cplc.resize(trel::kAccessCplcLength);
  reading.bytes.copyOut(entry.cplcRange.begin, entry.cplc);
  entry.fields = breakDownCplc(entry.cplc, reading.reference);
  entry.status = EntryStatus::kNotExamined;
  return entry;
}

// The fields of an entry the library never compared that differ from the given CPLC: the tool's
// own comparison of the bytes, field by field.
std::vector<std::string> differingFields(const AccessEntry& entry, const Bytes& given) {
  uint32_t differing = 0;
  for (size_t field = 0; field < trel::kCplcFieldCount; ++field) {
    const trel::CplcField& f = trel::kCplcFields[field];
    for (uint32_t i = f.offset; i < f.offset + f.length; ++i) {
      if (entry.cplc[i] != given[i]) differing |= uint32_t{1} << field;
    }
  }
  return fieldKeys(differing);
}

}  // namespace

void readAccess(Reading& reading) {
  const Element* element = reading.element(trel::kTagAccess);
  if (element == nullptr || element->valueLength == 0) return;
  AccessControl access{*element, false, {}, 0, {}, std::nullopt};
  const uint64_t value = element->valueOffset;
  access.head = {value, value + trel::kAccessFirstEntryOffset};
  const std::optional<trel::AccessListEvent>& list = reading.trace.accessList;
  access.examined = list.has_value();
  access.count = list ? list->count : reading.bytes.at(value + trel::kAccessCountOffset);

  // The entries the library examined, in its order.
  for (const trel::AccessEntryEvent& event : reading.trace.entries) {
    if (event.outcome == trel::AccessEntryOutcome::kPastElement) break;  // no entry there
    AccessEntry entry = makeEntry(reading, event.index, event.range.begin);
    entry.fits = event.range.end <= element->value.end;
    entry.status = statusOf(event.outcome);
    if (event.outcome == trel::AccessEntryOutcome::kMatched ||
        event.outcome == trel::AccessEntryOutcome::kDiffers) {
      entry.differs = fieldKeys(event.differing);
    }
    if (event.matched()) access.match = event.index;
    access.entries.push_back(std::move(entry));
  }
  // The rest of the list's entries, which the library never looked at: shown as the bytes stand.
  for (uint32_t i = static_cast<uint32_t>(access.entries.size()); i < access.count; ++i) {
    const uint64_t start =
        value + trel::kAccessFirstEntryOffset + uint64_t{trel::kAccessEntrySize} * i;
    if (start >= element->value.end || start >= reading.size()) break;
    AccessEntry entry = makeEntry(reading, i, start);
    entry.fits = entry.range.end <= element->value.end;
    if (reading.cplc) entry.differs = differingFields(entry, reading.cplc->bytes);
    access.entries.push_back(std::move(entry));
  }
  reading.out.access = std::move(access);
}

}  // namespace ccm::model
