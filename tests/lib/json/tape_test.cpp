#include "lib/json/tape.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "lib/json/json.hpp"

namespace qo::json {
namespace {

// The items of a whole text, read `step` items at a time (their string bytes copied out, as each
// call replaces those of the last), and the status of the last call.
struct Read {
  std::vector<TapeItem> items;
  std::vector<std::string> bytes;  // per item: a kString's bytes
  TapeReader::Status status;
};

Read ReadAll(std::string_view text, std::size_t step, TapeReader::Options options = {},
             std::size_t max_bytes = SIZE_MAX, std::vector<std::size_t>* pieces = nullptr) {
  TapeReader reader(text, options);
  Read out;
  for (;;) {
    out.status = reader.Next(step, max_bytes);
    if (pieces != nullptr) pieces->push_back(reader.items().size());
    for (const TapeItem& item : reader.items()) {
      out.items.push_back(item);
      const bool has_bytes = item.kind == TapeItem::Kind::kString || item.kind == TapeItem::Kind::kBigInteger;
      out.bytes.emplace_back(has_bytes ? reader.Bytes(item) : "");
    }
    if (out.status != TapeReader::Status::kMore) return out;
  }
}

// The value the items from `next` on hold, as the general reader's tree.
Json FromTape(const Read& read, std::size_t& next) {
  const TapeItem& item = read.items[next];
  const std::string& bytes = read.bytes[next++];
  switch (item.kind) {
    case TapeItem::Kind::kNull: return nullptr;
    case TapeItem::Kind::kFalse: return false;
    case TapeItem::Kind::kTrue: return true;
    case TapeItem::Kind::kInteger: return item.integer;
    case TapeItem::Kind::kFloat: return item.number;
    case TapeItem::Kind::kConstant: return item.number;
    case TapeItem::Kind::kBigInteger:
      return Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), kBigIntegerSubtype);
    case TapeItem::Kind::kString: return bytes;
    case TapeItem::Kind::kArray: {
      Json out = Json::array();
      while (read.items[next].kind != TapeItem::Kind::kEnd) out.push_back(FromTape(read, next));
      ++next;
      return out;
    }
    case TapeItem::Kind::kObject: {
      Json out = Json::object();
      while (read.items[next].kind != TapeItem::Kind::kEnd) {
        EXPECT_EQ(read.items[next].kind, TapeItem::Kind::kString);
        std::string key = read.bytes[next++];
        out[key] = FromTape(read, next);
      }
      ++next;
      return out;
    }
    case TapeItem::Kind::kEnd: break;
  }
  ADD_FAILURE() << "an end with no container open";
  return nullptr;
}

// Whether UTF-8 bytes hold a surrogate's three-byte form (ED A0..BF ..).
bool HoldsSurrogate(std::string_view bytes) {
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) == 0xED && static_cast<unsigned char>(bytes[i + 1]) >= 0xA0) return true;
  }
  return false;
}

