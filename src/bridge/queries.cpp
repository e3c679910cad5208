/*
 * Turns the raw query string of a GET route into checked parameters in two stages. read_query
 * splits and decodes the pairs and sorts the ones a route names into texts and counts; the
 * validate functions then trim, apply defaults and caps, and build the route's parameter struct.
 * Syntax errors such as a repeated field or a bad number come from the first stage, and missing or
 * unacceptable values from the second.
 */
#include "bridge/queries.h"

#include <algorithm>
#include <limits>

#include "lib/text.h"

namespace tavlin::bridge {
namespace {

constexpr std::size_t kMaxPaperQueryChars = 500;
constexpr std::uint32_t kFindPapersDefaultLimit = 10;
constexpr std::uint32_t kFindPapersMaxLimit = 25;
constexpr std::uint32_t kFindReferencesDefaultLimit = 50;
constexpr std::uint32_t kFindReferencesMaxLimit = 200;
const std::vector<std::string> kKnownProviders{"arxiv", "openalex"};

// application/x-www-form-urlencoded: "+" is a space, then percent-decoding; bytes that are
// not UTF-8 are replaced.
std::string form_decode(std::string_view s) {
  std::string spaced(s);
  // Must come before percent-decoding: that way "a+b" becomes "a b", while "a%2Bb" keeps its plus
  // sign.
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return text::sanitize_utf8(text::percent_decode(spaced));
}

// Accepts one leading plus sign and then decimal digits only; a minus sign or white space is an
// invalid digit. The largest value is 4294967295.
Result<std::uint32_t> parse_count(const std::string& s) {
  std::size_t i = 0;
  if (!s.empty() && s[0] == '+') i = 1;
  if (i == s.size()) return Err("cannot parse integer from empty string");
  std::uint64_t n = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return Err("invalid digit found in string");
    // Cannot overflow: n is at most 4294967295 here, and ten times that plus nine fits easily in
    // 64 bits.
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > std::numeric_limits<std::uint32_t>::max()) {
      // Keep scanning so a later non-digit reports as such.
      for (++i; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return Err("invalid digit found in string");
      return Err("number too large to fit in target type");
    }
  }
  return static_cast<std::uint32_t>(n);
}

}  // namespace

std::optional<std::string> QueryValues::trimmed(const std::string& name) const {
  auto it = texts.find(name);
  if (it == texts.end()) return std::nullopt;
  auto t = text::trim(it->second);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::uint32_t> QueryValues::count(const std::string& name) const {
  auto it = counts.find(name);
  if (it == counts.end()) return std::nullopt;
  return it->second;
}

Result<QueryValues> read_query(std::string_view raw, const std::vector<QueryParam>& params) {
  QueryValues out;
  std::size_t pos = 0;
  // The bound is inclusive so that an empty input or a trailing "&" gives one last empty pair,
  // which is skipped. After the final pair pos is size + 1, which ends the loop.
  while (pos <= raw.size()) {
    std::size_t amp = raw.find('&', pos);
    if (amp == std::string_view::npos) amp = raw.size();
    std::string_view pair = raw.substr(pos, amp - pos);
    pos = amp + 1;
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    // Splitting comes before decoding, so an encoded "&" or "=" stays part of the text. Without
    // "=" the whole pair is the key and the value is empty, which a count parameter then refuses.
    std::string key = form_decode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    for (const auto& p : params) {
      if (key != p.name) continue;
      // Reached only for names the route knows, so unknown keys may repeat freely.
      if (out.texts.count(key) || out.counts.count(key)) return Err("duplicate field `" + key + "`");
      if (p.kind == ParamKind::Text) {
        out.texts[key] = std::move(value);
      } else {
        auto n = parse_count(value);
        if (!n) return Err(std::move(n).error());
        out.counts[key] = *n;
      }
      break;
    }
  }
  return out;
}

// The cap is silent: with a maximum of 25, a given 100 becomes 25 and a given 3 stays 3.
std::uint32_t effective_limit(std::optional<std::uint32_t> given, std::uint32_t fallback, std::uint32_t maximum) {
  if (!given) return fallback;
  return std::min(*given, maximum);
}

Result<std::vector<std::string>> parse_providers(const std::optional<std::string>& raw) {
  std::string_view trimmed = raw ? text::trim(*raw) : std::string_view();
  // Blank means the default list, but a value of only commas, such as ",", is not blank and ends
  // in the error at the bottom.
  if (trimmed.empty()) return kKnownProviders;
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= trimmed.size()) {
    std::size_t comma = trimmed.find(',', pos);
    if (comma == std::string_view::npos) comma = trimmed.size();
    std::string_view piece = text::trim(trimmed.substr(pos, comma - pos));
    pos = comma + 1;
    if (piece.empty()) continue;
    if (std::find(kKnownProviders.begin(), kKnownProviders.end(), piece) == kKnownProviders.end())
      return Err("Unknown provider `" + std::string(piece) + "`. Known providers: arxiv, openalex.");
    // "openalex, arxiv, openalex" gives openalex, arxiv. Names are compared exactly, so "ArXiv" is
    // unknown.
    if (std::find(out.begin(), out.end(), piece) == out.end()) out.emplace_back(piece);
  }
  if (out.empty()) return Err("`providers` must name at least one of: arxiv, openalex.");
  return out;
}

Result<FindPapersParams> validate_find_papers(const QueryValues& q) {
  auto query = q.trimmed("query");
  if (!query) return Err("Missing required `query`. Pass the search terms to forward to the providers.");
  // Counted in code points after trimming, so accented letters and surrounding spaces do not use
  // up the allowance as bytes would.
  if (text::code_point_count(*query) > kMaxPaperQueryChars) return Err("`query` must be at most 500 characters.");
  auto texts = q.texts.find("providers");
  // An absent parameter is passed on as nullopt, which parse_providers treats like a blank one.
  auto providers = TRY(parse_providers(texts == q.texts.end() ? std::nullopt : std::optional(texts->second)));
  return FindPapersParams{std::move(*query), std::move(providers),
                          effective_limit(q.count("limit"), kFindPapersDefaultLimit, kFindPapersMaxLimit)};
}

Result<FindReferencesParams> validate_find_references(const QueryValues& q) {
  auto source_id = q.trimmed("source_id");
  if (!source_id)
    return Err(
        "Missing required `source_id`. Pass the id of the source to find references for (discover via "
        "`list_sources`).");
  return FindReferencesParams{std::move(*source_id),
                              effective_limit(q.count("limit"), kFindReferencesDefaultLimit, kFindReferencesMaxLimit)};
}

}  // namespace tavlin::bridge
