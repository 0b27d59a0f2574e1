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

// Byte offset of the first number token equal to `token` outside strings, or npos.
size_t FindNumberToken(std::string_view text, std::string_view token) {
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      i = qo::json::StringEnd(text, i);
      continue;
    }
    if ((c == '-' || std::isdigit(static_cast<unsigned char>(c))) && text.substr(i, token.size()) == token) {
      size_t end = i + token.size();
      bool ends = end >= text.size() || !(std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '.' ||
                                         text[end] == '+' || text[end] == '-');
      bool starts = i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '.');
      if (starts && ends) return i;
    }
  }
  return std::string_view::npos;
}

[[noreturn]] void ThrowNul(std::string_view text, size_t at) {
  int64_t line, column, offset;
  Locate(text, at, &line, &column, &offset);
  throw ParseError("invalid character U+0000 (NUL): a JSON text holds none (inside a string it is written \\u0000)",
                   line, column, offset);
}

// The name of the member whose name token is text[open, close] (both quotes), its escapes read.
std::string MemberName(std::string_view text, size_t open, size_t close) {
  std::string_view token = text.substr(open, close - open + 1);
  if (token.find('\\') == std::string_view::npos) return std::string(token.substr(1, token.size() - 2));
  Json name = qo::json::ParseQuiet(token);
  return name.is_string() ? name.get<std::string>() : std::string(token);
}

// Refuses the first member name that an object of `text` holds twice. The text has parsed, so its
// strings, brackets, colons and commas are all there is to read; the walk keeps its own stack.
void RefuseDuplicateNames(std::string_view text) {
  struct Level {
    bool object;
    std::string label;                              // where it stands in the level above: "logging", "[0]"
    std::unordered_map<std::string, size_t> names;  // the object's member names, at their offsets
    std::string name;                               // the member whose value is being read
    size_t index = 0;                               // the array's element being read
    bool expect_name = false;
  };
  std::vector<Level> levels;
  auto location = [&levels] {
    std::string out;
    for (size_t i = 1; i < levels.size(); ++i) {
      if (!out.empty() && levels[i].label.front() != '[') out += '.';
      out += levels[i].label;
    }
    return out;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      const size_t close = qo::json::StringEnd(text, i);
      if (!levels.empty() && levels.back().object && levels.back().expect_name) {
        Level& level = levels.back();
        std::string name = MemberName(text, i, close);
        auto [first, fresh] = level.names.emplace(name, i);
        if (!fresh) {
          int64_t first_line, line, column, offset;
          Locate(text, first->second, &first_line, &column, &offset);
          Locate(text, i, &line, &column, &offset);
          throw DuplicateKeyError(std::move(name), location(), first_line, line, column, offset);
        }
        level.name = std::move(name);
        level.expect_name = false;
      }
      i = close;
    } else if (c == '{' || c == '[') {
      std::string label;
      if (!levels.empty()) label = levels.back().object ? levels.back().name : "[" + std::to_string(levels.back().index) + "]";
      levels.push_back(Level{c == '{', std::move(label), {}, {}, 0, c == '{'});
    } else if (c == '}' || c == ']') {
      if (!levels.empty()) levels.pop_back();
    } else if (c == ',' && !levels.empty()) {
      if (levels.back().object) {
        levels.back().expect_name = true;
      } else {
        ++levels.back().index;
      }
    }
  }
}

}  // namespace

std::string DuplicateKeyError::Describe(const std::string& key, const std::string& location, int64_t first_line,
                                        int64_t line) {
  std::string where = location.empty() ? "at the top level" : "in " + location;
  std::string lines = first_line == line ? "both on line " + std::to_string(line)
                                         : "at lines " + std::to_string(first_line) + " and " + std::to_string(line);
  return "the key '" + key + "' is set twice " + where + ", " + lines +
         ": a mapping sets a key once, and one value would replace the other without a word; remove one of them";
}

Json ParseJson(std::string_view text) {
  // The library's reader takes a NUL byte for the end of the input, so a value followed by a NUL
  // and anything at all would be read as if the text ended there.
  const size_t nul = text.find('\0');
  qo::json::ReadError error;
  // An integer past 64 bits is kept exactly, as json.loads keeps it.
  Json value = qo::json::ParseQuiet(text, &error, qo::json::LongIntegers::kAsDigits);
  if (!value.is_discarded()) {
    if (nul != std::string_view::npos) ThrowNul(text, nul);
    RefuseDuplicateNames(text);
    return value;
  }
  int64_t line, column, offset;
  if (error.too_deep) {
    if (nul < error.byte) ThrowNul(text, nul);
    Locate(text, error.byte, &line, &column, &offset);
    throw NestingError(error.message, line, column, offset);
  }
  const std::string& what = error.message;
  if (what.find("number overflow") != std::string::npos) {
    // A number the library cannot hold ("number overflow parsing '1e400'"): the error is at the
    // number's position.
    size_t quote = what.find('\'');
    std::string token;
    if (quote != std::string::npos) {
      size_t close = what.find('\'', quote + 1);
      if (close != std::string::npos) token = what.substr(quote + 1, close - quote - 1);
    }
    size_t at = token.empty() ? std::string_view::npos : FindNumberToken(text, token);
    if (at == std::string_view::npos) at = 0;
    if (nul != std::string_view::npos && at >= nul) ThrowNul(text, nul);
    Locate(text, at, &line, &column, &offset);
    throw ParseError(token.empty() ? "number out of range" : "number out of range: '" + token + "'", line, column,
                     offset);
  }
  // error.byte is the 1-based index of the last byte read: the error is at byte error.byte - 1.
  size_t at = error.byte > 0 ? error.byte - 1 : 0;
  if (nul != std::string_view::npos && at >= nul) ThrowNul(text, nul);  // the reader stopped at the NUL
  if (what.find("invalid literal") != std::string::npos || what.find("invalid number") != std::string::npos) {
    // Point at the start of the bad token, not at the character where reading it failed.
    auto in_token = [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '+' || c == '-' || c == '.';
    };
    if (at >= text.size()) at = text.empty() ? 0 : text.size() - 1;
    while (at > 0 && in_token(text[at - 1])) --at;
  }
  // Drop the library's "[json.exception.parse_error.101] parse error at line 1, column 2: "
  // prefix; the location is reported separately.
  size_t colon = what.find(": ");
  std::string problem = colon == std::string::npos ? what : what.substr(colon + 2);
  Locate(text, at, &line, &column, &offset);
  throw ParseError(problem, line, column, offset);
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