std::string Nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// What the tape takes it reads to the general reader's value: the same members in the same order,
// the same numbers of the same kinds, the same bytes of every string.
TEST(Tape, AgreesWithTheGeneralReader) {
  const std::vector<std::string> texts = {
      R"({"jsonrpc": "2.0", "id": 7, "result": {"content": [{"type": "text", "text": "Echo: m0"}]}})",
      " \t\r\n{ \"a\" : [ 1 , 2.5 , -3 , true , false , null ] , \"b\" : { } , \"c\" : [ ] }\r\n",
      R"(["\"\\\/\b\f\n\r\t", "\u0041\u00e9\u20ac\ud83d\ude00", "\u0000", "é€😀", "mixed é \n and \u00e9"])",
      R"([0, -0, 1.5, -0.0, 1e5, 1E-5, 2.5e+3, 0.1, 123456789012345678, -123456789012345678])",
      R"([1.7976931348623157e308, 2.2250738585072014e-308, 4.9e-324, 9007199254740993.0])",
      R"({"a": 1, "b": 2, "a": 3})",
      R"(["\ud800", "\udc00x", "\ud800\u0041", "\udc00\ud800", "\ud800\ud800\udc00", "\udbff\udfff"])",
      R"({"\ud800": "\udfff", "k\udc00": 1})",
      R"([9223372036854775807, -9223372036854775808, 9223372036854775808, -9223372036854775809])",
      R"([1234567890123456789, 18446744073709551616, 123456789012345678901234567890])",
      "[" + std::string(400, '7') + ", -" + std::string(5000, '1') + "]",
      R"("alone")",
      "12",
      "[" + Nested(kMaxDepth - 1) + "]",
  };
  for (const std::string& text : texts) {
    Json want = ParseKeepingSurrogates(text, nullptr, LongIntegers::kAsDigits);
    ASSERT_FALSE(want.is_discarded()) << text;
    for (std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {  // read on from any item
      Read read = ReadAll(text, step);
      ASSERT_EQ(read.status, TapeReader::Status::kDone) << text;
      std::size_t next = 0;
      Json got = FromTape(read, next);
      EXPECT_EQ(next, read.items.size()) << text;
      EXPECT_EQ(Dumps(got), Dumps(want)) << text;
      for (std::size_t i = 0; i < read.items.size(); ++i) {
        bool ascii = true;
        for (unsigned char c : read.bytes[i]) ascii = ascii && c < 0x80;
        if (read.items[i].kind == TapeItem::Kind::kString) {
          EXPECT_EQ(read.items[i].ascii, ascii) << text;
          EXPECT_EQ(read.items[i].surrogates, HoldsSurrogate(read.bytes[i])) << text;
        }
      }
    }
  }
}

// A string's bytes are looked at a word at a time: whatever byte of a word an escape, a character
// past ASCII, the closing quote or a refused byte falls on, the string reads as it does byte by byte.
TEST(Tape, StringsReadAlikeWhereverTheirBytesFallInAWord) {
  const std::vector<std::string> taken = {"", "\\n", "\\\"", "\\u00e9", "\xC3\xA9", "\xF0\x9F\x98\x80", "\x7F", " ", "~"};
  const std::vector<std::string> refused = {std::string(1, '\0'), "\x1F", "\n", "\xFF", "\xC3", "\x80"};
  for (std::size_t before = 0; before < 18; ++before) {
    for (std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9}}) {
      for (const std::string& odd : taken) {
        const std::string text = "[\"" + std::string(before, 'a') + odd + std::string(after, 'b') + "\", 1]";
        const Read read = ReadAll(text, std::size_t{1} << 20);
        ASSERT_EQ(read.status, TapeReader::Status::kDone) << text;
        std::size_t next = 0;
        EXPECT_EQ(Dumps(FromTape(read, next)), Dumps(ParseKeepingSurrogates(text, nullptr, LongIntegers::kAsDigits))) << text;
        bool ascii = true;
        for (unsigned char c : read.bytes[1]) ascii = ascii && c < 0x80;
        EXPECT_EQ(read.items[1].ascii, ascii) << text;
      }
      for (const std::string& odd : refused) {
        const std::string text = "[\"" + std::string(before, 'a') + odd + std::string(after, 'b') + "\"]";
        EXPECT_EQ(ReadAll(text, std::size_t{1} << 20).status, TapeReader::Status::kRefused) << text;
      }
    }
  }
}

// What json.loads reads that the general reader does not: NaN, Infinity and -Infinity (kConstant),
// and numbers past a double's range, which read as infinity or zero as Python's float() reads them.
TEST(Tape, ReadsTheConstantsAndNumbersPastADoublesRange) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<std::string, double>> numbers = {
      {"1e400", inf}, {"-1e400", -inf}, {"1e-400", 0.0}, {"-1e-400", -0.0}, {"1.7976931348623159e308", inf},
      {"1.7976931348623157e308", 1.7976931348623157e308}, {"2.4703282292062327e-324", 0.0},
      {"2.4703282292062328e-324", 5e-324}, {"1e99999999999999999999", inf}, {"0.000001e-99999999999999999999", 0.0},
      {"0e99999999999999999999", 0.0}, {"123" + std::string(400, '4') + ".5", inf},
      {"0." + std::string(400, '0') + "1", 0.0}, {"0." + std::string(400, '0') + "1e401", 1.0},
      {"Infinity", inf}, {"-Infinity", -inf},
  };
  for (const auto& [text, want] : numbers) {
    Read read = ReadAll("[" + text + "]", 1 << 20);
    ASSERT_EQ(read.status, TapeReader::Status::kDone) << text;
    ASSERT_EQ(read.items.size(), 3u) << text;
    const TapeItem& item = read.items[1];
    const bool spelled = text.find('I') != std::string::npos;
    EXPECT_EQ(item.kind, spelled ? TapeItem::Kind::kConstant : TapeItem::Kind::kFloat) << text;
    EXPECT_EQ(item.number, want) << text;
    EXPECT_EQ(std::signbit(item.number), std::signbit(want)) << text;
  }
  Read nan = ReadAll("NaN", 1);
  ASSERT_EQ(nan.status, TapeReader::Status::kDone);
  EXPECT_EQ(nan.items[0].kind, TapeItem::Kind::kConstant);
  EXPECT_TRUE(std::isnan(nan.items[0].number));
}

