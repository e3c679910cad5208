/*
 * Turns a search text, an identifier or a DOI into a request to one of three scholarly catalogues
 * and the JSON answer into the record a command returns. A call builds its address from the
 * configured base and fetches through the shared helpers, which wait and retry on status 429.
 * OpenAlex and Unpaywall answers are then type-checked while they are mapped, and a mismatch
 * becomes a parse error naming the place in the answer; a Crossref answer is passed on with two
 * large members removed. Unpaywall results are also kept in a process-wide map behind a mutex, and
 * the user's address is cleaned from that lookup's errors before they leave.
 */
#include "connectors/catalogues.h"

#include <map>
#include <mutex>

#include "lib/text.h"

namespace tavlin::connectors {

// ---- OpenAlex --------------------------------------------------------------------------

namespace openalex {
namespace {

constexpr const char* kLabel = "OpenAlex";
constexpr std::uint32_t kDefaultPerPage = 8;
constexpr std::uint32_t kMostPerPage = 25;
constexpr const char* kDoiResolver = "https://doi.org";
constexpr const char* kSite = "https://openalex.org";
// An index whose largest position lies beyond this is not rebuilt (the abstract becomes
// null): the slot list would otherwise grow with whatever number the answer holds.
constexpr std::int64_t kMostAbstractPositions = 100000;

// The part after the last slash: "a/b/W42" gives "W42", and text without a slash comes back whole.
// A trailing slash gives an empty string, so map_work tests for that before it builds a site
// address from the result.
std::string after_last_slash(std::string_view s) {
  auto at = s.rfind('/');
  return std::string(at == std::string_view::npos ? s : s.substr(at + 1));
}

struct Location {
  std::optional<std::string> landing_page_url;
  std::optional<std::string> pdf_url;
  std::optional<std::string> source_name;
};

// A missing or null location is an empty optional and no error, since a work may have none; a
// value that is not an object fails with its path. The source sits one level deeper and may be
// missing or null as well, which leaves source_name empty and keeps the two addresses.
Result<std::optional<Location>> read_location(const Json& work, std::string_view key, const std::string& path) {
  const Json* v = decode::member(work, key);
  if (!v) return std::optional<Location>();
  std::string p = decode::where(path, key);
  TRY(decode::object(*v, p));
  Location l;
  l.landing_page_url = TRY(decode::opt_string(*v, "landing_page_url", p));
  l.pdf_url = TRY(decode::opt_string(*v, "pdf_url", p));
  if (const Json* source = decode::member(*v, "source")) {
    std::string sp = decode::where(p, "source");
    TRY(decode::object(*source, sp));
    l.source_name = TRY(decode::opt_string(*source, "display_name", sp));
  }
  return std::optional<Location>(std::move(l));
}

// Checks the index's shape: an object of words, each a list of 64-bit positions.
Status check_index(const Json& index, const std::string& path) {
  // rebuild_abstract reads the positions without checking their type, so this check has to pass
  // first; map_work keeps that order. A failure names the word and the entry, for example
  // abstract_inverted_index.deep[1].
  TRY(decode::object(index, path));
  for (auto it = index.begin(); it != index.end(); ++it) {
    std::string p = decode::where(path, it.key());
    TRY(decode::array(it.value(), p));
    std::size_t i = 0;
    for (const Json& pos : it.value()) TRY(decode::i64_value(pos, decode::where(p, i++)));
  }
  return {};
}

}  // namespace

std::uint32_t clamp_per_page(std::optional<std::uint32_t> requested) {
  std::uint32_t n = requested.value_or(kDefaultPerPage);
  if (n == 0) n = 1;
  if (n > kMostPerPage) n = kMostPerPage;
  return n;
}

// Expects an index that check_index has accepted. The first pass finds the largest position, the
// second puts each word into its slots, and the slots are then joined.
// {"deep":[0,2],"learning":[1]} has the largest position 2, so three slots are filled and the text
// is "deep learning deep".
std::optional<std::string> rebuild_abstract(const Json& index) {
  std::optional<std::int64_t> largest;
  for (auto it = index.begin(); it != index.end(); ++it)
    for (const Json& pos : it.value()) {
      std::int64_t p = pos.get<std::int64_t>();
      if (!largest || p > *largest) largest = p;
    }
  // An index without positions leaves largest empty, and a negative largest means that no word has
  // a usable place. The upper bound is tested before the slots are allocated, which keeps them at
  // 100001 or fewer.
  if (!largest || *largest < 0 || *largest > kMostAbstractPositions) return std::nullopt;
  std::vector<const std::string*> slots(static_cast<std::size_t>(*largest) + 1, nullptr);
  // The slots point at strings inside this vector, so it is filled completely before the first
  // pointer is taken; adding a word later could move the strings and leave the pointers dangling.
  std::vector<std::string> words;
  words.reserve(index.size());
  for (auto it = index.begin(); it != index.end(); ++it) words.push_back(it.key());
  std::size_t w = 0;
  // w advances together with it, so words[w] is the current key as long as this loop walks the
  // index in the same order as the one that filled words. When two words claim one position, the
  // later one in that order stays.
  for (auto it = index.begin(); it != index.end(); ++it, ++w)
    for (const Json& pos : it.value()) {
      std::int64_t p = pos.get<std::int64_t>();
      // The lower test drops single negative positions in an index whose largest is still valid.
      if (p >= 0 && p <= *largest) slots[static_cast<std::size_t>(p)] = &words[w];
    }
  std::string out;
  bool first = true;
  for (const std::string* s : slots) {
    // A position that no word claims is passed over, so a gap in the index does not produce a
    // double blank.
    if (!s) continue;
    if (!first) out += ' ';
    out += *s;
    first = false;
  }
  if (text::trim(out).empty()) return std::nullopt;
  return out;
}

// A wrong type in a field read here fails the whole work, and through search the whole page, even
// when a fallback would have made the value unnecessary.
Result<DiscoveryResult> map_work(const Json& work, const std::string& path) {
  TRY(decode::object(work, path));
  DiscoveryResult r;
  r.provider = "openalex";
  std::string id = TRY(decode::string_or(work, "id", path, ""));
  auto title = TRY(decode::opt_string(work, "title", path));
  auto doi = TRY(decode::opt_string(work, "doi", path));
  r.year = TRY(decode::opt_i32(work, "publication_year", path));
  r.cited_by_count = TRY(decode::opt_i64(work, "cited_by_count", path));
  if (const Json* index = decode::member(work, "abstract_inverted_index")) {
    TRY_STATUS(check_index(*index, decode::where(path, "abstract_inverted_index")));
    r.abstract_text = rebuild_abstract(*index);
  }
  // Missing authorships leave the author list empty, while an explicit null is an error. Inside an
  // entry the rule is looser: a missing or null author and an empty name are skipped.
  if (const Json* authorships = TRY(decode::non_null_member(work, "authorships", path, "a sequence"))) {
    std::string ap = decode::where(path, "authorships");
    TRY(decode::array(*authorships, ap));
    std::size_t i = 0;
    for (const Json& a : *authorships) {
      // The index advances before an entry can be skipped, so an error path still counts places as
      // the answer does.
      std::string p = decode::where(ap, i++);
      TRY(decode::object(a, p));
      const Json* author = decode::member(a, "author");
      if (!author) continue;
      TRY(decode::object(*author, decode::where(p, "author")));
      auto name = TRY(decode::opt_string(*author, "display_name", decode::where(p, "author")));
      if (name && !name->empty()) r.authors.push_back(std::move(*name));
    }
  }
  auto primary = TRY(read_location(work, "primary_location", path));
  auto best = TRY(read_location(work, "best_oa_location", path));
  std::optional<std::string> oa_url;
  if (const Json* oa = decode::member(work, "open_access")) {
    TRY(decode::object(*oa, decode::where(path, "open_access")));
    oa_url = TRY(decode::opt_string(*oa, "oa_url", decode::where(path, "open_access")));
  }

  r.external_id = after_last_slash(id);
  r.title = title.value_or("");
  if (primary) r.venue = primary->source_name;
  // normalize_doi gives nothing for text that is not a DOI, and the address choice below depends
  // on that: such a work falls through to its id instead of getting a resolver address.
  if (doi) r.doi = normalize_doi(*doi);
  // The first address found wins: primary landing page, best open-access landing page, DOI
  // resolver, the id when it is itself an address, and last the catalogue's page for the short id.
  // With none of these the url stays empty.
  if (primary && primary->landing_page_url)
    r.url = primary->landing_page_url;
  else if (best && best->landing_page_url)
    r.url = best->landing_page_url;
  else if (r.doi)
    r.url = std::string(kDoiResolver) + "/" + *r.doi;
  else if (id.starts_with("http://") || id.starts_with("https://"))
    r.url = id;
  else if (!r.external_id.empty())
    r.url = std::string(kSite) + "/" + r.external_id;
  // The preference is the reverse of the one for url: the best open-access location is asked
  // before the primary one.
  if (best && best->pdf_url)
    r.pdf_url = best->pdf_url;
  else if (primary && primary->pdf_url)
    r.pdf_url = primary->pdf_url;
  // The primary location is left out of this fallback, since nothing read from it here says that
  // it is open access.
  if (oa_url)
    r.oa_url = oa_url;
  else if (best && best->landing_page_url)
    r.oa_url = best->landing_page_url;
  return r;
}

CResult<std::vector<DiscoveryResult>> search(ConnectorState& state, const std::string& query,
                                             std::optional<std::uint32_t> per_page, std::stop_token stop) {
  const auto& config = state.config();
  const std::uint32_t asked = clamp_per_page(per_page);
  std::string url = TRY(base_of(config.openalex)) + "/works?search=" + text::form_encode(query) +
                    "&per_page=" + std::to_string(asked) +
                    "&mailto=" + text::form_encode(contact_email());
  Json page = TRY(fetch_json(state.http(), config, kLabel, [&] { return get_request(url, config); }, stop));
  // Decoding errors are plain strings, while this function returns a ConnectorError. TRY inside
  // the lambda leaves the lambda alone, so the conversion to a parse error happens in one place
  // below it.
  auto decoded = [&]() -> Result<std::vector<DiscoveryResult>> {
    TRY(decode::object(page, ""));
    std::vector<DiscoveryResult> out;
    const Json* results = TRY(decode::non_null_member(page, "results", "", "a sequence"));
    if (!results) return out;
    TRY(decode::array(*results, "results"));
    // An answer holding more works than asked for is cut to what was asked.
    for (std::size_t i = 0; i < results->size() && i < asked; ++i)
      out.push_back(TRY(map_work((*results)[i], decode::where("results", i))));
    return out;
  }();
  if (!decoded) return fail(ConnectorError::parse(decoded.error()));
  return std::move(*decoded);
}

CResult<DiscoveryResult> get(ConnectorState& state, const std::string& id, std::stop_token stop) {
  const auto& config = state.config();
  // A full work address and its bare short id lead to the same request.
  std::string short_id = after_last_slash(id);
  std::string url = TRY(base_of(config.openalex)) + "/works/" + encode_path_value(short_id) +
                    "?mailto=" + text::form_encode(contact_email());
  auto work = TRY(fetch_json_or_404(state.http(), config, kLabel, [&] { return get_request(url, config); }, stop));
  // fetch_json_or_404 reports a 404 as an empty optional, which becomes an error of kind Other, so
  // its text carries no "network error" prefix.
  if (!work) return fail(ConnectorError::other("OpenAlex: no work " + short_id));
  auto mapped = map_work(*work, "");
  if (!mapped) return fail(ConnectorError::parse(mapped.error()));
  return std::move(*mapped);
}

}  // namespace openalex

// ---- Crossref --------------------------------------------------------------------------

namespace crossref {
namespace {
constexpr const char* kLabel = "Crossref";
constexpr const char* kTransformPath = "/transform/application/vnd.citationstyles.csl+json";

void swap_remove(std::vector<std::pair<std::string, Json>>& members, std::string_view key) {
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].first != key) continue;
    // The test keeps the last element from being moved onto itself; in that case the pop alone
    // removes it.
    if (i + 1 != members.size()) members[i] = std::move(members.back());
    members.pop_back();
    return;
  }
}
}  // namespace

