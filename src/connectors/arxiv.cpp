/*
 * Queries the arXiv API over HTTP and turns the Atom feed it returns into DiscoveryResult records.
 * A search or a single-id lookup builds its query parameters, and one shared fetch step throttles,
 * sends, checks the status and sanitizes the body. The feed parser then streams through the XML,
 * gathering raw text and links for one entry at a time. When an entry closes, it is converted in
 * one go, which is where whitespace, ids, links and DOIs are normalized. Failures at any stage
 * come back as a ConnectorError inside CResult.
 */
#include "connectors/arxiv.h"

#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <charconv>
#include <memory>

#include "lib/text.h"

namespace tavlin::connectors::arxiv {
namespace {

constexpr const char* kLabel = "arXiv";
constexpr const char* kQueryPath = "/api/query";
constexpr std::uint32_t kDefaultResults = 8;
constexpr std::uint32_t kMostResults = 50;

struct Link {
  std::string href;
  std::optional<std::string> title;
  std::optional<std::string> type;
};

// Where the parser puts the next text node. None drops the text, and AuthorName sends it to a
// separate buffer, since an entry can have several authors.
enum class Target { None, Id, Title, Summary, Published, Doi, JournalRef, AuthorName };

// Raw material for one entry, filled piecemeal because the reader may deliver an element's text in
// several nodes. Nothing here is normalized until into_result consumes it.
struct EntryAcc {
  std::string id, title, summary, published;
  std::vector<std::string> authors;
  std::vector<Link> links;
  std::vector<std::string> categories;
  std::optional<std::string> doi;
  std::optional<std::string> journal_ref;

