// Small helpers over pugixml for the Office Open XML readers: element names without their
// namespace prefix, parsing a part with a clear error, and the targets of a relationships part.
//
// Concurrency: any thread; no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include <pugixml.hpp>

#include "lib/documents/documents.hpp"

namespace qo::documents::xml {

inline std::string_view Local(const pugi::xml_node& node) {
  std::string_view name = node.name();
  std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

inline std::string_view LocalAttr(const pugi::xml_attribute& attr) {
  std::string_view name = attr.name();
  std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

inline pugi::xml_node Child(const pugi::xml_node& node, std::string_view local) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && Local(c) == local) return c;
  }
  return {};
}

// The value of the attribute whose local name is `local` (any prefix), or "".
inline const char* Attr(const pugi::xml_node& node, std::string_view local) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    if (LocalAttr(a) == local) return a.value();
  }
  return "";
}

// The memory pugixml's tree of `data` can take, over-estimated from the text alone: its own copy of
// the text, a node of 64 bytes for each element (each '<' that opens no closing tag) and each run of
// text (each '>' followed by anything but '<'), and an attribute of 40 bytes for each '='. Entities
// expand to no more than their own text. Each byte counts once at most, so the cost is at most 65
// times the text's size.
inline std::uint64_t TreeCost(std::string_view data) {
  std::uint64_t nodes = 0, attributes = 0;
  const std::size_t n = data.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = data[i];
    if (c == '<') {
      nodes += i + 1 >= n || data[i + 1] != '/';
    } else if (c == '>') {
      nodes += i + 1 < n && data[i + 1] != '<';
    } else if (c == '=') {
      ++attributes;
    }
  }
  return static_cast<std::uint64_t>(n) + 64 * nodes + 40 * attributes;
}

// Parses `data` as XML, refusing a part whose tree would pass the limits' max_tree_bytes. pugixml
// expands only the predefined and character entities and never reads a DTD's external entities, so
// a part cannot make the reader fetch or include anything.
inline void Parse(pugi::xml_document& doc, const std::string& data, const std::string& path, const std::string& part,
                  const ZipLimits& limits) {
  // A part too short to pass the limit whatever it holds is not counted.
  if (std::uint64_t cost = data.size() <= limits.max_tree_bytes / 65 ? 0 : TreeCost(data);
      cost > limits.max_tree_bytes) {
    throw DocumentError(ErrorKind::kMalformed, path + ": the part " + part + " would take about " +
                                                   std::to_string(cost) + " bytes as an XML tree, over the reader's "
                                                   "limit of " + std::to_string(limits.max_tree_bytes) + " bytes");
  }
  pugi::xml_parse_result r =
      doc.load_buffer(data.data(), data.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_auto);
  if (!r) {
    throw DocumentError(ErrorKind::kMalformed, path + ": the part " + part + " is not well-formed XML (" +
                                                   r.description() + " at byte " + std::to_string(r.offset) + ")");
  }
}

struct Relationship {
  std::string target;
  std::string type;
};

// The relationships of a .rels part by id, with targets resolved against `base_dir` ("xl/").
inline std::unordered_map<std::string, Relationship> Relationships(const pugi::xml_document& doc,
                                                                   const std::string& base_dir) {
  std::unordered_map<std::string, Relationship> out;
  for (pugi::xml_node r = Child(doc, "Relationships").first_child(); r; r = r.next_sibling()) {
    if (Local(r) != "Relationship") continue;
    std::string target = r.attribute("Target").value();
    if (!target.empty() && target[0] == '/') {
      target = target.substr(1);
    } else {
      target = base_dir + target;
    }
    out[r.attribute("Id").value()] = {target, r.attribute("Type").value()};
  }
  return out;
}

inline bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The main part named by the package relationships (_rels/.rels), or `fallback`.
template <class Reader>
std::string MainPart(Reader& zip, const std::string& path, const std::string& fallback) {
  auto rels = zip.Read("_rels/.rels");
  if (!rels) return fallback;
  pugi::xml_document doc;
  Parse(doc, *rels, path, "_rels/.rels", zip.limits());
  for (const auto& [id, rel] : Relationships(doc, "")) {
    if (EndsWith(rel.type, "/officeDocument")) return rel.target;
  }
  return fallback;
}

}  // namespace qo::documents::xml