Json strip_heavy_keys(Json value) {
  if (!value.is_object()) return value;
  std::vector<std::pair<std::string, Json>> members;
  for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(it.key(), std::move(it.value()));
  // With the members DOI, reference, title, abstract, type, the first call gives DOI, type, title,
  // abstract; abstract is then last, so the second call leaves DOI, type, title. Swapping the two
  // calls can change the resulting order.
  swap_remove(members, "reference");
  swap_remove(members, "abstract");
  Json out = Json::object();
  for (auto& [k, v] : members) out[k] = std::move(v);
  return out;
}

CResult<Json> resolve(ConnectorState& state, const std::string& doi, std::stop_token stop) {
  auto normalized = normalize_doi(doi);
  if (!normalized) return fail(ConnectorError::other("not a DOI: " + doi));
  const auto& config = state.config();
  // The slash between a DOI's prefix and suffix has to stay a path separator, so the pieces around
  // it are encoded and the slashes are not.
  std::string url =
      TRY(base_of(config.crossref)) + "/works/" + encode_path_value(*normalized, /*keep_slashes=*/true) + kTransformPath;
  // LastWins makes decode_body choose parse_json over the strict parser that the Refuse setting
  // selects.
  auto value = TRY(fetch_json_or_404(state.http(), config, kLabel, [&] { return get_request(url, config); }, stop,
                                       RepeatedKeys::LastWins));
  if (!value) return fail(ConnectorError::other("Crossref: no work for DOI " + *normalized));
  return strip_heavy_keys(std::move(*value));
}

}  // namespace crossref

