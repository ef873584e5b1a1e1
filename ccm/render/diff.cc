#include "render/diff.h"

#include "model/inspect.h"
#include "render/shown_text.h"

namespace ccm {
namespace {

std::string bytes(uint64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

std::string describe(const std::optional<ElementSide>& side) {
  if (!side) return "absent";
  return bytes(side->valueLength) + " (" + side->form + ") at offset " +
         std::to_string(side->offset);
}

// The separating space belongs to the result, so a caller appends it directly after "A[3]" and an
// empty name leaves no trailing space.
std::string named(const std::string& name) { return name.empty() ? "" : " " + name; }

Json sideJson(const std::optional<CommandSide>& side) {
  if (!side) return nullptr;
  return {{"index", side->index}, {"hex", side->hex}, {"name", side->name}};
}

// Null has two levels here: the whole value is null when nothing changed, and "a" or "b" alone is
// null when that side's hex string is empty.
Json valueJson(const std::optional<ValueChange>& change) {
  if (!change) return nullptr;
  return {{"a", change->a.empty() ? Json(nullptr) : Json(change->a)},
          {"b", change->b.empty() ? Json(nullptr) : Json(change->b)}};
}

// An empty hex string stands for a value that is not there, the same convention valueJson follows
// with null.
std::string shown(const std::string& hex) { return hex.empty() ? "absent" : hex; }

}  // namespace

std::string renderDiffText(const PackageDiff& diff) {
  std::string text = "A " + shownText(diff.a) + " (" + bytes(diff.sizeA) + "), B " +
                     shownText(diff.b) + " (" + bytes(diff.sizeB) + "): ";
  if (diff.same()) return text + "the same\n";
  text += "they differ\n";
  if (diff.version)
    text += "version: " + shown(diff.version->a) + " -> " + shown(diff.version->b) + "\n";
  if (!diff.elements.empty()) {
    text += "elements:\n";
    for (const ElementChange& change : diff.elements) {
      text += "  " + std::string(changeName(change.change)) + " " + tagName(change.tag) + " " +
              change.name + ": " + describe(change.a) + " -> " + describe(change.b) + "\n";
    }
  }
  if (!diff.commands.empty()) {
    text += "commands (" + std::to_string(diff.commandsA) + " in A, " +
            std::to_string(diff.commandsB) + " in B):\n";
    for (const CommandChange& change : diff.commands) {
      text += "  " + std::string(changeName(change.change));
      if (change.a) text += " A[" + std::to_string(change.a->index) + "]" + named(change.a->name);
      if (change.a && change.b) text += " ->";
      if (change.b) text += " B[" + std::to_string(change.b->index) + "]" + named(change.b->name);
      text += "\n";
      if (change.a) text += "    - " + change.a->hex + "\n";
      if (change.b) text += "    + " + change.b->hex + "\n";
      if (change.a && change.b) {
        // Where a long command (a LOAD block) changed is hard to see in two lines of hex.
        const std::string& a = change.a->hex;
        const std::string& b = change.b->hex;
        size_t at = 0;
        while (at + 1 < a.size() && at + 1 < b.size() && a.compare(at, 2, b, at, 2) == 0) at += 2;
        text += "    from byte " + std::to_string(at / 2) + " on\n";
      }
    }
  }
  if (!diff.access.empty()) {
    text += "access control entries (by CPLC):\n";
    for (const AccessChange& change : diff.access) {
      text += "  " + std::string(changeName(change.change)) + " " +
              (change.a ? "A entry " + std::to_string(*change.a)
                        : "B entry " + std::to_string(*change.b)) +
              ": " + change.cplc + "\n";
    }
  }
  if (diff.scenario)
    text += "scenario: " + shown(diff.scenario->a) + " -> " + shown(diff.scenario->b) + "\n";
  if (diff.signature) {
    text += "signature: " + shown(diff.signature->a) + " -> " + shown(diff.signature->b) + "\n";
  }
  if (diff.otherBytes) {
    text += "bytes the library does not read differ, from offset " +
            std::to_string(*diff.otherBytes) + "\n";
  }
  return text;
}

Json renderDiffJson(const PackageDiff& diff) {
  Json out;
  out["format"] = kJsonFormat;
  out["a"] = {{"source", diff.a}, {"size", diff.sizeA}};
  out["b"] = {{"source", diff.b}, {"size", diff.sizeB}};
  out["same"] = diff.same();
  out["version"] = valueJson(diff.version);
  // Json::array() makes an empty list come out as [], where a default Json would be null.
  out["elements"] = Json::array();
  for (const ElementChange& change : diff.elements) {
    // The return type has to be spelled out, because nullptr and the braced list would not deduce
    // to one type.
    const auto side = [](const std::optional<ElementSide>& s) -> Json {
      if (!s) return nullptr;
      return {{"offset", s->offset}, {"length", s->valueLength}, {"form", s->form}};
    };
    Json element;
    element["change"] = changeName(change.change);
    element["tag"] = tagName(change.tag);
    element["name"] = change.name;
    element["a"] = side(change.a);
    element["b"] = side(change.b);
    out["elements"].push_back(element);
  }
  out["commands"] = Json::array();
  for (const CommandChange& change : diff.commands) {
    Json command;
    command["change"] = changeName(change.change);
    command["a"] = sideJson(change.a);
    command["b"] = sideJson(change.b);
    out["commands"].push_back(command);
  }
  out["access"] = Json::array();
  for (const AccessChange& change : diff.access) {
    Json entry;
    entry["change"] = changeName(change.change);
    entry["cplc"] = change.cplc;
    entry["a"] = change.a ? Json(*change.a) : Json(nullptr);
    entry["b"] = change.b ? Json(*change.b) : Json(nullptr);
    out["access"].push_back(entry);
  }
  out["scenario"] = valueJson(diff.scenario);
  out["signature"] = valueJson(diff.signature);
  // The optional is tested, not the number, so a difference at offset 0 is written as 0 and not as
  // null.
  out["otherBytesFrom"] = diff.otherBytes ? Json(*diff.otherBytes) : Json(nullptr);
  return out;
}

}  // namespace ccm