  DiscoveryResult into_result() &&;
};

// Cuts after "/abs/" rather than at the last slash, so an id that itself contains a slash
// survives: ".../abs/hep-th/9901001v1" gives "hep-th/9901001". The version suffix goes only when
// everything after the last 'v' is digits, so "solv-int/9901001" stays whole. Input without
// "/abs/" is treated as a bare id.
std::string external_id_of(std::string_view id) {
  std::string_view tail = id;
  if (auto at = id.rfind("/abs/"); at != std::string_view::npos) tail = id.substr(at + 5);
  auto v = tail.rfind('v');
  if (v != std::string_view::npos && v + 1 < tail.size()) {
    bool digits = true;
    for (char c : tail.substr(v + 1))
      if (c < '0' || c > '9') digits = false;
    if (digits) return std::string(tail.substr(0, v));
  }
  return std::string(tail);
}

// Reads the year from the first four bytes, so "2023-01-15T00:00:00Z" gives 2023. Text that is too
// short or not numeric gives no year rather than an error.
std::optional<std::int32_t> year_of(std::string_view published) {
  if (published.size() < 4) return std::nullopt;
  std::string_view head = published.substr(0, 4);
  // The 4 bytes must end on a character boundary (no continuation byte after them).
  if (published.size() > 4 && (static_cast<unsigned char>(published[4]) & 0xC0) == 0x80) return std::nullopt;
  if (!text::is_valid_utf8(head)) return std::nullopt;
  // std::from_chars does not accept a leading plus sign, so it is removed first.
  if (head.front() == '+') head.remove_prefix(1);
  if (head.empty() || head == "-") return std::nullopt;
  std::int32_t year = 0;
  auto [ptr, ec] = std::from_chars(head.data(), head.data() + head.size(), year);
  // All of the remaining bytes must be consumed. "20x3" parses as 20 but stops at the 'x', and is
  // rejected.
  if (ec != std::errc() || ptr != head.data() + head.size()) return std::nullopt;
  return year;
}

std::optional<std::string> non_empty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// Consumes the entry: authors and categories are moved out, so it must not be read afterwards. The
// external id is computed first because both fallback URLs are built from it.
DiscoveryResult EntryAcc::into_result() && {
  DiscoveryResult r;
  r.provider = "arxiv";
  r.external_id = external_id_of(id);
  const std::string site = std::string("https://") + kSiteHost;

  const Link* abs = nullptr;
  const Link* pdf = nullptr;
  const Link* doi_link = nullptr;
  for (const Link& l : links) {
    // The first match of each kind wins, by title or by media type. The pointers refer into links,
    // which must not change until they have been used.
    if (!abs && (l.title == "abs" || l.type == "text/html")) abs = &l;
    if (!pdf && (l.title == "pdf" || l.type == "application/pdf")) pdf = &l;
    if (!doi_link && l.title == "doi") doi_link = &l;
  }
  // A missing link and one with an empty href are treated alike: the URL is built from the site
  // host and the versionless id.
  r.url = abs && !abs->href.empty() ? abs->href : site + "/abs/" + r.external_id;
  r.pdf_url = pdf && !pdf->href.empty() ? pdf->href : site + "/pdf/" + r.external_id;
  if (doi) r.doi = normalize_doi(*doi);
  // The DOI link is consulted only when the entry's own DOI field is absent or did not normalize.
  if (!r.doi && doi_link) r.doi = normalize_doi(doi_link->href);
  r.year = year_of(published);
  r.title = collapse_ws(title);
  if (journal_ref) r.venue = non_empty(collapse_ws(*journal_ref));
  r.abstract_text = non_empty(collapse_ws(summary));
  r.authors = std::move(authors);
  for (auto& c : categories)
    if (!c.empty()) r.categories.push_back(std::move(c));
  return r;
}

struct ReaderDeleter {
  void operator()(xmlTextReader* r) const { xmlFreeTextReader(r); }
};

// The first error the reader reports, kept for the parse error text.
void on_reader_error(void* user, xmlErrorPtr error) noexcept {
  auto* out = static_cast<std::string*>(user);
  // Later errors are often consequences of the first, so once the string is filled it is left
  // alone.
  if (!out->empty() || !error || !error->message) return;
  std::string m = error->message;
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  *out = "line " + std::to_string(error->line) + ": " + m;
}

std::string_view as_view(const xmlChar* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

}  // namespace

// Joins the words of the text with single spaces, so "  a \n b " becomes "a b". A space is added
// only ahead of a second or later word, which leaves none at either end; blank input gives an
// empty string.
std::string collapse_ws(std::string_view s) {
  std::string out;
  std::string word;
  std::size_t i = 0;
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += word;
    word.clear();
  };
  while (i < s.size()) {
    std::size_t start = i;
    // Decoding advances i past the character, so start and i bound its original bytes, which are
    // copied unchanged.
    char32_t cp = text::decode_utf8(s, i);
    if (text::is_unicode_whitespace(cp))
      flush();
    else
      word.append(s.substr(start, i - start));
  }
  flush();
  return out;
}

// Keeps the count between 1 and 50: no request gives 8, 0 gives 1 and 200 gives 50.
std::uint32_t clamp_max_results(std::optional<std::uint32_t> requested) {
  std::uint32_t n = requested.value_or(kDefaultResults);
  if (n == 0) n = 1;
  if (n > kMostResults) n = kMostResults;
  return n;
}

// Any read error discards the entries collected so far and returns a parse error. Reading stops
// once the requested number of entries is complete, so malformed markup after that point goes
// unnoticed.
CResult<std::vector<DiscoveryResult>> parse_feed(std::string_view body, std::size_t most) {
  // No DTD loading, no entity substitution, no network: the feed is data, never a fetch.
  constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  std::unique_ptr<xmlTextReader, ReaderDeleter> reader(
      xmlReaderForMemory(body.data(), static_cast<int>(body.size()), nullptr, "UTF-8", kOptions));
  if (!reader) return fail(ConnectorError::parse("arXiv Atom: the reader could not start"));
  std::string reader_error;
  xmlTextReaderSetStructuredErrorHandler(reader.get(), &on_reader_error, &reader_error);

  std::vector<DiscoveryResult> results;
  std::optional<EntryAcc> entry;
  bool in_author = false;
  std::string name_buffer;
  Target target = Target::None;

  // Call only while an entry is open. The optional fields are created on first use, so an element
  // with no text leaves them unset.
  auto field = [&](Target t) -> std::string* {
    switch (t) {
      case Target::Id: return &entry->id;
      case Target::Title: return &entry->title;
      case Target::Summary: return &entry->summary;
      case Target::Published: return &entry->published;
      case Target::Doi:
        if (!entry->doi) entry->doi.emplace();
        return &*entry->doi;
      case Target::JournalRef:
        if (!entry->journal_ref) entry->journal_ref.emplace();
        return &*entry->journal_ref;
      default: return nullptr;
    }
  };

  while (true) {
    int rc = xmlTextReaderRead(reader.get());
    if (rc == 0) break;
    if (rc < 0) {
      if (reader_error.empty()) reader_error = "the feed is not well-formed";
      return fail(ConnectorError::parse("arXiv Atom: " + reader_error));
    }
    int type = xmlTextReaderNodeType(reader.get());
    std::string_view name = as_view(xmlTextReaderConstName(reader.get()));
    switch (type) {
      case XML_READER_TYPE_ELEMENT: {
        // A self-closing element produces no end event, so it is handled here without setting
        // target or in_author, which would otherwise stay set.
        if (xmlTextReaderIsEmptyElement(reader.get())) {
          if (!entry) break;
          if (name == "link") {
            Link link;
            while (xmlTextReaderMoveToNextAttribute(reader.get()) == 1) {
              std::string_view an = as_view(xmlTextReaderConstName(reader.get()));
              // Copied because the reader's value is only valid until it moves to the next
              // attribute.
              std::string av(as_view(xmlTextReaderConstValue(reader.get())));
              if (an == "href")
                link.href = std::move(av);
              else if (an == "title")
                link.title = std::move(av);
              else if (an == "type")
                link.type = std::move(av);
            }
            xmlTextReaderMoveToElement(reader.get());
            entry->links.push_back(std::move(link));
          } else if (name == "category") {
            // Unlike the Const accessors, this returns an allocated string that the caller must
            // release with xmlFree.
            xmlChar* term = xmlTextReaderGetAttribute(reader.get(), BAD_CAST "term");
            if (term) {
              entry->categories.emplace_back(as_view(term));
              xmlFree(term);
            }
          }
          break;
        }
        // The feed has its own title and id, so the field branches below require an open entry.
        if (name == "entry") {
          entry.emplace();
        } else if (entry && name == "id") {
          target = Target::Id;
        } else if (entry && name == "title") {
          target = Target::Title;
        } else if (entry && name == "summary") {
          target = Target::Summary;
        } else if (entry && name == "published") {
          target = Target::Published;
        } else if (entry && name == "arxiv:doi") {
          target = Target::Doi;
        } else if (entry && name == "arxiv:journal_ref") {
          target = Target::JournalRef;
        } else if (entry && name == "author") {
          in_author = true;
        } else if (in_author && name == "name") {
          name_buffer.clear();
          target = Target::AuthorName;
        }
        break;
      }
      case XML_READER_TYPE_TEXT:
      case XML_READER_TYPE_WHITESPACE:
      case XML_READER_TYPE_SIGNIFICANT_WHITESPACE: {
        std::string_view value = as_view(xmlTextReaderConstValue(reader.get()));
        if (target == Target::AuthorName) {
          name_buffer.append(value);
        } else if (entry && target != Target::None) {
          field(target)->append(value);
        }
        break;
      }
      case XML_READER_TYPE_END_ELEMENT: {
        if (name == "entry") {
          if (entry) results.push_back(std::move(*entry).into_result());
          entry.reset();
          // A feed holding more entries than asked for is cut to what was asked.
          if (results.size() >= most) return results;
        } else if (name == "author") {
          in_author = false;
        } else if (name == "name" && in_author && entry) {
          std::string trimmed(text::trim(name_buffer));
          if (!trimmed.empty()) entry->authors.push_back(std::move(trimmed));
        }
        // Any closing tag ends collection, which keeps the indentation between elements out of the
        // field just read.
        target = Target::None;
        break;
      }
      default:
        // CDATA, comments, processing instructions, the document type and unexpanded
        // entity references carry nothing the mapping reads.
        break;
    }
  }
  return results;
}

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// Throttling comes before the request is built and sent. A status outside 200 to 299 is reported
// as a network error, and the body is made valid UTF-8 because the reader is told to expect that
// encoding.
CResult<std::string> fetch_arxiv(ConnectorState& state, const Params& params, std::stop_token stop) {
  arxiv_throttle(state, stop);
  std::string url = TRY(base_of(state.config().arxiv)) + kQueryPath;
  char sep = '?';
  for (const auto& [k, v] : params) {
    url += sep;
    url += text::form_encode(k) + "=" + text::form_encode(v);
    sep = '&';
  }
  auto response = state.http().send(get_request(url, state.config()), stop);
  if (!response) return fail(ConnectorError::network(response.error().message));
  if (response->status < 200 || response->status > 299)
    return fail(ConnectorError::network(status_text(kLabel, response->status)));
  return text::sanitize_utf8(response->body);
}

}  // namespace

CResult<std::vector<DiscoveryResult>> search_arxiv(ConnectorState& state, const std::string& query,
                                                   std::optional<std::uint32_t> max_results, std::stop_token stop) {
  const std::uint32_t asked = clamp_max_results(max_results);
  Params params = {{"search_query", "all:" + query},
                   {"start", "0"},
                   {"max_results", std::to_string(asked)},
                   {"sortBy", "relevance"},
                   {"sortOrder", "descending"}};
  std::string body = TRY(fetch_arxiv(state, params, stop));
  // The clamped count is applied twice, in the request and again while parsing, so the limit holds
  // even if the server returns more.
  return parse_feed(body, asked);
}

CResult<DiscoveryResult> get_arxiv(ConnectorState& state, const std::string& id, std::stop_token stop) {
  Params params = {{"id_list", id}, {"max_results", "1"}};
  std::string body = TRY(fetch_arxiv(state, params, stop));
  auto results = TRY(parse_feed(body, 1));
  // A well-formed feed without entries is not a parse error, so the missing id is reported here.
  if (results.empty()) return fail(ConnectorError::other("arXiv: no result for id " + id));
  return std::move(results.front());
}

}  // namespace tavlin::connectors::arxiv
