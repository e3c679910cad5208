/*
 * Finds, fetches and installs program updates signed with minisign. config_from_settings supplies
 * the endpoint, public key and install path. Updater::check turns the manifest into an UpdateInfo,
 * download fetches its file, and install replaces the program. Download and install each repeat
 * the version and signature checks, so neither relies on an earlier step having run. parse_version
 * and compare decide what counts as newer, and parse_public_key and verify_signature decide whose
 * bytes are accepted.
 */
#include "shell/plugins/updater.h"

#include <climits>
#include <cstdlib>
#include <sodium.h>
#include <unistd.h>

#include "lib/crypto.h"
#include "lib/fs.h"
#include "lib/json.h"
#include "lib/text.h"
#include "manifest/plugin_settings.h"

namespace tavlin::shell::plugins::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space matters: this prefix's 17 characters are cut off to get the signed comment
// text, so its length must match the file format exactly.
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kKeyIdBytes = 8;
constexpr std::size_t kPublicKeyBytes = crypto_sign_PUBLICKEYBYTES;  // 32
constexpr std::size_t kSignatureBytes = crypto_sign_BYTES;           // 64
constexpr std::size_t kPrehashBytes = crypto_generichash_BYTES_MAX;  // 64 (BLAKE2b-512)
// Limits the manifest request only; download sets no total timeout, as a large file may take
// longer.
constexpr std::chrono::seconds kCheckTimeout{30};

