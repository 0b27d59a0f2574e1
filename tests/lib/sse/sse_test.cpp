#include "lib/sse/sse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qo::sse {
namespace {

std::vector<std::string> Split(const std::string& stream, size_t piece) {
  LineSplitter s;
  std::vector<std::string> lines;
  auto on_line = [&](std::string_view l) { lines.emplace_back(l); };
  for (size_t i = 0; i < stream.size(); i += piece) s.Feed(std::string_view(stream).substr(i, piece), on_line);
  s.Finish(on_line);
  return lines;
}

TEST(LineSplitter, SameLinesForEveryChunking) {
  const std::string stream =
      "\xEF\xBB\xBF" "data: a\r\ndata: caf\xC3\xA9\n\n: comment\rdata: \xF0\x9F\x98\x80\r\r\nlast";
  const std::vector<std::string> expected = {"data: a", "data: caf\xC3\xA9", "", ": comment", "data: \xF0\x9F\x98\x80",
                                             "", "last"};
  for (size_t piece = 1; piece <= stream.size(); ++piece) {
    EXPECT_EQ(Split(stream, piece), expected) << "piece size " << piece;
  }
}

TEST(LineSplitter, FeedsLongForALongPieceALongLineEndedOrHeldBytesMoved) {
  LineSplitter s;
  auto ignore = [](std::string_view) {};
  EXPECT_TRUE(s.FeedsLong(std::string(100, 'x'), 100));     // a long piece, whatever it holds
  EXPECT_FALSE(s.FeedsLong(std::string(99, 'x') + "\n", 101));
  s.Feed(std::string(60, 'x'), ignore);                      // held back: no line ended yet
  EXPECT_FALSE(s.FeedsLong("yy", 100));                       // 62 bytes held in all
  EXPECT_TRUE(s.FeedsLong(std::string(39, 'y') + "\n", 100));  // ends a line of 99 bytes
  EXPECT_TRUE(s.FeedsLong(std::string(39, 'y') + "\r", 100));
  EXPECT_FALSE(s.FeedsLong(std::string(39, 'y') + "\n", 101));
  // Without a line ending, only a piece that moves the held bytes to a larger buffer is long.
  const std::string more(s.pending() < 200 ? 200 : 1, 'z');
  EXPECT_TRUE(s.FeedsLong(more, 100));
}

TEST(LineSplitter, ByteOrderMarkOnlyAtStart) {
  EXPECT_EQ(Split("\xEF\xBB\xBFx\n\xEF\xBB\xBFy\n", 1),
            (std::vector<std::string>{"x", "\xEF\xBB\xBFy"}));
  // The first bytes of a mark that turns out not to be one stay in the line.
  EXPECT_EQ(Split("\xEF\xBBz\n", 1), (std::vector<std::string>{"\xEF\xBBz"}));
  EXPECT_EQ(Split("\xEF", 1), (std::vector<std::string>{"\xEF"}));
  EXPECT_EQ(Split("", 1), (std::vector<std::string>{}));
}

TEST(LineSplitter, CrLfSplitAcrossPieces) {
  LineSplitter s;
  std::vector<std::string> lines;
  auto on_line = [&](std::string_view l) { lines.emplace_back(l); };
  s.Feed("a\r", on_line);
  s.Feed("\nb\r", on_line);
  s.Feed("c\n", on_line);
  s.Finish(on_line);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(EventParser, BuildsEventsForEveryChunking) {
  const std::string stream =
      "retry: 3000\nid: 7\nevent: delta\ndata: one\ndata:two\n\n"
      ": keep-alive\n\n"
      "data\n\n"
      "data: last\r\n\r\n"
      "data: dropped without blank line";
  for (size_t piece = 1; piece <= stream.size(); ++piece) {
    EventParser p;
    std::vector<Event> events;
    auto on_event = [&](const Event& e) { events.push_back(e); };
    for (size_t i = 0; i < stream.size(); i += piece) p.Feed(std::string_view(stream).substr(i, piece), on_event);
    p.Finish(on_event);
    ASSERT_EQ(events.size(), 3u) << "piece size " << piece;
    EXPECT_EQ(events[0].type, "delta");
    EXPECT_EQ(events[0].data, "one\ntwo");
    EXPECT_EQ(events[0].id, "7");
    EXPECT_EQ(events[0].retry, 3000);
    EXPECT_EQ(events[1].type, "message");
    EXPECT_EQ(events[1].data, "");
    EXPECT_EQ(events[2].data, "last");
    EXPECT_EQ(events[2].id, "7");
  }
}

TEST(ReadDataLine, Table) {
  struct Case {
    const char* line;
    DataLineKind kind;
    const char* payload;
  };
  const Case cases[] = {
      {"data: {\"a\": 1}", DataLineKind::kData, "{\"a\": 1}"},
      {"data:{\"a\": 1}", DataLineKind::kData, "{\"a\": 1}"},
      {"  data:  x  \r", DataLineKind::kData, "x"},
      {"data: [DONE]", DataLineKind::kDone, ""},
      {"data:[DONE]  ", DataLineKind::kDone, ""},
      // Decoded-text white space: no-break space, line separator, ideographic space, U+0085.
      {"data: [DONE]\xC2\xA0", DataLineKind::kDone, ""},
      {"\xE2\x80\xA8" "data:\xE3\x80\x80{\"a\": 1}\xC2\x85", DataLineKind::kData, "{\"a\": 1}"},
      {"data:\xC2\xA0\xC2\xA0", DataLineKind::kSkip, ""},
      // Malformed bytes are not white space (an overlong no-break space stays in the payload).
      {"data: x\xC0\xA0", DataLineKind::kData, "x\xC0\xA0"},
      {"data:", DataLineKind::kSkip, ""},
      {"data:   ", DataLineKind::kSkip, ""},
      {"DATA: x", DataLineKind::kSkip, ""},
      {"event: message", DataLineKind::kSkip, ""},
      {": comment", DataLineKind::kSkip, ""},
      {"", DataLineKind::kSkip, ""},
  };
  for (const auto& c : cases) {
    DataLine d = ReadDataLine(c.line);
    EXPECT_EQ(d.kind, c.kind) << c.line;
    EXPECT_EQ(d.payload, c.payload) << c.line;
  }
}


TEST(LineSplitter, LineLengthCapEndsTheStream) {
  std::vector<std::string> lines;
  auto keep = [&](std::string_view l) { lines.emplace_back(l); };
  LineSplitter small(8);
  small.Feed("12345678\nabc", keep);  // exactly at the cap: accepted
  EXPECT_EQ(lines, (std::vector<std::string>{"12345678"}));
  small.Feed("defgh", keep);  // the carry-over reaches the cap
  EXPECT_THROW(small.Feed("i", keep), LineTooLong);  // one byte past it, across pieces
  LineSplitter one_piece(8);
  EXPECT_THROW(one_piece.Feed("123456789\n", keep), LineTooLong);  // past it within one piece
  try {
    LineSplitter capped(1024);
    std::string chunk(600, 'x');
    capped.Feed(chunk, keep);
    capped.Feed(chunk, keep);
    FAIL();
  } catch (const LineTooLong& e) {
    EXPECT_EQ(e.max_line_bytes(), 1024u);
    EXPECT_NE(std::string(e.what()).find("1024 bytes"), std::string::npos);
  }
  // The default cap holds lines of ordinary size and refuses a line of many megabytes.
  LineSplitter def;
  std::string mb(1 << 20, 'y');
  for (int i = 0; i < 16; ++i) def.Feed(mb, keep);
  EXPECT_EQ(def.pending(), size_t{16} << 20);
  EXPECT_THROW(def.Feed("y", keep), LineTooLong);
}

TEST(ShortPrefix, CutsLongTextAtACharacterBoundary) {
  EXPECT_EQ(ShortPrefix("{not json"), "{not json");
  EXPECT_EQ(ShortPrefix(std::string(300, 'a'), 10), "aaaaaaaaaa... (300 bytes)");
  // "é" is two bytes; a cut inside it backs up to its start.
  EXPECT_EQ(ShortPrefix("abc\xC3\xA9xyz", 4), "abc... (8 bytes)");
}

}  // namespace
}  // namespace qo::sse
