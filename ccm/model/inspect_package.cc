#include "model/inspect_package.h"

#include <algorithm>
#include <cstdio>

#include "model/reading.h"
#include "package/bertlv_reader.h"
#include "package/format.h"

namespace ccm {
namespace model {

const trel::ElementEvent* Reading::located(uint32_t tag) const {
  for (const trel::ElementEvent& event : trace.elements) {
    if (event.expectedTag == tag && event.result == trel::kElementRead) return &event;
  }
  return nullptr;
}

namespace {
const Element* find(const std::vector<Element>& elements, uint32_t tag) {
  for (const Element& element : elements) {
    if (element.tag == tag) return &element;
    if (const Element* inside = find(element.children, tag)) return inside;
  }
  return nullptr;
}
}  // namespace

const Element* Reading::element(uint32_t tag) const { return find(out.elements, tag); }

Problem& Reading::add(Severity severity, std::string kind, trel::Range range, std::string element,
                      std::string message, std::string library, std::vector<std::string> log,
                      ProblemOrigin origin) {
  Problem problem;
  problem.severity = severity;
  problem.kind = std::move(kind);
  problem.offset = range.begin;
  problem.length = range.size();
  problem.element = std::move(element);
  problem.message = std::move(message);
  problem.library = std::move(library);
  problem.log = std::move(log);
  out.problems.push_back(std::move(problem));
  origins.push_back(origin);
  return out.problems.back();
}

}  // namespace model

const char* formName(ElementLengthForm form) {
  switch (form) {
    case ElementLengthForm::kShort:
      return "short";
    case ElementLengthForm::kLong1:
      return "81";
    case ElementLengthForm::kLong2:
      return "82";
    case ElementLengthForm::kLong3:
      return "83";
    case ElementLengthForm::kNotLength:
      return "none";
  }
  return "";
}

const char* formName(CommandLengthForm form) {
  switch (form) {
    case CommandLengthForm::kShort:
      return "short";
    case CommandLengthForm::kLong1:
      return "81";
    case CommandLengthForm::kLong2:
      return "82";
    case CommandLengthForm::kLong3:
      return "83";
    case CommandLengthForm::kSelf:
      return "self";
  }
  return "";
}

const char* severityName(Severity severity) {
  switch (severity) {
    case Severity::kError:
      return "error";
    case Severity::kWarning:
      return "warning";
    case Severity::kNote:
      return "note";
  }
  return "";
}

InspectResult inspectPackage(const std::string& source, const Bytes& package,
                             const std::optional<CplcInput>& cplc,
                             std::chrono::year_month_day reference, InspectLimits limits) {
  InspectResult result;
  result.source = source;
  result.referenceDate = formatDate(reference);
  result.size = package.size();
  result.bodyLength = package.empty() ? 0 : package.size() - trel::kVersionSize;
  if (!package.empty()) result.version = package[0];
  if (cplc) result.cplc = GivenCplc{*cplc, breakDownCplc(cplc->bytes, reference)};

  // The library's own run, traced; everything below reads that trace.
  const TraceRun trace =
      tracePackage(package, cplc ? std::optional<Bytes>(cplc->bytes) : std::nullopt);
  model::Reading reading(package, trace, cplc, reference, result);
  reading.maxCommands = limits.maxCommands;
  model::readElements(reading);
  model::readSignature(reading);
  model::readAccess(reading);
  model::readScenario(reading);
  model::readScripts(reading);
  model::readZeros(reading);
  const PipelineRun& run = trace.run;
  result.verdict = {run.endCode, endCodeMeaning(run.endCode), "", run.commands, run.log};
  model::decide(reading);
  return result;
}

}  // namespace ccm
