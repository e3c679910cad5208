#include "llm/sse.h"

#include <gtest/gtest.h>

namespace tavlin::llm {
namespace {

std::string describe(const std::vector<SseEvent>& events) {
  std::string out;
  for (const auto& e : events) out += "[" + e.event + "|" + e.data + "|" + e.id + "]";
  return out;
}

// Feeds the stream in every two-piece split and in single bytes; all must agree.
std::string read_all_ways(const std::string& stream) {
  std::string first;
  auto run = [&](const std::vector<std::string_view>& pieces) {
    SseReader reader;
    std::vector<SseEvent> events;
    for (auto p : pieces) EXPECT_TRUE(reader.feed(p, events).ok());
    reader.finish();
    return describe(events);
  };
  std::string_view s = stream;
  first = run({s});
  for (std::size_t cut = 0; cut <= s.size(); ++cut)
    EXPECT_EQ(run({s.substr(0, cut), s.substr(cut)}), first) << "split at " << cut;
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < s.size(); ++i) bytes.push_back(s.substr(i, 1));
  EXPECT_EQ(run(bytes), first) << "byte by byte";
  return first;
}

TEST(SseReader, frames_events_the_same_however_the_bytes_are_split) {
  struct Case {
    std::string stream;
    std::string events;
  };
  const Case cases[] = {
      {"event: ping\ndata: {}\n\n", "[ping|{}|]"},
      {"data: a\r\n\r\ndata: b\r\rdata: c\n\n", "[message|a|][message|b|][message|c|]"},
      {"\xEF\xBB\xBF" "data: bom\n\n", "[message|bom|]"},
      {": comment\nevent: x\ndata: one\ndata:two\ndata:  three\n\n", "[x|one\ntwo\n three|]"},
      {"event: empty\n\ndata: after\n\n", "[message|after|]"},  // no data: nothing dispatched, type reset
      {"data\n\n", "[message||]"},  // a bare data line dispatches empty data
      {"data\ndata\n\n", "[message|\n|]"},
      {"id: 7\ndata: x\n\ndata: y\n\n", "[message|x|7][message|y|7]"},
      {"retry: 10\nunknown: z\ndata: q\n\n", "[message|q|]"},
      {"data: caf\xC3\xA9\n\n", "[message|caf\xC3\xA9|]"},
      {"data: cut off", ""},  // an unterminated event is discarded at the end
      {"data: a\n\ndata: b\n", "[message|a|]"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_all_ways(c.stream), c.events) << c.stream;
}

TEST(SseReader, invalid_utf8_fails_and_the_reader_stays_failed) {
  SseReader reader;
  std::vector<SseEvent> events;
  EXPECT_TRUE(reader.feed("data: ok\n\n", events).ok());
  auto bad = reader.feed("data: \xC3\x28\n\n", events);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid UTF-8 in the event stream");
  EXPECT_FALSE(reader.feed("data: later\n\n", events).ok());
  EXPECT_EQ(describe(events), "[message|ok|]");
}

// A server that never ends a line, or never ends an event, is stopped at the bound instead of
// filling the memory; a large event within the bounds still arrives.
TEST(SseReader, lines_and_events_past_their_bounds_fail_the_stream) {
  const std::string chunk(64 * 1024, 'x');
  struct Case {
    const char* name;
    std::string head;    // fed once
    std::string repeat;  // then fed again and again
    std::string error;
  };
  const Case cases[] = {
      {"endless line", "data: ", chunk, "event stream line longer than 8 MiB"},
      {"endless event", "", "data: " + chunk + "\n", "event stream event larger than 16 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SseReader reader;
    std::vector<SseEvent> events;
    ASSERT_TRUE(reader.feed(c.head, events).ok());
    std::size_t fed = c.head.size();
    Status st;
    while (st.ok() && fed < 64u * 1024 * 1024) {
      st = reader.feed(c.repeat, events);
      fed += c.repeat.size();
    }
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), c.error);
    EXPECT_LE(fed, SseReader::kMaxEventBytes + 2 * c.repeat.size());
    EXPECT_FALSE(reader.feed("\n\ndata: later\n\n", events).ok());
    EXPECT_TRUE(events.empty());
  }
  SseReader reader;
  std::vector<SseEvent> events;
  const std::string big(SseReader::kMaxLineBytes - 16, 'y');
  ASSERT_TRUE(reader.feed("data: " + big + "\n\n", events).ok());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].data.size(), big.size());
}

}  // namespace
}  // namespace tavlin::llm
