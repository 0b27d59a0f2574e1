/*
 * Turns manifest text into JSON values, with parse failures reported as the configuration reader's
 * error type. YAML goes straight to that reader, while TOML is parsed into a toml++ tree that
 * FromToml converts recursively, tables and arrays first and scalars last.
 */
#include "lib/plugins/manifest_files.hpp"

#include <sstream>
#include <string>

// Must precede the include: with exceptions on, toml::parse returns a table and throws
// parse_error, which ParseToml relies on.
#define TOML_EXCEPTIONS 1
#include <toml++/toml.h>

namespace qo::plugins {
namespace {

qo::Json FromToml(const toml::node& node) {
  if (const toml::table* t = node.as_table()) {
    qo::Json out = qo::Json::object();
    for (const auto& [key, value] : *t) out[std::string(key.str())] = FromToml(value);
    return out;
  }
  if (const toml::array* a = node.as_array()) {
    qo::Json out = qo::Json::array();
    for (const toml::node& value : *a) out.push_back(FromToml(value));
    return out;
  }
  if (const auto* s = node.as_string()) return qo::Json(s->get());
  if (const auto* i = node.as_integer()) return qo::Json(i->get());
  if (const auto* f = node.as_floating_point()) return qo::Json(f->get());
  if (const auto* b = node.as_boolean()) return qo::Json(b->get());
  // Only the three temporal types are left here, and exactly one of the tests below writes to the
  // stream.
  std::ostringstream text;  // dates, times and date-times: their RFC 3339 form
  if (const auto* d = node.as_date()) text << d->get();
  if (const auto* t = node.as_time()) text << t->get();
  if (const auto* dt = node.as_date_time()) text << dt->get();
  return qo::Json(text.str());
}

}  // namespace

qo::Json ParseYamlManifest(std::string_view text) { return qo::config::ParseYaml(text); }

qo::Json ParseToml(std::string_view text) {
  try {
    toml::table table = toml::parse(text);
    return FromToml(table);
  } catch (const toml::parse_error& e) {
    // The position travels as separate line and column values, since the description text does not
    // contain it.
    const toml::source_position begin = e.source().begin;
    throw qo::config::ParseError(std::string(e.description()), begin.line, begin.column, -1);
  }
}

}  // namespace qo::plugins
