// One JSON type for the whole program. Key order is observable in nearly every wire format
// and file we write, so objects keep insertion order.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "result.h"

namespace tavlin {

using Json = nlohmann::ordered_json;

// Deepest nesting of arrays and objects the readers accept unless told otherwise. Copying,
// comparing and printing a value recurse once per level, so a value nested tens of thousands
// deep (a few hundred kilobytes of brackets) would overflow the stack; no file or peer of ours
// comes near this depth. Readers of outside input that is passed on inside other records use
// a smaller bound, so what they accept still fits once wrapped.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Strict reader: refuses what nlohmann accepts silently (duplicate keys, trailing bytes,
// invalid UTF-8) and nesting deeper than `max_depth`. Builds the value without recursion.
Result<Json> parse_json_strict(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// Lenient reader for inputs where duplicates are harmless (last one wins, in the first one's
// place). Same depth bound. Never throws.
Result<Json> parse_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// The top level of a JSON text whatever its depth: an object or array whose nested arrays and
// objects are read but not built (each stands as null), repeated keys last-wins. Fails only
// when the text is not JSON, with the reader's reason; so it tells a syntax error from a
// value the other readers refuse, and finds an envelope's plain members in any message.
Result<Json> parse_json_outline(std::string_view text);

// Compact form, invalid UTF-8 replaced rather than thrown on.
std::string to_json_text(const Json& value);

// serde-style description of a value's kind, used in type-mismatch errors:
// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"", "map", "sequence".
std::string describe_json_value(const Json& value);

}  // namespace tavlin
