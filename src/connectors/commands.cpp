// The connector commands. Every body runs as a task on the asynchronous runtime.
#include "connectors/arxiv.h"
#include "connectors/catalogues.h"
#include "connectors/connectors.h"
#include "connectors/pdf_cache.h"
#include "connectors/zotero.h"
#include "lib/crypto.h"

#include <cctype>

namespace tavlin::connectors {
namespace {

// Ends a connector call for the command table: an error is logged and flattened to its text, a
// single hit or a list goes through to_json, and another type, such as the Json from Crossref, is
// wrapped as it is. The choice is made at compile time, so the branches that do not fit T are not
// instantiated. An empty list stays an empty array and does not become null.
template <class T>
Result<Json> answer(CResult<T> r) {
  if (!r) return Err(log_and_string(r.error()));
  if constexpr (std::is_same_v<T, DiscoveryResult>) {
    return to_json(*r);
  } else if constexpr (std::is_same_v<T, std::vector<DiscoveryResult>>) {
    Json list = Json::array();
    for (const auto& hit : *r) list.push_back(to_json(hit));
    return list;
  } else {
    return Json(std::move(*r));
  }
}

// The token belongs to the runtime, so it signals that the runtime is stopping and not that one
// command was cancelled.
std::stop_token stop_of(CommandContext& ctx) { return ctx.app().runtime().stop_token(); }

// A remote image the writer asked to see. The pages may not load remote images themselves, so
// the bytes come through here and are shown from a data address.
constexpr std::size_t kMaxImageBytes = std::size_t{20} << 20;

Result<Json> fetch_image(ConnectorState& state, const std::string& url, std::stop_token stop) {
  http::Request request = get_request(url, state.config());
  // get_request has set the limit for API answers, so the image limit of 20 MiB (20971520 bytes)
  // has to be set after it.
  request.max_body_bytes = kMaxImageBytes;
  // The request is sent once, without send_with_backoff, so a 429 is reported at once like another
  // status outside 200 to 299.
  auto response = state.http().send(request, stop);
  if (!response) return Err(response.error().message);
  if (response->status < 200 || response->status > 299) return Err("image fetch HTTP " + status_with_reason(response->status));
  std::string type = response->header("content-type").value_or("");
  // Parameters are cut off: "Image/PNG ; q=1" becomes "Image/PNG ", and the steps below make it
  // "image/png". Without a semicolon find gives npos and the whole value is kept.
  type = type.substr(0, type.find(';'));
  // tolower is undefined for negative values, which a plain char above 0x7f can be, hence the cast
  // to unsigned char.
  for (auto& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  // The type becomes part of a data address, so besides the image/ prefix its characters are
  // limited; a comma, quote or inner blank is refused. The test relies on the lower-casing above,
  // since capitals are not in the list.
  if (type.rfind("image/", 0) != 0 || type.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789/.+-") != std::string::npos)
    return Err("the address did not answer with an image");
  return Json{{"contentType", type}, {"base64", crypto::base64_encode(response->body)}};
}

}  // namespace

// The bodies share one pattern: take the shared state, read the arguments, call the connector. TRY
// returns at the first failure, so a missing argument is reported before a request is made. The
// argument names are the keys callers have to send.
void register_connector_commands(CommandTable& table) {
  table.add("arxiv_search", Run::Async, [](CommandContext& ctx) -> Result<Json> {
    auto state = TRY(ctx.state<ConnectorState>());
    auto query = TRY(ctx.text("query"));
    auto max_results = TRY(ctx.optional_u32("maxResults"));
    return answer(arxiv::search_arxiv(*state, query, max_results, stop_of(ctx)));
  });
  table.add("arxiv_get", Run::Async, [](CommandContext& ctx) -> Result<Json> {
    auto state = TRY(ctx.state<ConnectorState>());
    auto id = TRY(ctx.text("id"));
    return answer(arxiv::get_arxiv(*state, id, stop_of(ctx)));
  });
  table.add("openalex_search", Run::Async, [](CommandContext& ctx) -> Result<Json> {
    auto state = TRY(ctx.state<ConnectorState>());
    auto query = TRY(ctx.text("query"));
    auto per_page = TRY(ctx.optional_u32("perPage"));
    return answer(openalex::search(*state, query, per_page, stop_of(ctx)));
  });
  table.add("openalex_get", Run::Async, [](CommandContext& ctx) -> Result<Json> {
    auto state = TRY(ctx.state<ConnectorState>());
    auto id = TRY(ctx.text("id"));
    return answer(openalex::get(*state, id, stop_of(ctx)));
  });
  table.add("crossref_resolve", Run::Async, [](CommandContext& ctx) -> Result<Json> {
    auto state = TRY(ctx.state<ConnectorState>());
    auto doi = TRY(ctx.text("doi"));
    return answer(crossref::resolve(*state, doi, stop_of(ctx)));
  });
  table.add("unpaywall_lookup", Run::Async, [](CommandContext& ctx) -> Result<Json> {
    auto state = TRY(ctx.state<ConnectorState>());
    auto doi = TRY(ctx.text("doi"));
    // Read after the DOI, so a missing argument is reported before a missing credential. The
    // lookup gets the address as a parameter and does not consult the credential store itself.
    auto email = TRY(require_credential(credentials::CredentialSlot::UnpaywallEmail, "Unpaywall email",
                                        "TAVLIN_UNPAYWALL_EMAIL"));
    return answer(unpaywall::lookup(*state, email, doi, stop_of(ctx)));
  });
  table.add("zotero_list_libraries", Run::Async, [](CommandContext& ctx) -> Result<Json> {
    auto state = TRY(ctx.state<ConnectorState>());
    // The Zotero calls already give a Result<Json>, so they are returned directly and do not pass
    // through answer.
    return zotero::list_libraries(*state, stop_of(ctx));
  });
  table.add("zotero_pull_items", Run::Async, [](CommandContext& ctx) -> Result<Json> {
    auto state = TRY(ctx.state<ConnectorState>());
    auto kind = TRY(ctx.text("libraryKind"));
    auto id = TRY(ctx.text("libraryId"));
    auto since = TRY(ctx.optional_i64("since"));
    return zotero::pull_items(*state, kind, id, since, stop_of(ctx));
  });
  table.add("zotero_pull_item_children", Run::Async, [](CommandContext& ctx) -> Result<Json> {
    auto state = TRY(ctx.state<ConnectorState>());
    auto kind = TRY(ctx.text("libraryKind"));
    auto id = TRY(ctx.text("libraryId"));
    auto item_key = TRY(ctx.text("itemKey"));
    return zotero::pull_item_children(*state, kind, id, item_key, stop_of(ctx));
  });
  table.add("zotero_fetch_attachment", Run::Async, [](CommandContext& ctx) -> Result<Json> {
    auto kind = TRY(ctx.text("libraryKind"));
    auto id = TRY(ctx.text("libraryId"));
    auto item_key = TRY(ctx.text("itemKey"));
    // The download needs only the service addresses and limits, not the shared clients.
    auto state = ctx.app().states().get<ConnectorState>();
    // A missing state is no failure here, unlike in the other commands: the settings are then read
    // from the environment. Either way config is a separate object that lives until the download
    // returns.
    ConnectorConfig config = state ? state->config() : ConnectorConfig::from_environment();
    return Json(TRY(zotero::fetch_attachment(config, kind, id, item_key, stop_of(ctx))));
  });
  table.add("connector_fetch_image", Run::Async, [](CommandContext& ctx) -> Result<Json> {
    auto state = TRY(ctx.state<ConnectorState>());
    auto url = TRY(ctx.text("url"));
    return fetch_image(*state, url, stop_of(ctx));
  });
  table.add("connector_fetch_pdf", Run::Async, [](CommandContext& ctx) -> Result<Json> {
    auto state = TRY(ctx.state<ConnectorState>());
    auto url = TRY(ctx.text("url"));
    auto file_key = TRY(ctx.text("fileKey"));
    // TRY passes a failure on as it is, and the successful value is wrapped as Json for the table.
    return Json(TRY(pdf_cache::fetch_pdf(*state, url, file_key, stop_of(ctx))));
  });
}

}  // namespace tavlin::connectors
