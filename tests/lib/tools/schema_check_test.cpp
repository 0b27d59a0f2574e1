/*
 * Runs the ArgumentCheck template over JSON documents and compares the first problem it reports
 * with an expected text. JsonAdapter supplies the type tests, lookups and iteration the template
 * needs, with plain pointers as values. CheckJson parses a schema and its arguments and hands over
 * pointers to both roots, so the documents must outlive the check. The case table fixes the
 * wording and the order in which problems are reported.
 */
#include "lib/tools/schema_check.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qo::schema {
namespace {

using Json = nlohmann::ordered_json;

// The check over JSON documents: a value is a pointer into a document.
struct JsonAdapter {
  using Value = const Json*;
  static bool IsNone(Value v) { return v->is_null(); }
  static bool IsBool(Value v) { return v->is_boolean(); }
  // True for signed and unsigned integers alike. 3.0 parses as a float and true as a boolean, so
  // neither counts as an integer.
  static bool IsInt(Value v) { return v->is_number_integer(); }
  static bool IsFloat(Value v) { return v->is_number_float(); }
  static bool IsString(Value v) { return v->is_string(); }
  static bool IsList(Value v) { return v->is_array(); }
  static bool IsMap(Value v) { return v->is_object(); }
  // Follows Python's truth rules: null, false, zero and empty strings, lists or maps are false.
  // This is why "additionalProperties":{} behaves like false in the table.
  static bool Truthy(Value v) {
    if (v->is_null()) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) return v->get<double>() != 0;
    if (v->is_string()) return !v->get_ref<const std::string&>().empty();
    return !v->empty();
  }
  static const char* Name(Keyword k) {
    switch (k) {
      case Keyword::kType: return "type";
      case Keyword::kProperties: return "properties";
      case Keyword::kRequired: return "required";
      case Keyword::kAdditionalProperties: return "additionalProperties";
      case Keyword::kItems: return "items";
    }
    return "";
  }
  // A missing keyword gives nullopt, while one present with a null value gives a pointer to that
  // null.
  static std::optional<Value> Get(Value map, Keyword k) {
    auto it = map->find(Name(k));
    if (it == map->end()) return std::nullopt;
    return &*it;
  }
  // The key must be a string, since get<std::string> throws on another type. Contains tests for
  // that first and just answers false.
  static std::optional<Value> Find(Value map, Value key) {
    auto it = map->find(key->get<std::string>());
    if (it == map->end()) return std::nullopt;
    return &*it;
  }
  static bool Contains(Value map, Value key) { return key->is_string() && map->contains(key->get<std::string>()); }
  static size_t Size(Value v) { return v->size(); }
  // No bounds check: i must be below Size(list).
  static Value At(Value list, size_t i) { return &(*list)[i]; }
  template <class F>
  static bool ForEachItem(Value map, F f) {
    for (auto it = map->begin(); it != map->end(); ++it) {
      Json key = it.key();
      // A key is a bare string in the document, but f takes a pointer to a Json, so each key gets
      // its own. Holding it through unique_ptr keeps its address fixed when the vector grows, and
      // the pointer stays valid after the loop ends.
      keys.push_back(std::make_unique<Json>(key));
      if (!f(keys.back().get(), &it.value())) return false;
    }
    return true;
  }
  // Values are borrowed from documents that CheckJson keeps alive, so there is no reference count
  // to maintain.
  static void Retain(Value) {}
  static void Release(Value) {}
  // A type that is not a string, such as ["string","null"] or a number, becomes kNotText; the
  // table shows that such a property accepts a value of another type.
  static JsonType Declared(Value v) {
    return v->is_string() ? JsonTypeOf(v->get<std::string>()) : JsonType::kNotText;
  }
  static std::string Text(Value v) { return v->is_string() ? v->get<std::string>() : v->dump(); }
  // Python's type names, as the messages use them: null reads "got NoneType". What is left after
  // the other tests is an object.
  static std::string TypeName(Value v) {
    if (v->is_null()) return "NoneType";
    if (v->is_boolean()) return "bool";
    if (v->is_number_integer()) return "int";
    if (v->is_number_float()) return "float";
    if (v->is_string()) return "str";
    if (v->is_array()) return "list";
    return "dict";
  }
  static inline std::vector<std::unique_ptr<Json>> keys;
};

std::optional<std::string> CheckJson(const char* schema, const char* args, bool strict = true) {
  Json s = Json::parse(schema);
  Json a = Json::parse(args);
  // Both documents are locals that live until Check returns, and the result owns its text, so no
  // pointer into them leaves this function.
  return ArgumentCheck<JsonAdapter>::Check(&s, &a, strict);
}

struct Case {
  const char* schema;
  const char* args;
  bool strict;
  const char* reason;  // nullptr: valid
};

class Schema : public ::testing::TestWithParam<Case> {};

