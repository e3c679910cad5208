// Query strings of the bridge's GET routes: reading them into a route's parameters (unknown
// keys ignored, a repeated parameter refused), trimming, limits and the route validations.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace tavlin::bridge {

enum class ParamKind { Text, Count };

struct QueryParam {
  const char* name;
  ParamKind kind;
};

struct QueryValues {
  std::map<std::string, std::string> texts;
  std::map<std::string, std::uint32_t> counts;

  // The text trimmed of Unicode white space; absent when missing or blank.
  std::optional<std::string> trimmed(const std::string& name) const;
  std::optional<std::uint32_t> count(const std::string& name) const;
};

// Reads URL-encoded pairs into the named parameters. The error is the reason after
// "Failed to deserialize query string: ", e.g. "duplicate field `limit`".
Result<QueryValues> read_query(std::string_view raw, const std::vector<QueryParam>& params);

// The effective limit: the default when absent, else the value capped at the maximum.
std::uint32_t effective_limit(std::optional<std::uint32_t> given, std::uint32_t fallback, std::uint32_t maximum);

// Provider names for paper searches: the default list when absent or blank, else the named
// ones in order of first mention. The error is the validation message.
Result<std::vector<std::string>> parse_providers(const std::optional<std::string>& raw);

struct FindPapersParams {
  std::string query;
  std::vector<std::string> providers;
  std::uint32_t limit = 0;
};
// The error is the validation message.
Result<FindPapersParams> validate_find_papers(const QueryValues& q);

struct FindReferencesParams {
  std::string source_id;
  std::uint32_t limit = 0;
};
Result<FindReferencesParams> validate_find_references(const QueryValues& q);

}  // namespace tavlin::bridge
