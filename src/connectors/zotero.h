// The Zotero web API: libraries, items with paging and versions, children, attachments.
// Every function runs on a task thread and answers with the command's value or error text.
#pragma once

#include <optional>
#include <string>

#include "connectors/common.h"

namespace tavlin::connectors::zotero {

struct Creds {
  std::string api_key;
  std::string user_id;
};

// The API key, then the user id; the first failure is returned and the second is then not read.
Result<Creds> zotero_creds();

// "groups/{id}" for the kind "group", "users/{id}" for any other; the id is percent-encoded.
std::string path_prefix(std::string_view kind, std::string_view id);

// The URL of the link entry with rel="next", or none.
std::optional<std::string> parse_next_link(const http::Headers& headers);
// A decimal header value with an optional sign, or none.
std::optional<std::int64_t> header_i64(const http::Headers& headers, std::string_view name);

// One RawItem as the flat ZoteroItem the front-end reads.
Result<Json> map_item(const Json& raw, const std::string& path);

Result<Json> list_libraries(ConnectorState& state, std::stop_token stop);
Result<Json> pull_items(ConnectorState& state, const std::string& kind, const std::string& id,
                        std::optional<std::int64_t> since, std::stop_token stop);
Result<Json> pull_item_children(ConnectorState& state, const std::string& kind, const std::string& id,
                                const std::string& item_key, std::stop_token stop);

// Downloads a URL into the PDF cache under the file key, following redirects by hand: the
// extra headers go on the first request only, and at most six requests are made.
Result<std::string> fetch_authenticated_pdf(const ConnectorConfig& config, const std::string& url,
                                            const http::Headers& first_request_headers, const std::string& file_key,
                                            std::stop_token stop);
Result<std::string> fetch_attachment(const ConnectorConfig& config, const std::string& kind, const std::string& id,
                                     const std::string& item_key, std::stop_token stop);

}  // namespace tavlin::connectors::zotero
