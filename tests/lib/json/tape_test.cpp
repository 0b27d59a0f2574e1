#include "lib/json/tape.hpp"

#include <gtest/gtest.h>

#include <string>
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

Read ReadAll(std::string_view text, std::size_t step) {
  TapeReader reader(text);
  Read out;
  for (;;) {
    out.status = reader.Next(step);
    for (const TapeItem& item : reader.items()) {
      out.items.push_back(item);
      out.bytes.emplace_back(item.kind == TapeItem::Kind::kString ? reader.Bytes(item) : "");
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
    Json want = ParseKeepingSurrogates(text, nullptr, LongIntegers::kAsDigits);
    ASSERT_FALSE(want.is_discarded()) << text;
    for (std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {  // read on from any item
      Read read = ReadAll(text, step);
      ASSERT_EQ(read.status, TapeReader::Status::kDone) << text;
      std::size_t next = 0;
      Json got = FromTape(read, next);
      EXPECT_EQ(next, read.items.size()) << text;
      EXPECT_EQ(got.dump(), want.dump()) << text;
      for (std::size_t i = 0; i < read.items.size(); ++i) {
        bool ascii = true;
        for (unsigned char c : read.bytes[i]) ascii = ascii && c < 0x80;
        if (read.items[i].kind == TapeItem::Kind::kString) {
          EXPECT_EQ(read.items[i].ascii, ascii) << text;
        }
      }
    }
  }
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
    for (std::size_t step : {std::size_t{1}, std::size_t{1} << 20}) {
      EXPECT_EQ(ReadAll(text, step).status, TapeReader::Status::kRefused) << text;
    }
  }
}

}  // namespace
}  // namespace qo::json