TEST_P(Schema, FirstProblem) {
  const Case& c = GetParam();
  std::optional<std::string> got = CheckJson(c.schema, c.args, c.strict);
  if (c.reason == nullptr) {
    // The streamed *got is evaluated only when the expectation fails, which is when got holds a
    // value.
    EXPECT_FALSE(got.has_value()) << c.schema << " " << c.args << ": " << *got;
  } else {
    ASSERT_TRUE(got.has_value()) << c.schema << " " << c.args;
    EXPECT_EQ(*got, c.reason);
  }
}

// Missing arguments are reported before unknown ones, and those before wrong types: {"a":1,"q":1}
// names q although a has the wrong type. Names in a list are sorted and duplicates kept, but type
// errors come in the order of the arguments. Without "properties", "required" is not enforced.
// Strict mode refuses unknown names only if some properties are declared; a false or empty
// "additionalProperties" refuses them in either mode. List elements are named by path, as in
// m[0][1].
INSTANTIATE_TEST_SUITE_P(
    Table, Schema,
    ::testing::Values(
        Case{"{}", "[1]", true, nullptr}, Case{R"({"type":"object"})", R"({"x":1})", true, nullptr},
        Case{R"({"required":["a"]})", "{}", true, nullptr},
        Case{R"({"properties":{},"required":["b","a"]})", "null", true, "missing required argument(s): a, b"},
        Case{R"({"properties":{},"required":["b","a"]})", "{}", true, "missing required argument(s): a, b"},
        Case{R"({"properties":{},"required":["a","a"]})", "{}", true, "missing required argument(s): a, a"},
        Case{R"({"properties":{"a":{"type":"string"}},"required":["a"]})", R"({"a":null})", true,
             "argument 'a' must be string, got NoneType"},
        Case{R"({"properties":{}})", R"({"x":1})", true, nullptr},
        Case{R"({"properties":{},"additionalProperties":false})", R"({"x":1})", true, "unknown argument(s): x"},
        Case{R"({"properties":{"a":{}}})", R"({"a":1,"z":2,"c":3})", true, "unknown argument(s): c, z"},
        Case{R"({"properties":{"a":{"type":"string"}}})", R"({"a":"s","z":2,"c":3})", false, nullptr},
        Case{R"({"properties":{"a":{"type":"string"}}})", R"({"a":1,"z":2})", false, "argument 'a' must be string, got int"},
        Case{R"({"properties":{"a":{}},"additionalProperties":true})", R"({"z":2})", true, nullptr},
        Case{R"({"properties":{"a":{}},"additionalProperties":false})", R"({"z":2})", false, "unknown argument(s): z"},
        Case{R"({"properties":{"a":{}},"additionalProperties":{}})", R"({"z":2})", false, "unknown argument(s): z"},
        Case{R"({"properties":{"a":{"type":"string"}},"required":["b"]})", R"({"a":1})", true,
             "missing required argument(s): b"},
        Case{R"({"properties":{"a":{"type":"string"}}})", R"({"a":1,"q":1})", true, "unknown argument(s): q"},
        Case{R"({"properties":{"n":{"type":"integer"}}})", R"({"n":true})", true, "argument 'n' must be integer, got bool"},
        Case{R"({"properties":{"n":{"type":"integer"}}})", R"({"n":3.0})", true, "argument 'n' must be integer, got float"},
        Case{R"({"properties":{"n":{"type":"integer"}}})", R"({"n":3})", true, nullptr},
        Case{R"({"properties":{"n":{"type":"number"}}})", R"({"n":3})", true, nullptr},
        Case{R"({"properties":{"n":{"type":"number"}}})", R"({"n":3.5})", true, nullptr},
        Case{R"({"properties":{"n":{"type":"number"}}})", R"({"n":true})", true, "argument 'n' must be number, got bool"},
        Case{R"({"properties":{"tags":{"type":"array","items":{"type":"string"}}}})", R"({"tags":["a",2]})", true,
             "argument 'tags[1]' must be string, got int"},
        Case{R"({"properties":{"tags":{"type":"array","items":{"type":"string"}}}})", R"({"tags":"a"})", true,
             "argument 'tags' must be array, got str"},
        Case{R"({"properties":{"m":{"type":"array","items":{"type":"array","items":{"type":"integer"}}}}})",
             R"({"m":[[1,"x"]]})", true, "argument 'm[0][1]' must be integer, got str"},
        Case{R"({"properties":{"a":{"type":"null"},"b":{"type":"strng"},"c":{"type":["string","null"]},"d":5}})",
             R"({"a":1,"b":2,"c":3,"d":4})", true, nullptr},
        Case{R"({"properties":{"a":{"type":"object"}}})", R"({"a":[]})", true, "argument 'a' must be object, got list"},
        Case{R"({"properties":{"a":{"type":"string"}}})", R"([1])", true, "arguments must be an object, got list"},
        Case{R"({"properties":{"a":{"type":"string"},"b":{"type":"string"}}})", R"({"b":1,"a":2})", true,
             "argument 'b' must be string, got int"}));

}  // namespace
}  // namespace qo::schema
