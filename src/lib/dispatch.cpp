/*
 * Looks up a named command, gives its handler a reader over the call's JSON arguments, and passes
 * the handler's value or error to the call's reply. A synchronous handler runs before dispatch
 * returns; an asynchronous one runs later in a runtime task that owns the call. The argument
 * readers go through find and report problems as error texts, and only the optional forms treat a
 * JSON null like an absent key. The context holds references to the app and the call, so both must
 * outlive it.
 */
#include "dispatch.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tavlin {
namespace {
constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

std::string type_mismatch(const Json& v, std::string_view expected) {
  return "invalid type: " + describe_json_value(v) + ", expected " + std::string(expected);
}

// Moves the value or the error out of the result. A call must pass through here once, and its
// reply must not be null.
void answer(const Call& call, Result<Json> result) {
  if (result)
    call.reply->resolve(std::move(result).value());
  else
    call.reply->reject(std::move(result).error());
}
}  // namespace

// The pointer leads into the call's own arguments, so it is valid only while the call lives
// unchanged. Null means that the key is absent or the arguments are not an object. A key holding
// JSON null still gives a pointer, which lets readers tell the two cases apart.
const Json* CommandContext::find(std::string_view key) const {
  if (!call_.args.is_object()) return nullptr;
  auto it = call_.args.find(std::string(key));
  if (it == call_.args.end()) return nullptr;
  return &*it;
}

std::string CommandContext::invalid(std::string_view key, std::string_view description) const {
  return "invalid args `" + std::string(key) + "` for command `" + call_.command + "`: " + std::string(description);
}

std::string CommandContext::missing(std::string_view key) const {
  return invalid(key, "command " + call_.command + " missing required key " + std::string(key));
}

std::string CommandContext::state_not_managed_text() const {
  return "state not managed for field `state` on command `" + call_.command +
         "`. You must call `.manage()` before using this command";
}

Result<std::string> CommandContext::text(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return Err(missing(key));
  if (!v->is_string()) return Err(invalid(key, type_mismatch(*v, "a string")));
  return v->get<std::string>();
}

Result<std::optional<std::string>> CommandContext::optional_text(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return Err(invalid(key, type_mismatch(*v, "a string")));
  return std::optional<std::string>{v->get<std::string>()};
}

Result<std::optional<std::uint32_t>> CommandContext::optional_u32(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::uint32_t>{};
  if (v->is_number_unsigned()) {
    auto n = v->get<std::uint64_t>();
    // The range check must come before the cast: 4294967295 passes, while 4294967296 would be
    // narrowed to 0.
    if (n > std::numeric_limits<std::uint32_t>::max())
      return Err(invalid(key, "invalid value: integer `" + v->dump() + "`, expected u32"));
    return std::optional<std::uint32_t>{static_cast<std::uint32_t>(n)};
  }
  if (v->is_number_integer()) {
    // Parsed text keeps non-negative literals unsigned, but a value built in code may hold a
    // non-negative number as signed.
    auto n = v->get<std::int64_t>();
    if (n < 0 || n > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
      return Err(invalid(key, "invalid value: integer `" + v->dump() + "`, expected u32"));
    return std::optional<std::uint32_t>{static_cast<std::uint32_t>(n)};
  }
  // Floating-point numbers end here too, so 3.0 is a type mismatch although its value is whole.
  return Err(invalid(key, type_mismatch(*v, "u32")));
}

Result<std::optional<std::int64_t>> CommandContext::optional_i64(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::int64_t>{};
  // The JSON library counts an unsigned number as an integer as well, so it is excluded here and
  // range-checked below. 9223372036854775807 passes there and 9223372036854775808 is refused.
  if (v->is_number_integer() && !v->is_number_unsigned()) return std::optional<std::int64_t>{v->get<std::int64_t>()};
  if (v->is_number_unsigned()) {
    auto n = v->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return Err(invalid(key, "invalid value: integer `" + v->dump() + "`, expected i64"));
    return std::optional<std::int64_t>{static_cast<std::int64_t>(n)};
  }
  return Err(invalid(key, type_mismatch(*v, "i64")));
}

// Copies the value out unchecked; a JSON null is passed on as a value, and only an absent key
// fails.
Result<Json> CommandContext::record(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return Err(missing(key));
  return *v;
}

namespace {
// The separator is written before each item except the first and turns into "or" before the last:
// two variants read `a` or `b`, three read `a`, `b` or `c`.
std::string variant_list(std::initializer_list<std::string_view> variants) {
  std::string out;
  std::size_t i = 0;
  for (auto v : variants) {
    if (i > 0) out += (i + 1 == variants.size()) ? " or " : ", ";
    out += "`" + std::string(v) + "`";
    ++i;
  }
  return out;
}
}  // namespace

Result<std::string> CommandContext::enumeration(std::string_view key,
                                                std::initializer_list<std::string_view> variants) const {
  const Json* v = find(key);
  if (!v) return Err(missing(key));
  if (!v->is_string()) return Err(invalid(key, type_mismatch(*v, "a string")));
  auto s = v->get<std::string>();
  for (auto allowed : variants)
    if (s == allowed) return s;
  return Err(invalid(key, "unknown variant `" + s + "`, expected " + (variants.size() == 1 ? "" : "one of ") +
                              variant_list(variants)));
}

Result<std::optional<std::string>> CommandContext::optional_enumeration(
    std::string_view key, std::initializer_list<std::string_view> variants) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  // Absent and null were handled above, so enumeration can fail here only on a wrong type or an
  // unknown variant, and TRY hands that error to the caller.
  auto s = TRY(enumeration(key, variants));
  return std::optional<std::string>{std::move(s)};
}

