#include "lib/json/tape.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/json/json.hpp"

namespace qo::json {
namespace {

// The value a tape holds, rebuilt as the general reader's tree (items consumed from `next` on).
Json FromTape(const Tape& tape, std::string_view text, std::size_t& next) {
  const TapeItem& item = tape.items[next++];
  switch (item.kind) {
    case TapeItem::Kind::kNull: return nullptr;
    case TapeItem::Kind::kFalse: return false;
    case TapeItem::Kind::kTrue: return true;
    case TapeItem::Kind::kInteger: return item.integer;
    case TapeItem::Kind::kFloat: return item.number;
    case TapeItem::Kind::kString: return std::string(tape.Bytes(item, text));
    case TapeItem::Kind::kArray: {
      Json out = Json::array();
      for (std::uint32_t i = 0; i < item.size; ++i) out.push_back(FromTape(tape, text, next));
      return out;
    }
    case TapeItem::Kind::kObject: {
      Json out = Json::object();
      for (std::uint32_t i = 0; i < item.size; ++i) {
        const TapeItem& name = tape.items[next++];
        EXPECT_EQ(name.kind, TapeItem::Kind::kString);
        std::string key(tape.Bytes(name, text));
        out[key] = FromTape(tape, text, next);
      }
      return out;
    }
  }
  return nullptr;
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
      R"("alone")",
      "12",
      "[" + Nested(kMaxDepth - 1) + "]",
  };
  for (const std::string& text : texts) {
    Tape tape;
    ASSERT_TRUE(ScanTape(text, tape)) << text;
    std::size_t next = 0;
    Json got = FromTape(tape, text, next);
    EXPECT_EQ(next, tape.items.size()) << text;
    Json want = ParseKeepingSurrogates(text, nullptr, LongIntegers::kAsDigits);
    ASSERT_FALSE(want.is_discarded()) << text;
    EXPECT_EQ(got.dump(), want.dump()) << text;
    for (std::size_t i = 0; i < tape.items.size(); ++i) {
      if (tape.items[i].kind != TapeItem::Kind::kString) continue;
      std::string_view bytes = tape.Bytes(tape.items[i], text);
      bool ascii = true;
      for (unsigned char c : bytes) ascii = ascii && c < 0x80;
      EXPECT_EQ(tape.items[i].ascii, ascii) << text;
    }
  }
}

TEST(Tape, CountsNesting) {
  Tape tape;
  ASSERT_TRUE(ScanTape(R"({"a": [[1], {"b": []}], "c": 2})", tape));
  EXPECT_EQ(tape.max_depth, 4u);  // the object, the array, {"b": ...} and its []
  ASSERT_TRUE(ScanTape("7", tape));
  EXPECT_EQ(tape.max_depth, 0u);
}

// The texts it leaves to the general reader: faults, and what only that reader reads exactly.
TEST(Tape, RefusesWhatItLeavesToTheGeneralReader) {
  const std::vector<std::string> texts = {
      "", " \n", "\xEF\xBB\xBF{}", "{} x", "{,}", "[1,]", R"({"a" 1})", R"({"a":})", "[01]", "[1.]", "[.5]",
      "[1e]", "[+1]", "[-]", "[NaN]", "[Infinity]", "[tru]", R"(["\ud800"])", R"(["\udc00x"])", R"(["\ud800\u0041"])",
      R"(["\x"])", R"(["\u12"])", "[\"a\x01\"]", "[\"a\xFF\"]", "[\"\xED\xA0\x80\"]", "[\"\xC0\xAF\"]",
      "[\"\xF4\x90\x80\x80\"]", "[\"unterminated", "[1234567890123456789]", "[18446744073709551616]", "[1e400]",
      "[1e-400]", Nested(kMaxDepth + 1), std::string("[\"a\0b\"]", 7), std::string("[1]\0", 4),
  };
  for (const std::string& text : texts) {
    Tape tape;
    EXPECT_FALSE(ScanTape(text, tape)) << text;
  }
}

}  // namespace
}  // namespace qo::json
