/*
 * Cuts body bytes into lines and gathers their fields into events. feed keeps an unfinished line
 * between calls and passes each whole one to line(), which stores the fields and emits an event at
 * a blank line. The first error is kept and repeated by later calls.
 */
#include "llm/sse.h"

#include <string>

#include "lib/text.h"

namespace tavlin::llm {
namespace {
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kInvalidText = "invalid UTF-8 in the event stream";
const std::string kLineTooLong = "event stream line longer than " + std::to_string(SseReader::kMaxLineBytes >> 20) + " MiB";
const std::string kEventTooLarge = "event stream event larger than " + std::to_string(SseReader::kMaxEventBytes >> 20) + " MiB";
}  // namespace

Status SseReader::feed(std::string_view bytes, std::vector<SseEvent>& out) {
  if (!error_.empty()) return Err(error_);
  std::size_t i = 0;
  if (!started_) {
    // Wait until three bytes decide whether the stream opens with a byte-order mark.
    pending_.append(bytes);
    // The bytes so far are a true beginning of the mark, so more are needed; a first byte of "d"
    // decides at once.
    if (pending_.size() < kByteOrderMark.size() &&
        kByteOrderMark.substr(0, pending_.size()) == pending_)
      return {};
    // Set before the recursive call, which would otherwise come back into this branch.
    started_ = true;
    std::string head = std::move(pending_);
    pending_.clear();
    if (head.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0) head.erase(0, kByteOrderMark.size());
    return feed(head, out);
  }
  while (i < bytes.size()) {
    char c = bytes[i];
    // When the last chunk ended in CR, an LF opening this one only completes the CRLF; read as a
    // blank line it would dispatch the event too early.
    if (after_cr_) {
      after_cr_ = false;
      if (c == '\n') {
        ++i;
        continue;
      }
    }
    std::size_t stop = bytes.find_first_of("\r\n", i);
    const std::size_t end = stop == std::string_view::npos ? bytes.size() : stop;
    if (pending_.size() + (end - i) > kMaxLineBytes) {
      pending_.clear();
      pending_.shrink_to_fit();
      error_ = kLineTooLong;
      return Err(error_);
    }
    if (stop == std::string_view::npos) {
      pending_.append(bytes.substr(i));
      break;
    }
    pending_.append(bytes.substr(i, stop - i));
    after_cr_ = bytes[stop] == '\r';
    i = stop + 1;
    std::string whole = std::move(pending_);
    pending_.clear();
    if (auto st = line(whole, out); !st) {
      error_ = st.error();
      data_.clear();
      data_.shrink_to_fit();
      return st;
    }
  }
  return {};
}

void SseReader::finish() {
  pending_.clear();
  data_.clear();
  event_type_.clear();
}

Status SseReader::line(std::string_view l, std::vector<SseEvent>& out) {
  // Checked on whole lines, so a character split across two chunks is not taken for broken text.
  if (!text::is_valid_utf8(l)) return Err(std::string(kInvalidText));
  if (l.empty()) {
    if (data_.empty()) {
      event_type_.clear();
      return {};
    }
    // Each data line added an LF, so "a" and "b" are held as a, LF, b, LF and lose the last one.
    if (data_.back() == '\n') data_.pop_back();
    SseEvent e;
    if (!event_type_.empty()) e.event = std::move(event_type_);
    e.data = std::move(data_);
    e.id = last_id_;
    out.push_back(std::move(e));
    event_type_.clear();
    data_.clear();
    return {};
  }
  if (l.front() == ':') return {};
  std::string_view field = l;
  std::string_view value;
  if (auto colon = l.find(':'); colon != std::string_view::npos) {
    field = l.substr(0, colon);
    value = l.substr(colon + 1);
    // Only one space goes: two after the colon leave one.
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "event") {
    event_type_ = std::string(value);
  } else if (field == "data") {
    // The 1 counts the LF added below.
    if (data_.size() + value.size() + 1 > kMaxEventBytes) return Err(kEventTooLarge);
    data_.append(value);
    data_.push_back('\n');
  } else if (field == "id") {
    if (value.find('\0') == std::string_view::npos) last_id_ = std::string(value);
  }
  // "retry" and unknown fields are ignored: the program never reconnects on its own.
  return {};
}

}  // namespace tavlin::llm