// A piece ends once it has read about its share of the text, and a long integer counts for more
// than its bytes, as the time a number of its digits takes to make grows with their square.
TEST(Tape, PiecesEndAtTheirShareOfTheText) {
  std::string strings = "[";
  for (int i = 0; i < 100; ++i) strings += (i ? ", \"" : "\"") + std::string(10'000, 'x') + "\"";
  strings += "]";
  std::string integers = "[";
  for (int i = 0; i < 10; ++i) integers += (i ? ", " : "") + std::string(4300, '9');
  integers += "]";
  for (const std::string& text : {strings, integers}) {
    std::vector<std::size_t> pieces;
    Read read = ReadAll(text, 2048, {}, 64 * 1024, &pieces);
    ASSERT_EQ(read.status, TapeReader::Status::kDone);
    const std::size_t values = text == strings ? 100 : 10;
    EXPECT_EQ(read.items.size(), values + 2);
    EXPECT_GE(pieces.size(), text == strings ? 15u : 10u);  // 64 KiB of 10 KB strings, one integer a piece
    for (std::size_t n : pieces) EXPECT_GE(n, 1u);  // and never an empty one
  }
}

TEST(Tape, SkipsAByteOrderMarkWhenAsked) {
  TapeReader::Options skip;
  skip.skip_byte_order_mark = true;
  EXPECT_EQ(ReadAll("\xEF\xBB\xBF[1]", 1 << 20).status, TapeReader::Status::kRefused);
  Read read = ReadAll("\xEF\xBB\xBF[1]", 1 << 20, skip);
  ASSERT_EQ(read.status, TapeReader::Status::kDone);
  EXPECT_EQ(read.items.size(), 3u);
  EXPECT_EQ(ReadAll("\xEF\xBB\xBF\xEF\xBB\xBF[1]", 1 << 20, skip).status, TapeReader::Status::kRefused);
}

// The texts it leaves to the general reader: those that are not JSON or not UTF-8, and nesting past
// the limit.
TEST(Tape, RefusesWhatItLeavesToTheGeneralReader) {
  const std::vector<std::string> texts = {
      "", " \n", "\xEF\xBB\xBF{}", "{} x", "{,}", "[1,]", R"({"a" 1})", R"({"a":})", "[01]", "[1.]", "[.5]",
      "[1e]", "[+1]", "[-]", "[nan]", "[-NaN]", "[NaN1]", "[Infinit]", "[+Infinity]", "[-Inf]", "[tru]", R"(["\x"])",
      R"(["\u12"])", R"(["\ud800\u12"])", R"(["\ud800\uZZZZ"])", "[\"a\x01\"]", "[\"a\xFF\"]",
      "[\"\xED\xA0\x80\"]", "[\"\xC0\xAF\"]", "[\"\xF4\x90\x80\x80\"]", "[\"unterminated", "[1e400",
      Nested(kMaxDepth + 1), std::string("[\"a\0b\"]", 7), std::string("[1]\0", 4),
  };
  for (const std::string& text : texts) {
    for (std::size_t step : {std::size_t{1}, std::size_t{1} << 20}) {
      EXPECT_EQ(ReadAll(text, step).status, TapeReader::Status::kRefused) << text;
    }
  }
}

}  // namespace
}  // namespace qo::json
