#include "render/render.h"

#include "input/words.h"
#include "model/inspect_package.h"

namespace ccm {
namespace {

// The state decides which other key exists: "date" only for a real date, "note" only for an
// invalid one. A reader has to look at "state" first. A new state without a case here would come
// out as null.
Json dateJson(const CplcDate& date) {
  Json out;
  switch (date.state) {
    case CplcDate::State::kDate:
      out["state"] = "date";
      out["date"] = formatDate(date.date);
      break;
    case CplcDate::State::kNotSet:
      out["state"] = "not set";
      break;
    case CplcDate::State::kInvalid:
      out["state"] = "invalid";
      out["note"] = date.note;
      break;
  }
  return out;
}

Json fieldsJson(const std::vector<CplcField>& fields) {
  Json out = Json::array();
  for (const CplcField& field : fields) {
    Json item;
    item["key"] = field.key;
    item["name"] = field.name;
    item["offset"] = field.offset;
    item["length"] = field.length;
    item["hex"] = toHex(field.bytes);
    // A field without a date has no "date" key at all, unlike the nulls used elsewhere in the
    // document.
    if (field.date) item["date"] = dateJson(*field.date);
    out.push_back(std::move(item));
  }
  return out;
}

Json elementJson(const Element& element) {
  Json out;
  out["tag"] = logTag(element.tag);
  out["tagText"] = tagText(element.tag);
  out["name"] = element.name;
  out["longName"] = element.longName;
  out["depth"] = element.depth;
  out["offset"] = element.offset;
  out["tagLength"] = element.tagWidth;
  out["headerLength"] = element.headerLength;
  out["lengthByte"] = toHex(&element.lengthByte, 1);
  out["lengthForm"] = formName(element.form);
  out["valueOffset"] = element.valueOffset;
  out["valueLength"] = element.valueLength;
  out["valueInFile"] = element.valueInFile;
  Json children = Json::array();
  for (const Element& child : element.children) children.push_back(elementJson(child));
  out["children"] = std::move(children);
  return out;
}

// A byte range [begin, end) of file offsets, as the array [begin, end].
Json rangeJson(trel::Range range) { return Json::array({range.begin, range.end}); }

// Keeps zero apart from absent: a value of 0 is written as 0, and only an unset one as null.
Json optionalNumber(const std::optional<uint32_t>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json gpFieldJson(const GpField& field) {
  Json out;
  out["name"] = field.name;
  out["offset"] = field.offset;
  out["length"] = field.length;
  out["hex"] = field.hex;
  out["text"] = field.text.empty() ? Json(nullptr) : Json(field.text);
  Json fields = Json::array();
  for (const GpField& inside : field.fields) fields.push_back(gpFieldJson(inside));
  out["fields"] = std::move(fields);
  return out;
}

Json apduJson(const ApduHeader& apdu) {
  Json out;
  out["complete"] = apdu.complete;
  if (apdu.complete) {
    out["cla"] = toHex(&apdu.cla, 1);
    out["ins"] = toHex(&apdu.ins, 1);
    out["p1"] = toHex(&apdu.p1, 1);
    out["p2"] = toHex(&apdu.p2, 1);
    out["class"] = className(apdu.apduClass);
    out["channel"] = apdu.channel;
    out["secureMessaging"] = apdu.secureMessaging;
    out["chaining"] = apdu.chaining;
    out["instruction"] = apdu.instruction.empty() ? Json(nullptr) : Json(apdu.instruction);
    out["case"] = apdu.isoCase.empty() ? Json(nullptr) : Json(std::string(apdu.isoCase));
    out["extended"] = apdu.extended;
    out["lc"] = optionalNumber(apdu.lc);
    out["le"] = optionalNumber(apdu.le);
  }
  out["note"] = apdu.note.empty() ? Json(nullptr) : Json(apdu.note);
  // GlobalPlatform's fields, from the APDU's first byte; null for another command.
  if (apdu.gp) {
    Json fields = Json::array();
    for (const GpField& field : apdu.gp->fields) fields.push_back(gpFieldJson(field));
    out["gp"] = {{"fields", std::move(fields)},
                 {"problem", apdu.gp->problem.empty() ? Json(nullptr) : Json(apdu.gp->problem)}};
  } else {
    out["gp"] = nullptr;
  }
  return out;
}

Json commandJson(const Command& command) {
  Json out;
  out["index"] = command.index;
  out["walked"] = command.walked;
  out["range"] = rangeJson(command.range);
  out["valueRange"] = rangeJson(command.valueRange);
  // The file offset can be missing and is then null, while the stream offset on the next line is
  // written for each command.
  out["offset"] = command.offset ? Json(*command.offset) : Json(nullptr);
  out["streamOffset"] = command.streamOffset;
  out["lengthByte"] = toHex(&command.lengthByte, 1);
  out["lengthForm"] = formName(command.form);
  out["headerLength"] = command.headerLength;
  // The key adds "Stream" to the model's name, to set it apart from the file offset that
  // elementJson writes as "valueOffset".
  out["valueStreamOffset"] = command.valueOffset;
  out["valueLength"] = command.valueLength;
  out["zerosRead"] = command.zerosRead;
  // Null means the value was not kept. It depends on valueKept and not on the bytes, so a kept
  // value of length 0 does not turn into null.
  out["hex"] = command.valueKept ? Json(toHex(command.value)) : Json(nullptr);
  out["apdu"] = apduJson(command.apdu);
  return out;
}

// These strings are part of the JSON interface, so rewording one breaks scripts that compare it.
// The switch has no default, which lets a compiler warn about a new status; the return after it
// serves values outside the enumerators.
const char* entryStatusName(EntryStatus status) {
  switch (status) {
    case EntryStatus::kMatches:
      return "matches";
    case EntryStatus::kDiffers:
      return "differs";
    case EntryStatus::kNotExamined:
      return "not examined";
    case EntryStatus::kMalformed:
      return "malformed";
  }
  return "";
}

// Writes the list's own facts first, then one object for each entry in the order the model holds
// them.
Json accessJson(const AccessControl& access) {
  Json out;
  out["element"] = elementJson(access.element);
  out["examined"] = access.examined;
  out["headRange"] = rangeJson(access.head);
  out["count"] = access.count;
  out["match"] = optionalNumber(access.match);
  Json entries = Json::array();
  for (const AccessEntry& entry : access.entries) {
    Json item;
    item["index"] = entry.index;
    item["offset"] = entry.offset;
    item["range"] = rangeJson(entry.range);
    item["headRange"] = rangeJson(entry.head);
    item["cplcRange"] = rangeJson(entry.cplcRange);
    item["deviceInfo"] = toHex(&entry.deviceInfo, 1);
    item["cplcInfo"] = toHex(&entry.cplcInfo, 1);
    item["fits"] = entry.fits;
    item["cplc"] = toHex(entry.cplc);
    item["status"] = entryStatusName(entry.status);
    // Derived from the same status as the line above, so the flag and the name cannot contradict
    // each other.
    item["matches"] = entry.status == EntryStatus::kMatches;
    item["differs"] = entry.differs ? Json(*entry.differs) : Json(nullptr);
    item["fields"] = fieldsJson(entry.fields);
    entries.push_back(std::move(item));
  }
  out["entries"] = std::move(entries);
  return out;
}

// The string literals convert to Json on return, so the result can be assigned to a key directly.
Json cplcSourceJson(CplcSource source) {
  switch (source) {
    case CplcSource::kBare:
      return "bare";
    case CplcSource::kGetDataResponse:
      return "get data response";
    case CplcSource::kGetDataWithoutStatus:
      return "get data response without status";
  }
  return "";
}

}  // namespace

Json renderJson(const InspectResult& result) {
  Json out;
  out["format"] = kInspectJsonFormat;
  out["file"] = result.source;
  out["size"] = result.size;
  out["referenceDate"] = result.referenceDate;
  if (result.version) {
    Json version;
    version["offset"] = 0;
    version["hex"] = toHex(&*result.version, 1);
    version["accepted"] = *result.version == trel::kLccmVersion31;
    version["expected"] = hexByte(trel::kLccmVersion31);
    out["version"] = std::move(version);
  } else {
    out["version"] = nullptr;
  }
  out["body"] = {{"offset", 1}, {"length", result.bodyLength}};
  // The body's elements by their part, as each element's "tag" writes it, so that the map finds
  // them without a table of its own.
  out["tags"] = {
      {"outer", logTag(trel::kTagOuter)},          {"container", logTag(trel::kTagContainer)},
      {"header", logTag(trel::kTagHeader)},        {"scripts", logTag(trel::kTagScripts)},
      {"accessControl", logTag(trel::kTagAccess)}, {"scenario", logTag(trel::kTagScenario)},
      {"signature", logTag(trel::kTagSignature)}};
  Json elements = Json::array();
  for (const Element& element : result.elements) elements.push_back(elementJson(element));
  out["elements"] = std::move(elements);

  if (result.scripts) {
    Json scripts;
    scripts["element"] = elementJson(result.scripts->element);
    scripts["walked"] = result.scripts->walked;
    scripts["stream"] = rangeJson(result.scripts->stream);
    scripts["heldEnd"] = result.scripts->heldEnd;
    scripts["streamLength"] = result.scripts->streamLength;
    Json commands = Json::array();
    for (const Command& command : result.scripts->commands)
      commands.push_back(commandJson(command));
    scripts["commands"] = std::move(commands);
    out["scripts"] = std::move(scripts);
  } else {
    out["scripts"] = nullptr;
  }
  out["accessControl"] = result.access ? accessJson(*result.access) : Json(nullptr);
  if (result.scenario) {
    Json scenario;
    scenario["element"] = elementJson(result.scenario->element);
    scenario["hex"] = toHex(result.scenario->value);
    scenario["number"] = result.scenario->number ? Json(*result.scenario->number) : Json(nullptr);
    scenario["starts"] = result.scenario->starts;
    out["scenario"] = std::move(scenario);
  } else {
    out["scenario"] = nullptr;
  }
  if (result.signature) {
    Json signature;
    signature["element"] = elementJson(result.signature->element);
    signature["hex"] = toHex(result.signature->value);
    out["signature"] = std::move(signature);
  } else {
    out["signature"] = nullptr;
  }
  if (result.cplc) {
    Json cplc;
    cplc["source"] = cplcSourceJson(result.cplc->input.source);
    cplc["hex"] = toHex(result.cplc->input.bytes);
    cplc["fields"] = fieldsJson(result.cplc->fields);
    out["cplc"] = std::move(cplc);
  } else {
    out["cplc"] = nullptr;
  }

  Json problems = Json::array();
  for (const Problem& problem : result.problems) {
    Json item;
    item["severity"] = severityName(problem.severity);
    item["kind"] = problem.kind;
    item["decisive"] = problem.decisive;
    item["cause"] = problem.cause ? Json(*problem.cause) : Json(nullptr);
    item["offset"] = problem.offset;
    item["length"] = problem.length;
    item["element"] = problem.element.empty() ? Json(nullptr) : Json(problem.element);
    item["message"] = problem.message;
    item["library"] = problem.library;
    item["endCode"] = problem.endCode ? Json(*problem.endCode) : Json(nullptr);
    item["log"] = problem.log;
    problems.push_back(std::move(item));
  }
  out["problems"] = std::move(problems);

  Json verdict;
  verdict["endCode"] = result.verdict.endCode;
  verdict["accepted"] = result.verdict.endCode == 0;
  verdict["meaning"] = result.verdict.meaning;
  verdict["sentence"] = result.verdict.sentence;
  verdict["commands"] = result.verdict.commands;
  Json log = Json::array();
  for (const LibraryLogLine& line : result.verdict.log) {
    log.push_back({{"priority", line.priority}, {"tag", line.tag}, {"text", line.text}});
  }
  verdict["log"] = std::move(log);
  out["verdict"] = std::move(verdict);
  return out;
}

// Source, hex and fields stand at the top level here, whereas renderJson puts them under "cplc".
// Both documents carry the same format number.
Json renderCplcJson(const CplcInput& input, const std::vector<CplcField>& fields,
                    const std::string& referenceDate) {
  Json out;
  out["format"] = kJsonFormat;
  out["source"] = cplcSourceJson(input.source);
  out["hex"] = toHex(input.bytes);
  out["referenceDate"] = referenceDate;
  out["fields"] = fieldsJson(fields);
  return out;
}

}  // namespace ccm
