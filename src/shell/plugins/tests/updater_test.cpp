/*
 * Tests the updater from version parsing up to replacing an installed program. The version,
 * signature and configuration tests call the free functions directly. The UpdaterFlow tests run
 * check, download and install against a loopback server and a temporary directory holding an "old
 * program". The server answers from the fixture's manifest and payload, so a test sets the scene
 * by calling offer and changing payload. Signatures come from the test signer, with a new key for
 * each fixture.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lib/crypto.h"
#include "lib/fs.h"
#include "lib/json.h"
#include "minisign_signer.h"
#include "shell/plugins/updater.h"
#include "tests/fakes/fake_server.h"

namespace tavlin::shell::plugins::updater {
namespace {

namespace sfs = std::filesystem;
using tavlin::testing::make_minisign_key;
using tavlin::testing::minisign_sign;

TEST(UpdaterVersion, semantic_version_precedence) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"0.1.9", "0.1.8", 1},       {"0.1.8", "0.1.8", 0},       {"0.1.10", "0.1.9", 1},
      {"1.0.0", "0.99.99", 1},     {"0.1.8-beta.1", "0.1.8", -1}, {"0.1.9-beta.1", "0.1.8", 1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1}, {"1.0.0-alpha.2", "1.0.0-alpha.10", -1},
      {"1.0.0-2", "1.0.0-alpha", -1}, {"v0.2.0", "0.1.8", 1}, {"0.1.8+build.5", "0.1.8", 0},
  };
  for (const auto& c : cases) {
    auto a = parse_version(c.a), b = parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    // The exact values -1, 0 and 1 are compared, not just the sign. For example alpha.2 ranks
    // below alpha.10 because numeric identifiers compare as numbers, and 0.1.8+build.5 equals
    // 0.1.8 because build metadata is dropped.
    EXPECT_EQ(compare(*a, *b), c.order) << c.a << " vs " << c.b;
  }
  // Among the refused forms are too few or too many parts, a leading zero ("01.2.3"), an empty
  // pre-release ("1.2.3-") and an empty identifier between dots ("a..b").
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b"})
    EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST(UpdaterSignature, verifies_only_the_configured_key_and_untouched_contents) {
  auto key = make_minisign_key();
  auto other = make_minisign_key();
  auto pub = parse_public_key(key.setting());
  ASSERT_TRUE(pub) << pub.error();
  const std::string data = "the new program";
  std::string good = minisign_sign(key, data, "timestamp:1 file:morva");
  std::string tampered_comment = good;
  // Only the comment text changes, 10 characters for 10. Both signature lines stay intact, so the
  // data signature still verifies and the failure has to come from the second signature.
  tampered_comment.replace(tampered_comment.find("file:morva"), 10, "file:other");

  struct Case {
    const char* name;
    std::string signature;
    std::string data;
    std::string error;  // empty: verifies
  } cases[] = {
      {"prehashed", good, data, ""},
      {"legacy", minisign_sign(key, data, "t", true), data, ""},
      {"other key", minisign_sign(other, data, "t"), data, "the update was signed with another key"},
      {"tampered file", good, data + "!", "the update's signature does not match its contents"},
      {"tampered trusted comment", tampered_comment, data, "the update's trusted comment does not match"},
      {"not a signature", "hello", data, "is not a minisign signature"},
  };
  for (const auto& c : cases) {
    auto status = verify_signature(*pub, c.data, c.signature);
    if (c.error.empty()) {
      EXPECT_TRUE(status) << c.name << ": " << status.error();
    } else {
      ASSERT_FALSE(status) << c.name;
      // The expected text is only a part of the message, because the other-key message goes on
      // with the two key ids.
      EXPECT_NE(status.error().find(c.error), std::string::npos) << c.name << ": " << status.error();
    }
  }
  // Another key with the same id is still refused by the signature itself.
  auto same_id = other;
  // With the id copied, the key id comparison passes and the refusal must come from the Ed25519
  // check.
  same_id.key_id = key.key_id;
  EXPECT_FALSE(verify_signature(*pub, data, minisign_sign(same_id, data, "t")));
  // Twelve Base64 characters hold at most 9 bytes, far short of the 42 a key line needs.
  EXPECT_FALSE(parse_public_key("bm90IGEga2V5"));
}

// An update host on loopback: the manifest and the update file.
class UpdaterFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the trailing XXXXXX in place, so it needs a writable string, and the
    // final name is read back from it.
    std::string made = (sfs::temp_directory_path() / "tavlin-updater-XXXXXX").string();
    ASSERT_NE(::mkdtemp(made.data()), nullptr);
    dir = made;
    sfs::create_directories(dir);
    installed = (dir / "morva").string();
    ASSERT_TRUE(fs::write_file_atomic(installed, "old program", 0755));
    // The handler captures the fixture and reads manifest and payload at each request, so changes
    // made after SetUp show up in the next answer.
    server = std::make_unique<tavlin::testing::FakeServer>([this](const tavlin::testing::FakeRequest& r) {
      tavlin::testing::FakeResponse res;
      if (r.path() == "/tavlin/stable/latest.json") {
        res.headers = {{"Content-Type", "application/json"}};
        res.body = manifest.dump();
      } else if (r.path() == "/files/morva") {
        res.body = payload;
      } else {
        res.status = 404;
      }
      return res;
    });
  }
  void TearDown() override { sfs::remove_all(dir); }

  // Needs the server from SetUp, since the url is built from its address. The signature text is
  // Base64-encoded once more because check decodes that field before storing it.
  void offer(const std::string& version, const std::string& signature) {
    manifest = Json{{"version", version},
                    {"notes", "fixes"},
                    {"pub_date", "2026-01-01T00:00:00Z"},
                    {"platforms",
                     {{"linux-x86_64", {{"url", server->base_url() + "/files/morva"}, {"signature", crypto::base64_encode(signature)}}}}}};
  }
  // Leaves current_version and target at their Config defaults. The tests count on these being
  // 0.1.8 and the linux-x86_64 entry that offer writes.
  Updater make(const std::string& pubkey) {
    Config config;
    config.endpoint = server->base_url() + "/tavlin/stable/latest.json";
    config.pubkey = pubkey;
    config.install_path = installed;
    auto client = http::Client::create(http::connector_client_options());
    EXPECT_TRUE(client);
    return Updater(config, *client);
  }
  std::string installed_contents() { return *fs::read_file(installed); }

  sfs::path dir;
  std::string installed;
  std::string payload = "new program";
  Json manifest;
  // Declared after payload and manifest, so it is destroyed before them; its handler reads both.
  std::unique_ptr<tavlin::testing::FakeServer> server;
  tavlin::testing::MinisignKey key = make_minisign_key();
};

TEST_F(UpdaterFlow, a_newer_signed_version_is_downloaded_verified_and_installed) {
  offer("0.1.9", minisign_sign(key, payload, "timestamp:1"));
  auto updater = make(key.setting());
  auto found = updater.check();
  ASSERT_TRUE(found) << found.error();
  // Two layers: the Result says the check worked, and the optional inside it says that an update
  // was found.
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "0.1.9");
  EXPECT_EQ((*found)->current_version, "0.1.8");
  std::size_t chunks = 0;
  bool finished = false;
  // The started callback is left null on purpose of the test's scope: download tests each callback
  // before calling it.
  Progress progress{nullptr, [&](std::size_t n) { chunks += n; }, [&] { finished = true; }};
  auto bytes = updater.download(**found, progress);
  ASSERT_TRUE(bytes) << bytes.error();
  // The chunk sizes must add up to the whole body, however the transfer was split.
  EXPECT_EQ(chunks, payload.size());
  EXPECT_TRUE(finished);
  ASSERT_TRUE(updater.install(**found, *bytes));
  EXPECT_EQ(installed_contents(), payload);
  // The new file must be executable, which install gets by writing it with mode 0755.
  EXPECT_TRUE((sfs::status(installed).permissions() & sfs::perms::owner_exec) != sfs::perms::none);
}

TEST_F(UpdaterFlow, the_same_or_an_older_version_is_no_update) {
  for (const char* v : {"0.1.8", "0.1.7", "0.1.9-rc.1"}) {
    offer(v, minisign_sign(key, payload, "t"));
    if (std::string(v) == "0.1.9-rc.1") continue;  // a pre-release of a newer version is newer
    auto found = make(key.setting()).check();
    ASSERT_TRUE(found) << found.error();
    // No update is a successful result holding an empty optional, not an error.
    EXPECT_FALSE(*found) << v;
  }
}

// Builds UpdateInfo by hand and so bypasses check, which would have returned nothing for these
// versions. This shows that download and install each refuse them on their own.
TEST_F(UpdaterFlow, an_update_that_is_not_newer_is_never_downloaded_or_installed) {
  auto updater = make(key.setting());
  // The third text equals 0.1.8 once the "v" and the build part are dropped, and the last is a
  // pre-release, which ranks below 0.1.8.
  for (const char* v : {"0.1.8", "0.1.7", "v0.1.8+build.5", "0.1.8-rc.1"}) {
    UpdateInfo info;
    info.version = v;
    info.url = server->base_url() + "/files/morva";
    // The signature is valid, so the version is the only ground for refusal.
    info.signature = minisign_sign(key, payload, "t");
    auto bytes = updater.download(info);
    ASSERT_FALSE(bytes) << v;
    EXPECT_NE(bytes.error().find("is not newer than the running 0.1.8"), std::string::npos) << bytes.error();
    auto installed_status = updater.install(info, payload);
    ASSERT_FALSE(installed_status) << v;
    EXPECT_NE(installed_status.error().find("update install failed: version"), std::string::npos) << installed_status.error();
  }
  EXPECT_EQ(installed_contents(), "old program");
}

TEST_F(UpdaterFlow, a_bad_signature_installs_nothing) {
  auto other = make_minisign_key();
  std::string good = minisign_sign(key, payload, "timestamp:1");
  std::string comment_changed = good;
  // Both texts are 11 characters long, so nothing but the signed comment differs.
  comment_changed.replace(comment_changed.find("timestamp:1"), 11, "timestamp:2");
  struct Case {
    const char* name;
    std::string signature;
    std::string served;
  } cases[] = {
      {"signed with another key", minisign_sign(other, payload, "timestamp:1"), payload},
      {"tampered file", good, payload + "x"},
      {"tampered trusted comment", comment_changed, payload},
  };
  for (const auto& c : cases) {
    // 0.2.0 is newer than the running version, so the version rule passes and the signature
    // decides the outcome.
    offer("0.2.0", c.signature);
    // Changes what the server sends while the signature stays as computed in the table, which
    // makes the tampered file case differ from what was signed.
    payload = c.served;
    auto updater = make(key.setting());
    auto found = updater.check();
    ASSERT_TRUE(found && *found) << c.name;
    auto bytes = updater.download(**found);
    EXPECT_FALSE(bytes) << c.name;
    // Installing the served bytes anyway is refused as well.
    EXPECT_FALSE(updater.install(**found, c.served)) << c.name;
    EXPECT_EQ(installed_contents(), "old program") << c.name;
    payload = "new program";
  }
  // The directory must hold the program alone, as a refused install may not leave a partly written
  // file beside it.
  std::vector<std::string> left;
  for (const auto& e : sfs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"morva"});  // no temporary file left behind
}

TEST_F(UpdaterFlow, unreachable_or_invalid_endpoints_fail_the_check) {
  Config config;
  config.pubkey = key.setting();
  config.install_path = installed;
  auto client = *http::Client::create(http::connector_client_options());
  struct Case {
    std::string endpoint;
    std::string error;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(tavlin::testing::unused_loopback_port()) + "/tavlin/stable/latest.json",
       ""},
      {"http://updates.example.org/tavlin/stable/latest.json", "not an HTTPS address"},
      {server->base_url() + "/missing.json", "status 404"},
  };
  for (const auto& c : cases) {
    // Updater takes its Config by value, so one object can be changed and reused for each case.
    config.endpoint = c.endpoint;
    auto found = Updater(config, client).check();
    ASSERT_FALSE(found) << c.endpoint;
    // An empty expected text is found at position 0 and so matches whatever the message is; the
    // unreachable case is really tested by the two checks that follow.
    EXPECT_NE(found.error().find(c.error), std::string::npos) << found.error();
    // The reason alone: the page's notice says "Update check failed: " itself.
    EXPECT_FALSE(found.error().empty());
    EXPECT_EQ(found.error().find("update check failed"), std::string::npos) << found.error();
  }
  // An unreadable version must fail the check and not pass for "no update".
  manifest = Json{{"version", "not a version"}};
  config.endpoint = server->base_url() + "/tavlin/stable/latest.json";
  EXPECT_FALSE(Updater(config, client).check());
  EXPECT_EQ(installed_contents(), "old program");
}

TEST(UpdaterConfig, development_override_replaces_the_endpoint) {
  ::setenv("TAVLIN_UPDATER_BASE_URL", "http://127.0.0.1:9/", 1);
  // The trailing slash of the base is removed before the path is added, so the result has no
  // double slash.
  EXPECT_EQ(config_from_settings().endpoint, "http://127.0.0.1:9/tavlin/stable/latest.json");
  ::setenv("TAVLIN_UPDATER_BASE_URL", "  ", 1);
  // Read while the variable is still blank: spaces are trimmed to nothing, so the built-in
  // endpoint stays. The variable is then unset because the environment is shared by the whole
  // process.
  auto config = config_from_settings();
  ::unsetenv("TAVLIN_UPDATER_BASE_URL");
  EXPECT_EQ(config.endpoint.substr(0, 8), "https://");
  EXPECT_TRUE(config.endpoint.ends_with("/tavlin/stable/latest.json"));
  EXPECT_TRUE(parse_public_key(config.pubkey)) << "the built-in key setting must be a minisign key";
  EXPECT_FALSE(config.install_path.empty());
}

}  // namespace
}  // namespace tavlin::shell::plugins::updater
