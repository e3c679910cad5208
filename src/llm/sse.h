// One reader of the WHATWG event-stream format (text/event-stream), fed body bytes as they
// arrive. Lines end in LF, CR or CRLF (a CRLF split across two chunks counts once); one
// leading byte-order mark is skipped; ":" lines are comments; an event is dispatched at a
// blank line when it has data. Text that is not UTF-8 is an error, not replaced: a stream
// whose bytes are broken cannot be trusted to carry a whole answer. A line or an event larger
// than its bound is an error too: a server that never ends a line must not fill the memory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace tavlin::llm {

struct SseEvent {
  std::string event = "message";  // the `event` field, or "message"
  std::string data;               // `data` lines joined with LF
  std::string id;                 // the last event id seen so far
};

class SseReader {
 public:
  // The largest single event a provider sends is a whole completed answer, well under a MiB;
  // these leave a wide margin above it.
  static constexpr std::size_t kMaxLineBytes = 8u << 20;
  static constexpr std::size_t kMaxEventBytes = 16u << 20;

  // Appends the events completed by these bytes. After an error the reader stays failed.
  Status feed(std::string_view bytes, std::vector<SseEvent>& out);
  // End of the body: an unterminated event is discarded, as the format says.
  void finish();

 private:
  Status line(std::string_view line, std::vector<SseEvent>& out);

  std::string pending_;  // bytes of the current, unfinished line
  bool started_ = false;  // first bytes seen (for the byte-order mark)
  bool after_cr_ = false;  // the last byte fed was a CR: a following LF belongs to it
  std::string error_;  // set once the reader has failed
  std::string event_type_;
  std::string data_;
  std::string last_id_;
};

}  // namespace tavlin::llm
