// arXiv: free-text search and lookup by identifier through the query API's Atom feed.
#pragma once

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/common.h"

namespace tavlin::connectors::arxiv {

inline constexpr const char* kSiteHost = "arxiv.org";

// Reads the Atom feed in one streaming pass; a reader error is "arXiv Atom: {reader's text}".
// Reads at most `most` entries; the rest of the feed is not read.
CResult<std::vector<DiscoveryResult>> parse_feed(std::string_view body,
                                                 std::size_t most = std::numeric_limits<std::size_t>::max());

// Words split at Unicode white space, joined by single blanks.
std::string collapse_ws(std::string_view text);

// The count sent for a requested maximum: 8 when absent, then kept within 1 to 50.
std::uint32_t clamp_max_results(std::optional<std::uint32_t> requested);

CResult<std::vector<DiscoveryResult>> search_arxiv(ConnectorState& state, const std::string& query,
                                                   std::optional<std::uint32_t> max_results, std::stop_token stop);
CResult<DiscoveryResult> get_arxiv(ConnectorState& state, const std::string& id, std::stop_token stop);

}  // namespace tavlin::connectors::arxiv
