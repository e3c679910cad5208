// One JSON type for the whole program. Key order is observable in nearly every wire format
// and file we write, so objects keep insertion order.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "result.h"

namespace tavlin {

using Json = nlohmann::ordered_json;

// Strict reader: refuses what nlohmann accepts silently (duplicate keys, trailing bytes,
// invalid UTF-8). Error texts name the position, e.g. "duplicate key `status` at byte 41".
Result<Json> parse_json_strict(std::string_view text);

// Lenient reader for inputs where duplicates are harmless (last one wins). Never throws.
Result<Json> parse_json(std::string_view text);

// Compact form, invalid UTF-8 replaced rather than thrown on.
std::string to_json_text(const Json& value);

// serde-style description of a value's kind, used in type-mismatch errors:
// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"", "map", "sequence".
std::string describe_json_value(const Json& value);

}  // namespace tavlin
