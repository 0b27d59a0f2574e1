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

}  // namespace
}  // namespace qo::sse
