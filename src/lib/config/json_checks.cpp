// The checks of JSON configuration text that json.loads does not make: a member name an object holds
// twice, and where an integer too long to convert stands. Both walk the text itself, keeping their own
// stack, so a text of any depth is walked without recursion.
#include <cctype>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/config/readers.hpp"

namespace qo::config {
namespace {

// Line, column (both 1-based) and code-point offset of byte `byte` of `text`.
void Locate(std::string_view text, size_t byte, int64_t* line, int64_t* column, int64_t* offset) {
  *line = 1;
  *column = 1;
  *offset = 0;
  if (byte > text.size()) byte = text.size();
  for (size_t i = 0; i < byte; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xc0) == 0x80) continue;  // continuation byte: same code point
    ++*offset;
    if (c == '\n') {
      ++*line;
      *column = 1;
    } else {
      ++*column;
    }
  }
}

// The name of the member whose name token is text[open, close] (both quotes), its escapes read.
std::string MemberName(std::string_view text, size_t open, size_t close) {
  std::string_view token = text.substr(open, close - open + 1);
  if (token.find('\\') == std::string_view::npos) return std::string(token.substr(1, token.size() - 2));
  Json name = qo::json::ParseKeepingSurrogates(token);
  return name.is_string() ? name.get<std::string>() : std::string(token);
}

// A walk over JSON text that knows, at each string and number token, where it stands: the member or
// element of every open object and array. It reads brackets, colons, commas and the ends of strings
// only, so it runs on any text and is exact for text a JSON reader takes.
class Walk {
 public:
  struct Level {
    bool object;
    std::string label;                              // where it stands in the level above: "logging", "[0]"
    std::unordered_map<std::string, size_t> names;  // the object's member names, at their offsets
    std::string name;                               // the member whose value is being read
    size_t index = 0;                               // the array's element being read
    bool expect_name = false;
  };

  // Calls on_name(level, name, offset) for each member name and on_number(offset, end) for each
  // number token, until one of them returns true.
  template <typename OnName, typename OnNumber>
  void Run(std::string_view text, OnName on_name, OnNumber on_number) {
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '"') {
        const size_t close = qo::json::StringEnd(text, i);
        if (!levels_.empty() && levels_.back().object && levels_.back().expect_name) {
          Level& level = levels_.back();
          std::string name = MemberName(text, i, close);
          if (on_name(level, name, i)) return;
          level.name = std::move(name);
          level.expect_name = false;
        }
        i = close;
      } else if (c == '{' || c == '[') {
        std::string label;
        if (!levels_.empty()) label = levels_.back().object ? levels_.back().name : "[" + std::to_string(levels_.back().index) + "]";
        levels_.push_back(Level{c == '{', std::move(label), {}, {}, 0, c == '{'});
      } else if (c == '}' || c == ']') {
        if (!levels_.empty()) levels_.pop_back();
      } else if (c == ',' && !levels_.empty()) {
        if (levels_.back().object) {
          levels_.back().expect_name = true;
        } else {
          ++levels_.back().index;
        }
      } else if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
        size_t end = i;
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-' ||
                                     text[end] == '+' || text[end] == '.')) {
          ++end;
        }
        if (on_number(i, end)) return;
        i = end - 1;
      }
    }
  }

  // The keys and indices of the value being read, outermost first.
  std::vector<std::string> Path() const {
    std::vector<std::string> out;
    for (size_t i = 1; i < levels_.size(); ++i) out.push_back(levels_[i].label);
    if (!levels_.empty()) {
      const Level& last = levels_.back();
      out.push_back(last.object ? last.name : "[" + std::to_string(last.index) + "]");
    }
    return out;
  }

  // "b.c[1]": where the innermost open level stands ("" for the top level).
  std::string Location() const {
    std::string out;
    for (size_t i = 1; i < levels_.size(); ++i) {
      if (!out.empty() && levels_[i].label.front() != '[') out += '.';
      out += levels_[i].label;
    }
    return out;
  }

 private:
  std::vector<Level> levels_;
};

}  // namespace

std::string DuplicateKeyError::Describe(const std::string& key, const std::string& location, int64_t first_line,
                                        int64_t line) {
  std::string where = location.empty() ? "at the top level" : "in " + location;
  std::string lines = first_line == line ? "both on line " + std::to_string(line)
                                         : "at lines " + std::to_string(first_line) + " and " + std::to_string(line);
  return "the key '" + key + "' is set twice " + where + ", " + lines +
         ": a mapping sets a key once, and one value would replace the other without a word; remove one of them";
}

void RefuseDuplicateJsonNames(std::string_view text) {
  Walk walk;
  walk.Run(
      text,
      [&](Walk::Level& level, const std::string& name, size_t at) {
        auto [first, fresh] = level.names.emplace(name, at);
        if (fresh) return false;
        int64_t first_line, line, column, offset;
        Locate(text, first->second, &first_line, &column, &offset);
        Locate(text, at, &line, &column, &offset);
        throw DuplicateKeyError(name, walk.Location(), first_line, line, column, offset);
      },
      [](size_t, size_t) { return false; });
}

std::optional<LongJsonInteger> FindLongJsonInteger(std::string_view text, std::size_t max_digits) {
  Walk walk;
  std::optional<LongJsonInteger> found;
  walk.Run(
      text, [](Walk::Level&, const std::string&, size_t) { return false; },
      [&](size_t begin, size_t end) {
        std::string_view token = text.substr(begin, end - begin);
        if (token.front() == '-') token.remove_prefix(1);
        if (token.empty() || token.find_first_not_of("0123456789") != std::string_view::npos) return false;
        if (token.size() <= max_digits) return false;
        found = LongJsonInteger{walk.Path(), token.size()};
        return true;
      });
  return found;
}

bool IsEmptyValue(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return true;
    case Json::value_t::boolean:
      return !value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<int64_t>() == 0;
    case Json::value_t::number_unsigned:
      return value.get<uint64_t>() == 0;
    case Json::value_t::number_float:
      return value.get<double>() == 0.0;
    case Json::value_t::string:
      return value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return value.empty();
    default:
      return false;
  }
}

}  // namespace qo::config
