// The signature and the scenario as the library read them.
#include "model/reading.h"

#include <algorithm>

#include "package/format.h"

namespace ccm::model {
namespace {

// Values are shown up to this many bytes.
constexpr uint32_t kMaxShownValue = trel::kMaxSignatureLength;

Bytes shownValue(const Reading& reading, const Element& element) {
  Bytes value(std::min(element.valueLength, kMaxShownValue));
  reading.bytes.copyOut(element.valueOffset, value);
  return value;
}

}  // namespace

void readSignature(Reading& reading) {
  const Element* element = reading.element(trel::kTagSignature);
  if (element == nullptr) return;
  reading.out.signature = Signature{*element, shownValue(reading, *element)};
  // Bytes after the signature: the library never reads them. (Only when the layout was read to
  // its end, so the signature is the element the library took as the signature.)
  const uint64_t end = element->value.end;
  if (end < reading.size()) {
    reading.add(Severity::kNote, "ignored", {end, reading.size()}, "",
                counted(reading.size() - end, "byte", "bytes") + " after the signature, offsets " +
                    number(end) + " to " + number(reading.size() - 1),
                "never reads them");
  }
}

void readScenario(Reading& reading) {
  const Element* element = reading.element(trel::kTagScenario);
  if (element == nullptr || element->valueLength == 0) return;
  Scenario scenario{*element, shownValue(reading, *element), std::nullopt, ""};
  const std::optional<trel::ScenarioEvent>& event = reading.trace.scenario;
  if (event) {
    if (event->numeric) scenario.number = event->number;
    const std::optional<std::string> line = reading.trace.firstText(event->line);
    scenario.starts = line.value_or("");
    if (event->line == trel::LogLine::kScenarioFail) {
      reading.add(
          Severity::kNote, "scenario", {element->offset, element->value.end},
          logTag(trel::kTagScenario),
          event->numeric
              ? "scenario " + number(event->number) + " is none of " + number(trel::kScenario1) +
                    ", " + number(trel::kScenario3) + " and " + number(trel::kScenario1And3)
              : "a scenario value of " + counted(element->valueLength, "byte", "bytes") +
                    " is no " + "number (1 to " +
                    counted(trel::kMaxScenarioLength, "byte", "bytes") + " are read as one)",
          "logs it and goes on",
          line ? std::vector<std::string>{*line} : std::vector<std::string>{});
    }
  }
  reading.out.scenario = std::move(scenario);
}

}  // namespace ccm::model
