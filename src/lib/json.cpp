/*
 * Reads JSON text into Json values under a nesting bound, and prints values back as text. The
 * public readers differ only in the mode and depth they pass to read_bounded, which runs
 * nlohmann's event parser over a BoundedSax. Each container opened there becomes a frame on a
 * stack, and each finished value goes into the frame below it, or into the root when the stack is
 * empty. A callback that returns false stops the parser, and the stored message becomes the
 * Result's error.
 */
#include "json.h"

#include <optional>
#include <set>
#include <vector>

namespace tavlin {
namespace {

enum class Mode { Strict, Lenient, Outline };

// Builds the value on an explicit stack of open arrays and objects (never by recursion),
// refusing nesting deeper than the bound and, when strict, a key that repeats within one
// object. In outline mode only the top level is built.
class BoundedSax : public nlohmann::json_sax<Json> {
 public:
  BoundedSax(Mode mode, std::size_t max_depth) : mode_(mode), max_depth_(max_depth) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& k) override {
    // Keys inside a skipped container must not touch the top frame, which belongs to the container
    // around it.
    if (skipped_) return true;
    auto& f = frames_.back();
    if (mode_ == Mode::Strict && !f.keys.insert(k).second) return refuse("duplicate key `" + k + "`");
    f.pending_key = std::move(k);
    return true;
  }
  bool end_object() override { return finish(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return finish(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    return false;
  }

  // Hands the finished value over. On a stopped read the half-built value is taken apart
  // here too, so no deep partial value outlives the reader.
  Json take() {
    // With skipped_ at zero each finish() pops a frame. After a complete read the stack is already
    // empty and the loop does nothing.
    skipped_ = 0;
    while (!frames_.empty()) finish();
    return std::move(root_);
  }
  const std::optional<std::string>& error() const { return error_; }

 private:
  struct Frame {
    Json value;
    std::set<std::string> keys;
    // Names the next value put into this object. It stays set while a nested container is open, so
    // that container finds its place when it closes.
    std::string pending_key;
  };

  bool refuse(std::string message) {
    error_ = std::move(message);
    return false;
  }
  bool open(Json container) {
    if (skipped_ || (mode_ == Mode::Outline && !frames_.empty())) {
      ++skipped_;
      return true;
    }
    // With max_depth 2, "[[1]]" passes because its brackets find 0 and 1 open frames; a third
    // bracket inside would find 2 and be refused.
    if (frames_.size() >= max_depth_)
      return refuse("nesting deeper than " + std::to_string(max_depth_) + " levels");
    frames_.push_back(Frame{std::move(container), {}, {}});
    return true;
  }
  bool put(Json v) {
    if (skipped_) return true;
    if (frames_.empty()) {
      root_ = std::move(v);
      return true;
    }
    auto& f = frames_.back();
    if (f.value.is_object())
      f.value[f.pending_key] = std::move(v);
    else
      f.value.push_back(std::move(v));
    return true;
  }
  bool finish() {
    // In outline mode {"a":[[1]],"b":2} raises skipped_ to 2. The first "]" lowers it to 1 and
    // adds nothing; the second reaches 0, so put() works again and stores null under "a".
    if (skipped_) return --skipped_ ? true : put(Json(nullptr));
    // The value is moved out before its frame is destroyed, and after the pop put() sees the
    // parent on top.
    Json done = std::move(frames_.back().value);
    frames_.pop_back();
    return put(std::move(done));
  }

  const Mode mode_;
  const std::size_t max_depth_;
  std::size_t skipped_ = 0;  // open containers below the outline's top level
  std::vector<Frame> frames_;
  Json root_;
  std::optional<std::string> error_;
};

Result<Json> read_bounded(std::string_view text, Mode mode, std::size_t max_depth) {
  BoundedSax sax(mode, max_depth);
  bool ok = false;
  try {
    // The final true makes the parser demand the end of input, so "{} x" fails in every mode.
    ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& e) {
    return Err(e.what());
  }
  Json value = sax.take();
  if (!ok) return Err(sax.error().value_or("invalid JSON"));
  return value;
}

}  // namespace

Result<Json> parse_json_strict(std::string_view text, std::size_t max_depth) {
  return read_bounded(text, Mode::Strict, max_depth);
}

Result<Json> parse_json(std::string_view text, std::size_t max_depth) {
  return read_bounded(text, Mode::Lenient, max_depth);
}

Result<Json> parse_json_outline(std::string_view text) {
  // The bound cannot be reached here, since outline mode holds at most one frame.
  return read_bounded(text, Mode::Outline, kMaxJsonDepth);
}

// Indent -1 gives the compact form, and false leaves non-ASCII characters unescaped.
std::string to_json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    // The parser stores 5 as unsigned and -5 as signed; both read as "integer" here.
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      // Goes through to_json_text because a plain dump() throws on invalid UTF-8.
      return "string " + to_json_text(value);
    case Json::value_t::object:
      return "map";
    case Json::value_t::array:
      return "sequence";
    default:
      return "value";
  }
}

}  // namespace tavlin
