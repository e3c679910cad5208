// The updater: fetches the update manifest from the configured endpoint, compares its version
// with the running one, downloads the update and verifies its minisign signature (Ed25519,
// prehashed "ED" or legacy "Ed", key id, trusted comment) against the configured public key,
// and only then installs it. Nothing is installed from bytes that did not verify.
//
// The manifest: {"version": "0.1.9", "notes": "...", "pub_date": "...",
//                "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<Base64 of
//                the .minisig file>"}}}.
// An update is one file (the program's executable) that replaces the installed one atomically.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.h"
#include "lib/result.h"

namespace tavlin::shell::plugins::updater {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; build metadata is dropped
};

// Semantic versions "1.2.3", "1.2.3-beta.1", "1.2.3+build"; a leading "v" is accepted.
Result<Version> parse_version(std::string_view text);
// <0, 0, >0 by semantic-version precedence.
int compare(const Version& a, const Version& b);

struct PublicKey {
  std::string key_id;  // 8 bytes
  std::string key;     // 32 bytes
};

// The setting form: Base64 of the public-key file (untrusted comment line, then the key line).
// The bare key line alone is accepted too.
Result<PublicKey> parse_public_key(std::string_view setting);

// Verifies a minisign signature file's text over `data`. Refuses another key id, a bad data
// signature and a bad trusted-comment signature.
Status verify_signature(const PublicKey& key, std::string_view data, std::string_view signature_file);

struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::string date;
  std::string notes;
  std::string url;
  std::string signature;  // the signature file's text (decoded from the manifest)
};

struct Config {
  std::string endpoint;  // the manifest's address
  std::string pubkey;    // the setting form
  std::string current_version = "0.1.8";
  std::string target = "linux-x86_64";  // the manifest's platform key
  std::string install_path;             // the file an update replaces
};

// The build settings with the development override TAVLIN_UPDATER_BASE_URL (the manifest
// path is appended to it); the running executable as the install path.
Config config_from_settings();

struct Progress {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> chunk;
  std::function<void()> finished;
};

class Updater {
 public:
  Updater(Config config, std::shared_ptr<http::Client> client);

  // Any thread (blocks on the network). None when the offered version is not newer.
  Result<std::optional<UpdateInfo>> check(std::stop_token stop = {});
  // Downloads the update and verifies it; the bytes only when they verified. Both refuse an
  // update whose version is not newer than the running one.
  Result<std::string> download(const UpdateInfo& update, const Progress& progress = {}, std::stop_token stop = {});
  // Verifies again, then replaces the installed file atomically.
  Status install(const UpdateInfo& update, std::string_view bytes);

  const Config& config() const { return config_; }

 private:
  Status require_newer(const UpdateInfo& update, std::string_view action) const;

  Config config_;
  std::shared_ptr<http::Client> client_;
};

}  // namespace tavlin::shell::plugins::updater
