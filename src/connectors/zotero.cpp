/*
 * Talks to the Zotero web API and turns its JSON into the flat objects the front-end reads. Each
 * operation reads the credentials first, builds a URL from the configured base, sends the request,
 * then decodes strictly, so one malformed element fails the whole answer. The JSON calls share
 * api_request, send_with_backoff and map_items; the attachment download uses its own client
 * without retries and follows redirects by hand. No state is kept here between calls: paging
 * position, version and item count live in pull_items, and the caller passes the last version back
 * as `since`.
 */
#include "connectors/zotero.h"

#include <charconv>
#include <set>

#include "connectors/pdf_cache.h"
#include "lib/text.h"

namespace tavlin::connectors::zotero {
namespace {

using credentials::CredentialSlot;

constexpr const char* kApiKeyHeader = "zotero-api-key";
constexpr const char* kAttachmentKeyHeader = "Zotero-API-Key";
constexpr const char* kAuthFailed = "Zotero auth failed (401) \xE2\x80\x94 check your API key";
// Used for the first page only. Later pages take their whole URL, query included, from the
// server's next link.
constexpr const char* kItemsQuery = "/items?include=data,csljson&format=json&limit=100";
constexpr long kUnauthorized = 401;
constexpr long kNotModified = 304;
// Upper bound on a Backoff header, so a server asking for 120 seconds delays the next page by 30
// times config.wait_second.
constexpr std::uint64_t kLongestBackoffSeconds = 30;
// Counts requests, not redirects: the first request plus at most five hops.
constexpr int kMostAttachmentRequests = 6;

bool is_success(long status) { return status >= 200 && status <= 299; }

// Guards header text before it is parsed or used as a URL. The loop variable is unsigned so that
// bytes from 0x80 up compare above 0x7e and are refused; as signed chars they would be negative.
// An empty value passes, so callers handle that case themselves.
bool visible_ascii_or_tab(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

// Callers build the request inside the lambda given to send_with_backoff, which lets an attempt
// start from a fresh request with the key already on it.
http::Request api_request(const ConnectorConfig& config, const std::string& url, const Creds& creds) {
  http::Request r = get_request(url, config);
  r.headers.emplace_back(kApiKeyHeader, creds.api_key);
  return r;
}

// The result holds the same four keys whatever the input has. A missing or empty name part becomes
// null, while a value of the wrong type ends the decoding with an error that names its path.
Result<Json> map_creator(const Json& raw, const std::string& path) {
  TRY(decode::object(raw, path));
  Json j = Json::object();
  for (const char* key : {"firstName", "lastName", "name", "creatorType"}) {
    auto v = TRY(decode::opt_string(raw, key, path));
    j[key] = v && !v->empty() ? Json(*v) : Json(nullptr);
  }
  return j;
}

// Decodes a JSON array of RawItem and maps each.
Result<Json> map_items(const Json& body) {
  TRY(decode::array(body, ""));
  Json out = Json::array();
  std::size_t i = 0;
  // TRY leaves the function at the first bad item, so a page is mapped completely or not at all.
  // The index goes into the path to show which element failed.
  for (const Json& raw : body) out.push_back(TRY(map_item(raw, decode::where("", i++))));
  return out;
}

}  // namespace

Result<Creds> zotero_creds() {
  Creds c;
  c.api_key = TRY(require_credential(CredentialSlot::ZoteroApiKey, "Zotero API key", "TAVLIN_ZOTERO_API_KEY"));
  c.user_id = TRY(require_credential(CredentialSlot::ZoteroUserId, "Zotero user ID", "TAVLIN_ZOTERO_USER_ID"));
  return c;
}

std::string path_prefix(std::string_view kind, std::string_view id) {
  return std::string(kind == "group" ? "groups/" : "users/") + encode_path_value(id);
}

// Walks the entries of a Link header. The parameters of an entry are the text between its closing
// '>' and the next '<', so a rel value is matched to the URL before it. For `<A>; rel="prev", <B>;
// rel="next"` the first round sees only the "prev" parameters and moves on, and the second returns
// B.
std::optional<std::string> parse_next_link(const http::Headers& headers) {
  auto value = http::find_header(headers, "link");
  if (!value || !visible_ascii_or_tab(*value)) return std::nullopt;
  std::string_view v = *value;
  std::size_t pos = 0;
  while (true) {
    auto open = v.find('<', pos);
    if (open == std::string_view::npos) return std::nullopt;
    auto close = v.find('>', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view url = v.substr(open + 1, close - open - 1);
    auto next_open = v.find('<', close + 1);
    std::string_view params =
        v.substr(close + 1, next_open == std::string_view::npos ? std::string_view::npos : next_open - close - 1);
    // The match is literal: double quotes and exactly this one relation. An empty URL is skipped
    // and the search goes on with the next entry.
    if (params.find("rel=\"next\"") != std::string_view::npos && !url.empty()) return std::string(url);
    pos = close + 1;
  }
}

// The sign is handled apart because std::from_chars accepts a minus but no plus. "+12" is parsed
// as "12" and "-12" as "-12", while "+-12" fails the digit check. A number outside the 64-bit
// range gives none rather than a clamped value.
std::optional<std::int64_t> header_i64(const http::Headers& headers, std::string_view name) {
  auto value = http::find_header(headers, name);
  if (!value || !visible_ascii_or_tab(*value)) return std::nullopt;
  std::string_view v = text::trim_ascii(*value);
  bool negative = false;
  if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
    negative = v.front() == '-';
    v.remove_prefix(1);
  }
  if (v.empty()) return std::nullopt;
  for (char c : v)
    if (c < '0' || c > '9') return std::nullopt;
  std::string digits = (negative ? "-" : "") + std::string(v);
  std::int64_t out = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return out;
}

// Flattens the outer object and its nested "data" object into one level with a fixed set of keys,
// so a reader can rely on each key being there, with null for what is absent. "key", "data" and
// "itemType" are required.
Result<Json> map_item(const Json& raw, const std::string& path) {
  TRY(decode::object(raw, path));
  std::string key = TRY(decode::required_string(raw, "key", path));
  // Stays 0 when the item carries no version; a version that is present must be a 64-bit integer.
  std::int64_t version = 0;
  if (const Json* v = TRY(decode::non_null_member(raw, "version", path, "a 64-bit signed integer")))
    version = TRY(decode::i64_value(*v, decode::where(path, "version")));
  auto data_it = raw.find("data");
  if (data_it == raw.end())
    return Err(decoding_text("missing field `data` at `" + (path.empty() ? std::string(".") : path) + "`"));
  std::string dp = decode::where(path, "data");
  const Json& data = *data_it;
  TRY(decode::object(data, dp));

  Json item = Json::object();
  item["key"] = key;
  item["version"] = version;
  item["itemType"] = TRY(decode::required_string(data, "itemType", dp));
  auto parent = TRY(decode::opt_string(data, "parentItem", dp));
  item["parentItem"] = opt_json(parent);
  // Treats an empty string like a missing field, so the reader tests for null alone. It still
  // returns an error for a value of the wrong type, hence the Result and the TRY at each use.
  auto text_or_null = [&](const char* k) -> Result<Json> {
    auto v = TRY(decode::opt_string(data, k, dp));
    return v && !v->empty() ? Json(*v) : Json(nullptr);
  };
  item["title"] = TRY(text_or_null("title"));
  Json creators = Json::array();
  if (const Json* list = TRY(decode::non_null_member(data, "creators", dp, "a sequence"))) {
    std::string cp = decode::where(dp, "creators");
    TRY(decode::array(*list, cp));
    std::size_t i = 0;
    for (const Json& c : *list) creators.push_back(TRY(map_creator(c, decode::where(cp, i++))));
  }
  item["creators"] = std::move(creators);
  auto doi = TRY(decode::opt_string(data, "DOI", dp));
  // A present DOI goes through normalize_doi, so the stored value can differ from the text Zotero
  // sent.
  item["doi"] = doi ? opt_json(normalize_doi(*doi)) : Json(nullptr);
  item["date"] = TRY(text_or_null("date"));
  item["abstractNote"] = TRY(text_or_null("abstractNote"));
  item["url"] = TRY(text_or_null("url"));
  Json tags = Json::array();
  if (const Json* list = TRY(decode::non_null_member(data, "tags", dp, "a sequence"))) {
    std::string tp = decode::where(dp, "tags");
    TRY(decode::array(*list, tp));
    std::size_t i = 0;
    for (const Json& t : *list) {
      std::string p = decode::where(tp, i++);
      TRY(decode::object(t, p));
      std::string tag = TRY(decode::string_or(t, "tag", p, ""));
      // Empty tags are dropped, so positions in the output need not match the input: tags "a", ""
      // and "b" become ["a", "b"]. The index in error paths still counts the input.
      if (!tag.empty()) tags.push_back(std::move(tag));
    }
  }
  item["tags"] = std::move(tags);
  for (const char* k : {"contentType", "filename", "linkMode", "annotationType", "annotationText",
                        "annotationComment", "annotationColor", "annotationPageLabel", "annotationSortIndex"})
    item[k] = TRY(text_or_null(k));
  auto csl = raw.find("csljson");
  // Passed through as received, without any check of its shape.
  item["csl"] = csl == raw.end() ? Json(nullptr) : *csl;
  return item;
}

// The user's own library is put first without asking the server, and the groups follow. A 401 is
// an error because the key itself was refused. Any other unsuccessful status still answers with
// the user's library alone, whereas a transport failure or an unreadable body is an error.
Result<Json> list_libraries(ConnectorState& state, std::stop_token stop) {
  Creds creds = TRY(zotero_creds());
  const auto& config = state.config();
  Json libraries = Json::array();
  Json own = Json::object();
  own["kind"] = "user";
  own["id"] = creds.user_id;
  own["name"] = "My Library";
  libraries.push_back(std::move(own));

  auto base = base_of(config.zotero);
  if (!base) return Err(log_and_string(base.error()));
  std::string url = *base + "/users/" + encode_path_value(creds.user_id) + "/groups?format=json";
  auto response = send_with_backoff(state.zotero_http(), config, [&] { return api_request(config, url, creds); }, stop);
  if (!response) return Err(log_and_string(response.error()));
  if (response->status == kUnauthorized) return Err(log_and_string(ConnectorError::network(kAuthFailed)));
  if (!is_success(response->status)) return libraries;

  // A lambda called on the spot, so TRY and the early returns leave only the decoding. The
  // failures then meet in one place below, where they are logged and wrapped.
  auto groups = [&]() -> Result<Json> {
    Json body = TRY(parse_json_strict(response->body));
    TRY(decode::array(body, ""));
    Json out = Json::array();
    std::size_t i = 0;
    for (const Json& g : body) {
      std::string p = decode::where("", i++);
      TRY(decode::object(g, p));
      auto id_it = g.find("id");
      if (id_it == g.end()) return Err("missing field `id` at `" + p + "`");
      std::int64_t id = TRY(decode::i64_value(*id_it, decode::where(p, "id")));
      auto data_it = g.find("data");
      if (data_it == g.end()) return Err("missing field `data` at `" + p + "`");
      TRY(decode::object(*data_it, decode::where(p, "data")));
      Json lib = Json::object();
      lib["kind"] = "group";
      // Group ids arrive as integers and become strings, which gives both kinds of library the
      // same type of id and suits path_prefix.
      lib["id"] = std::to_string(id);
      lib["name"] = TRY(decode::string_or(*data_it, "name", decode::where(p, "data"), ""));
      out.push_back(std::move(lib));
    }
    return out;
  }();
  if (!groups) {
    std::string detail = groups.error();
    // Some decoding errors already carry this prefix; the test keeps it from appearing twice.
    if (!detail.starts_with("error decoding response body")) detail = decoding_text(detail);
    return Err(log_and_string(ConnectorError::parse(detail)));
  }
  for (auto& g : *groups) libraries.push_back(std::move(g));
  return libraries;
}

// Fetches the items page by page along the server's next links. With `since` set, the first
// request is conditional and a 304 answers "notModified" with no items. An error on a later page
// discards the items gathered so far, so the caller gets no partial list with a version number on
// it.
Result<Json> pull_items(ConnectorState& state, const std::string& kind, const std::string& id,
                        std::optional<std::int64_t> since, std::stop_token stop) {
  Creds creds = TRY(zotero_creds());
  const auto& config = state.config();
  auto base = base_of(config.zotero);
  if (!base) return Err(log_and_string(base.error()));
  const auto api_origin = origin_of(*base);

  std::optional<std::string> next = *base + "/" + path_prefix(kind, id) + kItemsQuery;
  std::set<std::string> requested;
  Json items = Json::array();
  // Starts at `since`, or 0 without it, and is what the caller gets back when the server sends no
  // usable version header.
  std::int64_t version = since.value_or(0);
  bool first_page = true;
  std::optional<std::int64_t> total;  // the first page's Total-Results
  std::size_t pages = 0;

  while (next) {
    // A server that keeps offering new next-page links would be followed forever.
    if (pages == config.zotero_max_pages)
      return Err(log_and_string(ConnectorError::network("Zotero paging did not end after " +
                                                        std::to_string(config.zotero_max_pages) + " pages")));
    ++pages;
    std::string url = std::move(*next);
    // Moving out of the string leaves the optional engaged, so it is emptied explicitly.
    next.reset();
    // A next-page link that names a page already fetched would repeat forever.
    if (!requested.insert(url).second) break;
    // The API key goes to the API's own origin only.
    if (!api_origin || origin_of(url) != api_origin)
      return Err(log_and_string(ConnectorError::network("Zotero next-page link leaves the web API's origin")));

    // Only the first page may be conditional. A 304 on a later page would leave the list
    // incomplete, and the code below treats that status as an error there.
    const bool conditional = first_page && since.has_value();
    auto response = send_with_backoff(
        state.zotero_http(), config,
        [&] {
          http::Request r = api_request(config, url, creds);
          if (conditional) r.headers.emplace_back("if-modified-since-version", std::to_string(*since));
          return r;
        },
        stop);
    if (!response) return Err(log_and_string(response.error()));
    long status = response->status;
    if (status == kNotModified && first_page) {
      Json r = Json::object();
      r["items"] = Json::array();
      r["version"] = version;
      r["notModified"] = true;
      return r;
    }
    if (status == kUnauthorized) return Err(log_and_string(ConnectorError::network(kAuthFailed)));
    if (!is_success(status)) return Err(log_and_string(ConnectorError::network(status_text("Zotero", status))));

    if (first_page) {
      // The version comes from the first page alone. If the library changes while paging is under
      // way, the older number is returned, and a later pull with it still sees that change.
      if (auto v = header_i64(response->headers, "last-modified-version")) version = *v;
      // With 250 announced and 100 per page, paging ends after the third page. A total of 0 ends
      // it after the first, and without the header the links alone decide.
      total = header_i64(response->headers, "total-results");
      first_page = false;
    }
    next = parse_next_link(response->headers);
    // The wait happens before the next page is requested, and also after the last page if the
    // server asks for it then. The stop token is passed on to the wait.
    if (auto backoff = response->header("backoff")) {
      if (auto seconds = parse_seconds_header(*backoff))
        sleep_for(config.wait_second * static_cast<std::int64_t>(std::min(*seconds, kLongestBackoffSeconds)), stop);
    }
    auto body = decode_body(response->body);
    if (!body) return Err(log_and_string(body.error()));
    auto page = map_items(*body);
    if (!page) return Err(log_and_string(ConnectorError::parse(page.error())));
    for (auto& item : *page) items.push_back(std::move(item));
    // Every item the server announced is in: a further next-page link is not followed.
    if (total && static_cast<std::int64_t>(items.size()) >= *total) break;
  }
  Json r = Json::object();
  r["items"] = std::move(items);
  r["version"] = version;
  r["notModified"] = false;
  return r;
}

// One request without paging. Failures in the base URL or the transfer are logged, while a bad
// status or an undecodable body is only returned as text. A 401 gets the general status text here,
// not the hint about the API key.
Result<Json> pull_item_children(ConnectorState& state, const std::string& kind, const std::string& id,
                                const std::string& item_key, std::stop_token stop) {
  Creds creds = TRY(zotero_creds());
  const auto& config = state.config();
  auto base = base_of(config.zotero);
  if (!base) return Err(log_and_string(base.error()));
  std::string url = *base + "/" + path_prefix(kind, id) + "/items/" + encode_path_value(item_key) +
                    "/children?include=data,csljson&format=json";
  auto response = send_with_backoff(state.zotero_http(), config, [&] { return api_request(config, url, creds); }, stop);
  if (!response) return Err(log_and_string(response.error()));
  if (!is_success(response->status)) return Err(status_text("Zotero", response->status));
  auto body = decode_body(response->body);
  if (!body) return Err(body.error().detail);
  return map_items(*body);
}

Result<std::string> fetch_authenticated_pdf(const ConnectorConfig& config, const std::string& url,
                                            const http::Headers& first_request_headers, const std::string& file_key,
                                            std::stop_token stop) {
  // The cache folder and the client are set up before anything is sent, so a failure in either
  // costs no request.
  std::string folder = TRY(pdf_cache::pdf_cache_dir(config.cache_max_age));
  auto client = TRY(http::Client::create(http::attachment_client_options()));
  if (!origin_of(url)) return Err("the attachment address cannot be parsed");
  std::string current = url;
  for (int requests = 0;; ++requests) {
    // Tested before sending: requests 0 to 5 go out, and if the sixth answer is again a redirect,
    // the loop ends here.
    if (requests == kMostAttachmentRequests) return Err("attachment fetch exceeded redirect limit");
    http::Request request = pdf_request(current, config);
    // Later hops may lead to another host, such as a file store, so the headers with the API key
    // stay with the first address.
    if (requests == 0)
      for (const auto& h : first_request_headers) request.headers.push_back(h);
    // The client refuses anything but http and https, so no hop can leave those schemes.
    auto response = client->send(request, stop);
    if (!response) return Err(response.error().message);
    long status = response->status;
    // Every 3xx counts as a redirect, so one without a usable Location, such as a 304, ends in an
    // error.
    if (status >= 300 && status <= 399) {
      auto location = response->header("location");
      if (!location || !visible_ascii_or_tab(*location)) return Err("attachment redirect missing Location header");
      // Location may be relative, so it is resolved against the address just requested, not the
      // original one.
      current = TRY(resolve_reference(current, *location));
      continue;
    }
    if (is_success(status)) {
      // Zotero also stores snapshots, EPUBs and other files; only a PDF goes under a .pdf name.
      if (!pdf_cache::looks_like_pdf(response->body)) return Err("attachment is not a PDF file");
      return pdf_cache::write_cached_pdf(folder, file_key, response->body);
    }
    return Err("attachment fetch HTTP " + status_with_reason(status));
  }
}

// Hands the key over as a first-request header and leaves the redirects to
// fetch_authenticated_pdf. There is no backoff on this path: a busy answer such as 429 is returned
// at once as an error.
Result<std::string> fetch_attachment(const ConnectorConfig& config, const std::string& kind, const std::string& id,
                                     const std::string& item_key, std::stop_token stop) {
  Creds creds = TRY(zotero_creds());
  auto base = base_of(config.zotero);
  if (!base) return Err(base.error().detail);
  std::string url = *base + "/" + path_prefix(kind, id) + "/items/" + encode_path_value(item_key) + "/file";
  return fetch_authenticated_pdf(config, url, {{kAttachmentKeyHeader, creds.api_key}}, "zotero-" + item_key, stop);
}

}  // namespace tavlin::connectors::zotero