// ---- Unpaywall -------------------------------------------------------------------------

namespace unpaywall {
namespace {

constexpr const char* kLabel = "Unpaywall";

// Guards the map returned by cache(); hold it for each access to the map, but not during a fetch,
// or one slow request would block the other lookups.
std::mutex g_cache_mutex;
std::map<std::string, Json>& cache() {
  static std::map<std::string, Json> c;
  return c;
}

// A location without a url is reported as JSON null with has_url false, and the caller decides
// what that means: bestLocation becomes null, while an entry of the list is dropped. The other
// fields are decoded before that test, so a wrong type fails even in a location that would be
// dropped.
Result<Json> map_location(const Json& raw, const std::string& path, bool& has_url) {
  TRY(decode::object(raw, path));
  auto url = TRY(decode::opt_string(raw, "url", path));
  auto pdf = TRY(decode::opt_string(raw, "url_for_pdf", path));
  auto host = TRY(decode::opt_string(raw, "host_type", path));
  auto version = TRY(decode::opt_string(raw, "version", path));
  auto license = TRY(decode::opt_string(raw, "license", path));
  has_url = url.has_value();
  if (!url) return Json(nullptr);
  Json j = Json::object();
  j["url"] = *url;
  j["urlForPdf"] = opt_json(pdf);
  j["hostType"] = opt_json(host);
  j["version"] = opt_json(version);
  j["license"] = opt_json(license);
  return j;
}

Result<Json> map_response(const std::string& key, const Json& response) {
  TRY(decode::object(response, ""));
  bool is_oa = false;
  if (const Json* v = TRY(decode::non_null_member(response, "is_oa", "", "a boolean"))) {
    if (!v->is_boolean()) return Err(decoding_text("invalid type: " + describe_json_value(*v) +
                                                   ", expected a boolean at `is_oa`"));
    is_oa = v->get<bool>();
  }
  auto oa_status = TRY(decode::opt_string(response, "oa_status", ""));
  Json best = nullptr;
  if (const Json* raw = decode::member(response, "best_oa_location")) {
    bool has_url = false;
    best = TRY(map_location(*raw, "best_oa_location", has_url));
  }
  Json locations = Json::array();
  if (const Json* list = TRY(decode::non_null_member(response, "oa_locations", "", "a sequence"))) {
    TRY(decode::array(*list, "oa_locations"));
    std::size_t i = 0;
    for (const Json& raw : *list) {
      bool has_url = false;
      Json l = TRY(map_location(raw, decode::where("oa_locations", i++), has_url));
      if (has_url) locations.push_back(std::move(l));
    }
  }
  Json r = Json::object();
  r["doi"] = key;
  r["found"] = true;
  r["isOa"] = is_oa;
  // A missing, null or empty oa_status is replaced by "unknown" when is_oa is true and by "closed"
  // when it is false or missing.
  r["status"] = oa_status && !oa_status->empty() ? *oa_status : std::string(is_oa ? "unknown" : "closed");
  r["bestLocation"] = std::move(best);
  r["locations"] = std::move(locations);
  return r;
}

void replace_all(std::string& text, const std::string& needle, std::string_view with) {
  // An empty needle is found at every position, so without this return the loop would keep
  // inserting.
  if (needle.empty()) return;
  // The search resumes behind the inserted text, so a replacement that contains the needle is not
  // replaced again.
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + with.size()))
    text.replace(at, needle.size(), with);
}

}  // namespace

