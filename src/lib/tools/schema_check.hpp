// Checks the arguments of a tool call against the tool's input schema (the JSON Schema subset of
// tool schemas: "properties", "required", "additionalProperties", "type" and "items"). Only the
// first problem is reported, as a reason text; an unexpected schema shape is never an error.
//
// The check is written once over a value adapter, so it runs directly on the host's objects (the
// Python module's adapter) and on JSON documents (the unit tests), without conversion. An adapter
// `A` provides, for its cheap value handle `A::Value`:
//   bool IsNone(V), IsBool(V), IsInt(V) (an integer that is not a boolean), IsFloat(V), IsString(V),
//        IsList(V), IsMap(V), Truthy(V)   // false for none, false, zero, empty text, list or map
//   std::optional<V> Get(V map, Keyword)  // a schema keyword's entry
//   std::optional<V> Find(V map, V key)   // the entry under a key taken from another map or list
//   bool Contains(V map, V key)
//   size_t Size(V list); V At(V list, size_t)
//   template <class F> bool ForEachItem(V map, F f)  // f(key, value) -> false stops; returns
//                                                    // false when stopped
//   JsonType Declared(V type)  // the type name of a "type" entry, kNotText when it is no text
//   std::string Text(V)        // a key or name as text
//   std::string TypeName(V)    // the host's name of the value's type ("str", "int", "NoneType")
//   void Retain(V), Release(V) // keep a value alive while checks that may run host code use it
//
// Lists are re-measured on every step, so a container changed while it is checked (by host code a
// comparison runs) is read safely.
//
// Concurrency: as the adapter allows; the check itself keeps no state.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qo::schema {

enum class Keyword { kType, kProperties, kRequired, kAdditionalProperties, kItems };

// The JSON type names the check knows; any other text admits every value.
enum class JsonType { kString, kInteger, kNumber, kBoolean, kArray, kObject, kOther, kNotText };

inline JsonType JsonTypeOf(std::string_view name) {
  if (name == "string") return JsonType::kString;
  if (name == "integer") return JsonType::kInteger;
  if (name == "number") return JsonType::kNumber;
  if (name == "boolean") return JsonType::kBoolean;
  if (name == "array") return JsonType::kArray;
  if (name == "object") return JsonType::kObject;
  return JsonType::kOther;
}

// The reason of the first problem, or nullopt when the arguments are acceptable.
template <class A>
class ArgumentCheck {
 public:
  using V = typename A::Value;

  // Keeps a value alive for a scope.
  struct Held {
    explicit Held(V held) : v(held) { A::Retain(v); }
    ~Held() { A::Release(v); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    V v;
  };

  static std::optional<std::string> Check(V schema, V arguments, bool strict) {
    if (!A::IsMap(schema)) return std::nullopt;  // none, empty or not a mapping: no constraint
    std::optional<V> properties = A::Get(schema, Keyword::kProperties);
    if (!properties || !A::IsMap(*properties)) return std::nullopt;
    Held hold_properties(*properties);
    bool args_empty = !A::Truthy(arguments);
    if (!args_empty && !A::IsMap(arguments)) {
      return "arguments must be an object, got " + A::TypeName(arguments);
    }

    std::optional<V> required = A::Get(schema, Keyword::kRequired);
    if (required && A::Truthy(*required) && A::IsList(*required)) {
      Held hold_required(*required);
      std::vector<std::string> missing;
      for (size_t i = 0; i < A::Size(*required); ++i) {
        V name = A::At(*required, i);
        A::Retain(name);
        bool absent = args_empty || !A::Contains(arguments, name);
        if (absent) missing.push_back(A::Text(name));
        A::Release(name);
      }
      if (!missing.empty()) return "missing required argument(s): " + JoinSorted(std::move(missing));
    }

    std::optional<V> additional = A::Get(schema, Keyword::kAdditionalProperties);
    if (additional && A::IsNone(*additional)) additional.reset();
    if (!additional && A::Size(*properties) == 0) return std::nullopt;
    if (args_empty) return std::nullopt;
    bool refuse_unknown = additional ? !A::Truthy(*additional) : strict;

    if (refuse_unknown) {
      std::vector<std::string> unknown;
      A::ForEachItem(arguments, [&](V key, V) {
        if (!A::Contains(*properties, key)) unknown.push_back(A::Text(key));
        return true;
      });
      if (!unknown.empty()) return "unknown argument(s): " + JoinSorted(std::move(unknown));
    }

    std::optional<std::string> problem;
    std::vector<size_t> path;
    A::ForEachItem(arguments, [&](V key, V value) {
      std::optional<V> spec = A::Find(*properties, key);
      if (!spec || !A::IsMap(*spec)) return true;
      Held hold_spec(*spec);
      problem = CheckValue(key, path, value, *spec);
      return !problem;
    });
    return problem;
  }

  // True when `value` is admitted by the JSON type `declared`; unknown names admit anything.
  static bool TypeMatches(V value, JsonType declared) {
    switch (declared) {
      case JsonType::kString: return A::IsString(value);
      case JsonType::kInteger: return A::IsInt(value);
      case JsonType::kNumber: return A::IsInt(value) || A::IsFloat(value);
      case JsonType::kBoolean: return A::IsBool(value);
      case JsonType::kArray: return A::IsList(value);
      case JsonType::kObject: return A::IsMap(value);
      default: return true;
    }
  }
  static bool TypeMatches(V value, std::string_view declared) { return TypeMatches(value, JsonTypeOf(declared)); }

 private:
  static std::string JoinSorted(std::vector<std::string> names) {
    // Byte order of UTF-8 is code point order.
    std::sort(names.begin(), names.end());
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
      if (i) out += ", ";
      out += names[i];
    }
    return out;
  }

  // The argument's name followed by the element indexes, built only for a message.
  static std::string Name(V key, const std::vector<size_t>& path) {
    std::string name = A::Text(key);
    for (size_t i : path) name += "[" + std::to_string(i) + "]";
    return name;
  }

  // `path` holds the element indexes from the argument down to `value`.
  static std::optional<std::string> CheckValue(V key, std::vector<size_t>& path, V value, V spec) {
    std::optional<V> type = A::Get(spec, Keyword::kType);
    if (!type) return std::nullopt;
    JsonType declared = A::Declared(*type);
    if (declared == JsonType::kNotText) return std::nullopt;
    if (!TypeMatches(value, declared)) {
      return "argument '" + Name(key, path) + "' must be " + A::Text(*type) + ", got " + A::TypeName(value);
    }
    if (declared == JsonType::kArray) {
      std::optional<V> items = A::Get(spec, Keyword::kItems);
      if (items && A::IsMap(*items)) {
        Held hold_items(*items);
        for (size_t i = 0; i < A::Size(value); ++i) {
          V element = A::At(value, i);
          A::Retain(element);
          path.push_back(i);
          std::optional<std::string> problem = CheckValue(key, path, element, *items);
          path.pop_back();
          A::Release(element);
          if (problem) return problem;
        }
      }
    }
    return std::nullopt;
  }
};

}  // namespace qo::schema