Result<std::shared_ptr<Channel>> CommandContext::channel(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return Err(missing(key));
  std::string shown = v->is_string() ? v->get<std::string>() : to_json_text(*v);
  auto bad = [&] {
    return Err("invalid channel value `" + shown + "`, expected a string in the `__CHANNEL__:ID` format");
  };
  if (!v->is_string()) return bad();
  const std::string& s = v->get_ref<const std::string&>();
  // The size test demands at least one character after the prefix, so the bare prefix is refused
  // instead of being read as id 0.
  if (s.size() <= kChannelPrefix.size() || s.compare(0, kChannelPrefix.size(), kChannelPrefix) != 0) return bad();
  std::uint64_t id = 0;
  for (std::size_t i = kChannelPrefix.size(); i < s.size(); ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return bad();
    std::uint64_t next = id * 10 + static_cast<std::uint64_t>(c - '0');
    // Unsigned arithmetic wraps, and dividing back reveals it. 18446744073709551615 is accepted;
    // with a final 6 instead of 5 the sum wraps to 0, and 0 / 10 no longer equals the previous id.
    if (next / 10 != id) return bad();
    id = next;
  }
  // A well-formed id for which the app returns no channel gets the same error as a malformed one.
  auto ch = app_.channel(call_.window, id);
  if (!ch) return bad();
  return ch;
}

void CommandTable::add(std::string name, Run run, Handler handler) {
  if (find(name)) {
    std::fprintf(stderr, "command table: duplicate command %s\n", name.c_str());
    std::abort();
  }
  // The length is read before the name is moved into the entry. A growing bucket may relocate its
  // entries and invalidate pointers from find, so commands must be added before dispatching
  // starts.
  auto& bucket = by_length_[name.size()];
  bucket.push_back(Entry{std::move(name), run, std::move(handler)});
  ++count_;
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  auto it = by_length_.find(name.size());
  if (it == by_length_.end()) return nullptr;
  for (const auto& e : it->second)
    if (e.name == name) return &e;
  return nullptr;
}

// The order comes from the hash map and is unspecified; a caller that needs a stable list must
// sort it.
std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [len, bucket] : by_length_)
    for (const auto& e : bucket) out.push_back(e.name);
  return out;
}

bool dispatch(const CommandTable& table, App& app, Call call) {
  const CommandTable::Entry* entry = table.find(call.command);
  if (!entry) return false;
  if (entry->run == Run::Sync) {
    CommandContext ctx(app, call);
    answer(call, entry->handler(ctx));
    return true;
  }
  // The table outlives every task: it is built once and kept for the life of the process.
  app.runtime().spawn([entry, &app, call = std::move(call)]() {
    // Built inside the task because the context keeps a reference to the call, which must be the
    // one the task owns and not dispatch's moved-from parameter.
    CommandContext ctx(app, call);
    Result<Json> result = Err("command failed");
    try {
      result = entry->handler(ctx);
    } catch (const std::exception& e) {
      // Turns a standard exception into a rejection, so the caller still gets its one answer.
      result = Err(e.what());
    }
    answer(call, std::move(result));
  });
  return true;
}

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace tavlin