// An address such as me@host appears in a request as me%40host, which the raw text does not match,
// so the encoded spellings are replaced as well as the plain one.
std::string redact_email(std::string text, const std::string& email) {
  constexpr std::string_view kRedacted = "[redacted]";
  replace_all(text, text::form_encode(email), kRedacted);
  replace_all(text, text::percent_encode(email), kRedacted);
  replace_all(text, email, kRedacted);
  return text;
}

namespace {
CResult<Json> lookup_unredacted(ConnectorState& state, const std::string& email, const std::string& doi,
                                std::stop_token stop) {
  // Different spellings of one DOI share a cache entry: "doi:10.1/AB" and "10.1/ab" both give the
  // key "10.1/ab". Text that is not a DOI is still looked up, trimmed and in lower case.
  std::string key = normalize_doi(doi).value_or(text::to_lower_ascii(text::trim(doi)));
  {
    // The lock ends with this block, before the request. Two lookups of one new key may therefore
    // both fetch, and the later one overwrites the entry.
    std::lock_guard lock(g_cache_mutex);
    auto it = cache().find(key);
    if (it != cache().end()) return it->second;
  }
  const auto& config = state.config();
  std::string url = TRY(base_of(config.unpaywall)) + "/v2/" + encode_path_value(key, /*keep_slashes=*/true) +
                    "?email=" + text::form_encode(email);
  auto fetched = TRY(fetch_json_or_404(state.http(), config, kLabel, [&] { return get_request(url, config); }, stop));
  Json result;
  // A 404 counts as a result with found false and is cached like a hit. Failed fetches and
  // undecodable answers return before the store below, so the next lookup tries them again.
  if (!fetched) {
    result = Json::object();
    result["doi"] = key;
    result["found"] = false;
    result["isOa"] = false;
    result["status"] = "unknown";
    result["bestLocation"] = nullptr;
    result["locations"] = Json::array();
  } else {
    auto mapped = map_response(key, *fetched);
    if (!mapped) return fail(ConnectorError::parse(mapped.error()));
    result = std::move(*mapped);
  }
  {
    std::lock_guard lock(g_cache_mutex);
    cache()[key] = result;
  }
  return result;
}
}  // namespace

CResult<Json> lookup(ConnectorState& state, const std::string& email, const std::string& doi, std::stop_token stop) {
  // The address travels in the query; whatever a failure quotes of the request or the answer
  // is cleaned of it before the text is logged or shown.
  auto result = lookup_unredacted(state, email, doi, stop);
  if (result) return result;
  ConnectorError e = std::move(result).error();
  // The kind is kept, so text() still adds the matching prefix; the cleaning has to come before
  // the caller logs the error.
  e.detail = redact_email(std::move(e.detail), email);
  return fail(std::move(e));
}

}  // namespace unpaywall

}  // namespace tavlin::connectors