// Splits on newlines and drops one trailing '\r' per line. A final newline adds no extra line, so
// "a\r\nb\n" gives "a" and "b", but empty lines in between are kept so that positions still count.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// Accepts plain decimal digits without a leading zero, except "0" itself. On false, out may
// already hold a partial value, so callers must not use it.
bool parse_number(std::string_view s, std::uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    // Keeps out * 10 + 9 within 64 bits whatever the next digit is. The price is that the six
    // largest 64-bit values are refused as well.
    if (out > (UINT64_MAX - 9) / 10) return false;
    out = out * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

bool is_numeric(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

bool sodium_ready() {
  // A function-local static is initialised once, even with several threads, so later calls reuse
  // the first outcome, including a failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string key_id_hex(const std::string& id) {
  // minisign prints the key id as the little-endian number in upper-case hex.
  std::string reversed(id.rbegin(), id.rend());
  std::string hex = crypto::hex_encode(reversed);
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

std::string running_executable() {
  char buf[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned length. A failure
  // gives an empty path, which install reports as the program not being found.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

// Strips an optional "v", then the build part, then splits off the pre-release. "v1.2.3-rc.1+b5"
// becomes 1.2.3 with the identifiers "rc" and "1". Errors quote the text as it was passed in.
Result<Version> parse_version(std::string_view text) {
  std::string_view s = text;
  if (!s.empty() && s[0] == 'v') s.remove_prefix(1);
  auto bad = [&] { return Err("invalid version `" + std::string(text) + "`"); };
  // Build metadata goes first because it may contain a '-', which would otherwise be taken for the
  // start of a pre-release.
  if (auto plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus);
  std::string_view core = s, pre;
  // Only the first dash splits, so later ones stay inside an identifier: "1.0.0-a-b" has the
  // single identifier "a-b".
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    core = s.substr(0, dash);
    pre = s.substr(dash + 1);
    if (pre.empty()) return bad();
  }
  Version v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t end = core.find('.', start);
    if ((i < 2) != (end != std::string_view::npos)) return bad();
    if (end == std::string_view::npos) end = core.size();
    if (!parse_number(core.substr(start, end - start), *parts[i])) return bad();
    start = end + 1;
  }
  while (!pre.empty()) {
    std::size_t dot = pre.find('.');
    std::string id(pre.substr(0, dot));
    if (id.empty() || id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") !=
                          std::string::npos)
      return bad();
    v.pre.push_back(id);
    if (dot == std::string_view::npos) break;
    pre.remove_prefix(dot + 1);
    // Catches a trailing dot, as in "1.2.3-a."; without this the loop would end quietly and accept
    // it.
    if (pre.empty()) return bad();
  }
  return v;
}

// Returns -1, 0 or 1 by semantic version precedence. The number parts decide first, and
// pre-release identifiers count only when those are equal.
int compare(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A version without pre-release identifiers ranks above one with them.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    bool nx = is_numeric(x), ny = is_numeric(y);
    if (nx && ny) {
      // Compares digit strings without converting them, so their length cannot overflow a number:
      // "2" is shorter than "10" and ranks lower, and equal lengths compare digit by digit.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (x != y) return x < y ? -1 : 1;
    } else if (nx != ny) {
      // A numeric identifier ranks below one with letters, so 1.0.0-2 comes before 1.0.0-alpha.
      return nx ? -1 : 1;
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  // All shared identifiers are equal here, so the longer list ranks higher: alpha comes before
  // alpha.1.
  if (a.pre.size() != b.pre.size()) return a.pre.size() < b.pre.size() ? -1 : 1;
  return 0;
}

// Takes the key file either Base64-encoded or as plain text. The decoded form is used only if it
// contains a newline; otherwise the setting is read as it stands.
Result<PublicKey> parse_public_key(std::string_view setting) {
  std::string text(setting);
  if (auto decoded = crypto::base64_decode(text); decoded && decoded->find('\n') != std::string::npos)
    text = *decoded;
  std::string key_line;
  // The key is the first line that is neither empty nor the untrusted comment; later lines are
  // ignored.
  for (const auto& line : lines_of(text)) {
    if (line.rfind(kUntrusted, 0) == 0 || line.empty()) continue;
    key_line = line;
    break;
  }
  auto raw = crypto::base64_decode(key_line);
  // A key line decodes to 2 + 8 + 32 = 42 bytes: the "Ed" mark, the key id and the Ed25519 key.
  // The mark is the same for keys used with prehashed signatures.
  if (!raw || raw->size() != 2 + kKeyIdBytes + kPublicKeyBytes || raw->substr(0, 2) != "Ed")
    return Err(std::string("the updater's public key is not a minisign public key"));
  return PublicKey{raw->substr(2, kKeyIdBytes), raw->substr(2 + kKeyIdBytes)};
}

// Checks the form, then the key id, then the signature over the data, and last the one over the
// trusted comment. Success means that both signatures verified with this key.
Status verify_signature(const PublicKey& key, std::string_view data, std::string_view signature_file) {
  if (!sodium_ready()) return Err(std::string("signature check unavailable: libsodium failed to start"));
  auto lines = lines_of(signature_file);
  // The layout is fixed by position: untrusted comment, signature, trusted comment, second
  // signature. Lines after the fourth are not looked at.
  if (lines.size() < 4 || lines[0].rfind(kUntrusted, 0) != 0 || lines[2].rfind(kTrusted, 0) != 0)
    return Err(std::string("the update's signature is not a minisign signature"));
  auto sig = crypto::base64_decode(lines[1]);
  auto global = crypto::base64_decode(lines[3]);
  // The exact sizes, 2 + 8 + 64 = 74 and 64 bytes, must hold before the cuts below and before
  // libsodium reads through raw pointers.
  if (!sig || sig->size() != 2 + kKeyIdBytes + kSignatureBytes || !global || global->size() != kSignatureBytes)
    return Err(std::string("the update's signature is not a minisign signature"));
  std::string algorithm = sig->substr(0, 2);
  std::string key_id = sig->substr(2, kKeyIdBytes);
  std::string signature = sig->substr(2 + kKeyIdBytes);
  if (algorithm != "ED" && algorithm != "Ed")
    return Err(std::string("the update's signature uses an unknown algorithm"));
  // The id is not covered by a signature and proves nothing; comparing it gives a clearer message
  // than a failed signature would.
  if (!crypto::constant_time_equal(key_id, key.key_id))
    return Err("the update was signed with another key (key id " + key_id_hex(key_id) + ", expected " +
               key_id_hex(key.key_id) + ")");
  auto pk = reinterpret_cast<const unsigned char*>(key.key.data());
  auto sg = reinterpret_cast<const unsigned char*>(signature.data());
  int ok;
  // "ED" signs the 64-byte BLAKE2b digest of the data, while "Ed" signs the data itself. The
  // signer must have used the same form, or verification fails.
  if (algorithm == "ED") {
    unsigned char digest[kPrehashBytes];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    ok = crypto_sign_verify_detached(sg, digest, sizeof digest, pk);
  } else {
    ok = crypto_sign_verify_detached(sg, reinterpret_cast<const unsigned char*>(data.data()), data.size(), pk);
  }
  if (ok != 0) return Err(std::string("the update's signature does not match its contents"));
  std::string trusted = lines[2].substr(kTrusted.size());
  // The second signature covers the first one's raw bytes followed by the comment, so a comment
  // cannot be moved over from another signature.
  std::string signed_comment = signature + trusted;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  pk) != 0)
    return Err(std::string("the update's trusted comment does not match its signature"));
  return {};
}

Config config_from_settings() {
  auto settings = manifest::updater_settings();
  Config config;
  config.endpoint = settings.endpoints.empty() ? std::string() : settings.endpoints.front();
  // The variable replaces only the host part of the endpoint; the public key still comes from the
  // settings, so updates from there need the same signature. A blank value, or one of slashes
  // alone, changes nothing.
  if (const char* base = std::getenv("TAVLIN_UPDATER_BASE_URL")) {
    std::string b(text::trim(base));
    while (!b.empty() && b.back() == '/') b.pop_back();
    if (!b.empty()) config.endpoint = b + manifest::kUpdateManifestPath;
  }
  config.pubkey = settings.pubkey;
  config.install_path = running_executable();
  return config;
}

Updater::Updater(Config config, std::shared_ptr<http::Client> client)
    : config_(std::move(config)), client_(std::move(client)) {}

// Has three outcomes: an error when the check could not be done, an empty optional when nothing
// newer is offered, and an UpdateInfo otherwise. It downloads only the manifest and does not
// verify the signature.
Result<std::optional<UpdateInfo>> Updater::check(std::stop_token stop) {
#ifdef TAVLIN_UPDATER_DISABLED
  // A build for a distribution package: the system's package manager brings new versions.
  (void)stop;
  return std::optional<UpdateInfo>{};
#endif
  // The page puts "Update check failed: " before the reason itself.
  auto fail = [](std::string why) { return Err(std::move(why)); };
  if (!http::is_fetchable_url(config_.endpoint, true)) return fail("the update endpoint is not an HTTPS address");
  auto current = parse_version(config_.current_version);
  if (!current) return fail(current.error());
  http::Request request;
  request.url = config_.endpoint;
  request.headers = {{"Accept", "application/json"}};
  request.total_timeout = kCheckTimeout;
  auto response = client_->send(request, stop);
  if (!response) return fail(response.error().message);
  if (response->status != 200) return fail("the update endpoint answered status " + std::to_string(response->status));
  auto manifest = parse_json_strict(response->body);
  if (!manifest || !manifest->is_object()) return fail("the update manifest is not a JSON object");
  // A field of the wrong type counts as missing, so a numeric version gives an error message
  // instead of a JSON exception.
  auto text_field = [](const Json& obj, const char* key) -> std::optional<std::string> {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto version_text = text_field(*manifest, "version");
  if (!version_text) return fail("the update manifest has no version");
  auto offered = parse_version(*version_text);
  if (!offered) return fail(offered.error());
  // Decided before the platform entries are read, so a manifest with no newer version is "no
  // update" even if it has no entry for this target.
  if (compare(*offered, *current) <= 0) return std::optional<UpdateInfo>{};
  auto platforms = manifest->find("platforms");
  if (platforms == manifest->end() || !platforms->is_object()) return fail("the update manifest has no platforms");
  auto entry = platforms->find(config_.target);
  if (entry == platforms->end() || !entry->is_object())
    return fail("the update manifest has no entry for " + config_.target);
  auto url = text_field(*entry, "url");
  auto signature = text_field(*entry, "signature");
  if (!url || !signature) return fail("the update manifest's entry lacks its url or signature");
  auto sig_text = crypto::base64_decode(*signature);
  if (!sig_text) return fail("the update's signature is not Base64");
  UpdateInfo info;
  info.version = *version_text;
  info.current_version = config_.current_version;
  // Date and notes are optional and fall back to empty text, unlike the version, url and
  // signature.
  info.date = text_field(*manifest, "pub_date").value_or("");
  info.notes = text_field(*manifest, "notes").value_or("");
  info.url = *url;
  // Stored decoded, as the text of the signature file, which is the form verify_signature reads.
  info.signature = *sig_text;
  return std::optional<UpdateInfo>{std::move(info)};
}

// An update offered for installation must be newer than the running version: a manifest that
// names the same or an older one (a rollback, a stale mirror) installs nothing.
Status Updater::require_newer(const UpdateInfo& update, std::string_view action) const {
  auto current = parse_version(config_.current_version);
  if (!current) return Err("update " + std::string(action) + " failed: " + current.error());
  auto offered = parse_version(update.version);
  if (!offered) return Err("update " + std::string(action) + " failed: " + offered.error());
  if (compare(*offered, *current) <= 0)
    return Err("update " + std::string(action) + " failed: version " + update.version + " is not newer than the running " +
               config_.current_version);
  return {};
}

// Rejects an old version, a bad key or a bad address before any request is made. The whole file is
// collected in memory and handed back only once its signature verifies.
Result<std::string> Updater::download(const UpdateInfo& update, const Progress& progress, std::stop_token stop) {
  TRY_STATUS(require_newer(update, "download"));
  auto key = parse_public_key(config_.pubkey);
  if (!key) return Err(key.error());
  if (!http::is_fetchable_url(update.url, true))
    return Err("update download failed: the update's address is not an HTTPS address");
  http::Request request;
  request.url = update.url;
  std::string body;
  bool started = false;
  http::StreamHandlers handlers;
  // Runs before the body arrives. For a status other than 200 it returns false with started still
  // unset, so the caller's started callback is not called and the status is reported after the
  // stream.
  handlers.on_head = [&](long status, const http::Headers& headers) {
    if (status != 200) return false;
    std::optional<std::uint64_t> length;
    if (auto h = http::find_header(headers, "content-length")) {
      std::uint64_t n;
      // A missing or unreadable length is passed on as nullopt, so a progress display must cope
      // with an unknown total.
      if (parse_number(text::trim(*h), n)) length = n;
    }
    started = true;
    if (progress.started) progress.started(length);
    return true;
  };
  handlers.on_data = [&](std::string_view chunk) {
    body.append(chunk);
    if (progress.chunk) progress.chunk(chunk.size());
    return true;
  };
  auto result = client_->stream(request, handlers, stop);
  if (!result) return Err("update download failed: " + result.error().message);
  if (result->status != 200 || !started)
    return Err("update download failed: the server answered status " + std::to_string(result->status));
  // Marks the end of the transfer, not of the checks: the signature is verified next, so an error
  // can still follow this callback.
  if (progress.finished) progress.finished();
  TRY_STATUS(verify_signature(*key, body, update.signature));
  return body;
}

// Takes the bytes from the caller and checks version, key and signature afresh before touching the
// disk, so a refused update leaves the installed program as it was.
Status Updater::install(const UpdateInfo& update, std::string_view bytes) {
  TRY_STATUS(require_newer(update, "install"));
  auto key = parse_public_key(config_.pubkey);
  if (!key) return Err(key.error());
  TRY_STATUS(verify_signature(*key, bytes, update.signature));
  if (config_.install_path.empty()) return Err(std::string("update install failed: the installed program was not found"));
  // Mode 0755 keeps the replaced program executable.
  auto written = fs::write_file_atomic(config_.install_path, bytes, 0755);
  if (!written) return Err("update install failed: " + written.error());
  return {};
}

}  // namespace tavlin::shell::plugins::updater
