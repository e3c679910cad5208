// OpenAlex works, Crossref CSL-JSON and the Unpaywall DOI lookup.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "connectors/common.h"

namespace tavlin::connectors {

namespace openalex {
// The page size sent: 8 when absent, then kept within 1 to 25.
std::uint32_t clamp_per_page(std::optional<std::uint32_t> requested);
// One decoded work as a DiscoveryResult; the decoding errors name the place.
Result<DiscoveryResult> map_work(const Json& work, const std::string& path);
// The abstract rebuilt from an inverted index, or none.
std::optional<std::string> rebuild_abstract(const Json& index);

CResult<std::vector<DiscoveryResult>> search(ConnectorState& state, const std::string& query,
                                             std::optional<std::uint32_t> per_page, std::stop_token stop);
CResult<DiscoveryResult> get(ConnectorState& state, const std::string& id, std::stop_token stop);
}  // namespace openalex

namespace crossref {
// Removes "reference" and "abstract" from the top level of an object the way an
// insertion-ordered map's swap removal does: the then-last key takes the removed one's place.
Json strip_heavy_keys(Json value);
CResult<Json> resolve(ConnectorState& state, const std::string& doi, std::stop_token stop);
}  // namespace crossref

namespace unpaywall {
// The lookup body after the credential: the cached or fetched OaResult.
CResult<Json> lookup(ConnectorState& state, const std::string& email, const std::string& doi, std::stop_token stop);
// Replaces the address, raw and form-encoded, so it never reaches a log or an error text.
std::string redact_email(std::string text, const std::string& email);
}  // namespace unpaywall

}  // namespace tavlin::connectors
