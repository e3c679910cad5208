/*
 * Drives the permission authority, the path-glob matcher and the path resolver directly, with no
 * host or desktop in between. A temporary tree with links, dot-folders and a folder outside the
 * home gives the file-system cases something real to resolve. Those cases take two stages in
 * order: `check` turns service, command, window and origin into a grant, and `allow_path` then
 * tests a path against that grant. Addresses go to `allow_url` after the same first stage. The
 * glob tests are pure text matching and touch no disk.
 */
#include <cstdlib>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "shell/plugins/acl.h"

namespace tavlin::shell::plugins {
namespace {

namespace sfs = std::filesystem;

// A home folder with a workspace, dot-folders and links that lead out of it.
class AclTest : public ::testing::Test {
 protected:
  // Builds the tree afresh for each test. `mkdtemp` overwrites the trailing X's of `made` in
  // place, which is why it gets the writable `data()` and why `root` is taken from `made` only
  // afterwards. The folders must exist before `write` runs, since opening a file for writing does
  // not create its parents.
  void SetUp() override {
    std::string made = (sfs::temp_directory_path() / "tavlin-acl-XXXXXX").string();
    ASSERT_NE(::mkdtemp(made.data()), nullptr);
    root = made;
    home = (root / "home").string();
    outside = (root / "outside").string();
    sfs::create_directories(root / "home/ws/.tavlin");
    sfs::create_directories(root / "home/ws/.git");
    sfs::create_directories(root / "home/ws/docs");
    sfs::create_directories(root / "outside");
    write(root / "home/ws/docs/a.md");
    write(root / "home/ws/.tavlin/settings.json");
    write(root / "home/ws/.tavlin/.hidden");
    write(root / "home/ws/.git/config");
    write(root / "home/.bashrc");
    write(root / "outside/secret");
    // Three kinds of link: `escape` leads to an existing folder outside the home; `dangling` names
    // a file that does not exist yet, so a write through it would create that file outside;
    // `inside-link` is relative and stays within the workspace, which shows that links as such are
    // not refused.
    sfs::create_directory_symlink(root / "outside", root / "home/ws/escape");
    sfs::create_symlink(root / "outside/not-yet", root / "home/ws/dangling");
    sfs::create_symlink("docs/a.md", root / "home/ws/inside-link");
  }
  // `remove_all` deletes a link itself and does not descend into its target, so the links in the
  // tree need no special order here.
  void TearDown() override { sfs::remove_all(root); }
  // The temporary stream closes at the end of the statement, so the one-byte file is complete
  // before the next step looks at it.
  static void write(const sfs::path& p) { std::ofstream(p) << "x"; }

  // The home comes from a function holding its own copy of the string, so the authority does not
  // depend on the fixture's member. No folders for `$APPDATA` or `$APPCACHE` are given here; the
  // test of the program's own folders passes them as a third argument.
  Authority authority() const {
    return Authority(manifest::permission_sets(), [h = home] { return std::optional<std::string>(h); });
  }

  // `root` is the whole temporary tree, and `outside` is a sibling of `home` within it, so a path
  // can leave the home without leaving what `TearDown` removes.
  sfs::path root;
  std::string home, outside;
};

// The stage at which a case ends. `RefusedByAcl` means `check` gives no grant at all;
// `RefusedPath` means the grant exists but `allow_path` turns the path down; `RefusedUrl` means
// the command is granted but `allow_url` says no.
enum class Expect { Allowed, RefusedByAcl, RefusedPath, RefusedUrl };

// One table for the two stages. For example `capture` with `exists` on `~/ws/docs/a.md` gets a
// grant, because the command is allowed to that window, and fails only at the path, while
// `read_dir` from `capture` fails before any path is looked at.
TEST_F(AclTest, windows_commands_paths_and_urls) {
  struct Case {
    const char* window;
    const char* service;
    const char* command;
    std::string target;  // a path under `home` ("~/..."), an absolute path, or a URL
    Expect expect;
    // `Keep` leaves a link in the last component unresolved, as fits commands that act on the
    // entry itself. Removing `~/ws/escape` is therefore allowed, since the link lies in the
    // workspace, while reading `~/ws/escape/secret` resolves to the outside folder and is refused.
    LastLink last = LastLink::Follow;
  };
  const std::string out = outside;
  const std::vector<Case> cases = {
      // capture: writing commands only, never into .tavlin; no reading or listing, and testing
      // only whether a workspace's settings file is there.
      {"capture", "fs", "read_text_file", "~/ws/docs/a.md", Expect::RefusedByAcl},
      {"capture", "fs", "read_file", "~/ws/docs/a.md", Expect::RefusedByAcl},
      {"capture", "fs", "read_dir", "~/ws", Expect::RefusedByAcl},
      {"capture", "fs", "exists", "~/ws/docs/a.md", Expect::RefusedPath},
      {"capture", "fs", "exists", "~/ws/.tavlin/settings.json", Expect::Allowed},
      {"capture", "fs", "exists", "~/ws/.tavlin/other.json", Expect::RefusedPath},
      {"capture", "fs", "remove", "~/ws/docs/a.md", Expect::RefusedByAcl},
      {"capture", "fs", "write_text_file", "~/ws/bits/new.md", Expect::Allowed},
      {"capture", "fs", "mkdir", "~/ws/bits", Expect::Allowed},
      {"capture", "fs", "rename", "~/ws/bits/new.md", Expect::Allowed, LastLink::Keep},
      {"capture", "fs", "write_text_file", "~/ws/.tavlin/settings.json", Expect::RefusedPath},
      {"capture", "fs", "write_atomic", "~/ws/bits/new.md", Expect::Allowed},
      {"capture", "fs", "write_atomic", "~/ws/.tavlin/settings.json", Expect::RefusedPath},
      {"capture", "fs", "mkdir", "~/ws2/.tavlin", Expect::RefusedPath},
      {"capture", "fs", "write_file", "~/ws/docs/a.md", Expect::RefusedByAcl},
      // main: the home folder, .tavlin folders by name, nothing else with a leading dot.
      {"main", "fs", "read_text_file", "~/ws/docs/a.md", Expect::Allowed},
      {"main", "fs", "read_text_file", "~/ws/.tavlin/settings.json", Expect::Allowed},
      {"main", "fs", "read_text_file", "~/.tavlin/settings.json", Expect::Allowed},
      {"main", "fs", "read_text_file", "~/ws/.tavlin", Expect::RefusedPath},
      {"main", "fs", "read_dir", "~/ws/.tavlin", Expect::Allowed},
      {"main", "fs", "mkdir", "~/ws2/.tavlin", Expect::Allowed},
      {"main", "fs", "exists", "~/ws/.tavlin", Expect::Allowed},
      {"main", "fs", "remove", "~/ws/.tavlin", Expect::Allowed, LastLink::Keep},
      {"main", "fs", "rename", "~/ws/.tavlin", Expect::RefusedPath, LastLink::Keep},
      {"main", "fs", "rename", "~/ws/.tavlin/settings.json", Expect::Allowed, LastLink::Keep},
      {"main", "fs", "write_file", "~/ws/sources/p.pdf", Expect::Allowed},
      {"main", "fs", "copy_file", "~/ws/sources/p.pdf", Expect::Allowed},
      {"main", "fs", "copy_file", "~/ws/.git/p.pdf", Expect::RefusedPath},
      {"capture", "fs", "copy_file", "~/ws/bits/p.pdf", Expect::RefusedByAcl},
      {"main", "fs", "write_atomic", "~/ws/.tavlin/settings.json", Expect::Allowed},
      {"main", "fs", "write_atomic", "~/ws/.tavlin", Expect::RefusedPath},
      {"main", "fs", "write_atomic", "~/ws/.git/config", Expect::RefusedPath},
      {"main", "fs", "read_text_file", "~/ws/.tavlin/.hidden", Expect::RefusedPath},
      {"main", "fs", "read_text_file", "~/ws/.git/config", Expect::RefusedPath},
      {"main", "fs", "read_dir", "~/ws/.git", Expect::RefusedPath},
      {"main", "fs", "read_text_file", "~/.bashrc", Expect::RefusedPath},
      {"main", "fs", "read_text_file", "~/ws/not/yet/there.md", Expect::Allowed},
      // The bulk read takes read_text_file's scopes.
      {"main", "fs", "read_text_files", "~/ws/docs/a.md", Expect::Allowed},
      {"main", "fs", "read_text_files", "~/ws/.tavlin/settings.json", Expect::Allowed},
      {"main", "fs", "read_text_files", "~/ws/.git/config", Expect::RefusedPath},
      {"main", "fs", "read_text_files", "~/ws/escape/secret", Expect::RefusedPath},
      {"capture", "fs", "read_text_files", "~/ws/docs/a.md", Expect::RefusedByAcl},
      // Outside the home folder, also through links and "..".
      {"main", "fs", "read_text_file", out + "/secret", Expect::RefusedPath},
      {"main", "fs", "read_text_file", "/etc/passwd", Expect::RefusedPath},
      {"main", "fs", "read_text_file", "~/ws/escape/secret", Expect::RefusedPath},
      {"main", "fs", "write_text_file", "~/ws/escape/new.txt", Expect::RefusedPath},
      {"main", "fs", "write_text_file", "~/ws/dangling", Expect::RefusedPath},
      {"main", "fs", "write_atomic", "~/ws/escape/new.txt", Expect::RefusedPath},
      {"main", "fs", "read_text_file", "~/ws/docs/../../../outside/secret", Expect::RefusedPath},
      // ".." after a link is taken from where the link leads, as the system does.
      {"main", "fs", "read_text_file", "~/ws/escape/../home/ws/docs/a.md", Expect::Allowed},
      {"main", "fs", "read_text_file", "~/ws/inside-link", Expect::Allowed},
      {"main", "fs", "remove", "~/ws/escape", Expect::Allowed, LastLink::Keep},
      // Window service: pages may not close, show, focus, move or resize windows.
      {"main", "window", "close", "", Expect::RefusedByAcl},
      {"main", "window", "destroy", "", Expect::RefusedByAcl},
      {"main", "window", "hide", "", Expect::RefusedByAcl},
      {"capture", "window", "hide", "", Expect::Allowed},
      {"capture", "window", "show", "", Expect::RefusedByAcl},
      {"main", "window", "set_focus", "", Expect::RefusedByAcl},
      {"main", "window", "set_position", "", Expect::RefusedByAcl},
      {"capture", "window", "set_size", "", Expect::RefusedByAcl},
      {"capture", "window", "is_visible", "", Expect::Allowed},
      // Services of main only, and ones nobody gets.
      {"main", "global-shortcut", "register", "", Expect::RefusedByAcl},
      {"capture", "global-shortcut", "unregister", "", Expect::RefusedByAcl},
      {"main", "updater", "check", "", Expect::Allowed},
      {"capture", "updater", "check", "", Expect::RefusedByAcl},
      {"main", "process", "restart", "", Expect::Allowed},
      {"main", "process", "exit", "", Expect::RefusedByAcl},
      {"capture", "clipboard-manager", "read_text", "", Expect::RefusedByAcl},
      {"main", "clipboard-manager", "write_text", "", Expect::Allowed},
      {"capture", "dialog", "open", "", Expect::RefusedByAcl},
      {"main", "deep-link", "get_current", "", Expect::Allowed},
      {"main", "deep-link", "register", "", Expect::RefusedByAcl},
      {"capture", "window-state", "save_window_state", "", Expect::RefusedByAcl},
      {"capture", "event", "emit_to", "", Expect::Allowed},
      {"capture", "log", "log", "", Expect::Allowed},
      {"main", "opener", "reveal_item_in_dir", "/etc", Expect::Allowed},
      {"main", "opener", "open_path", "", Expect::RefusedByAcl},
      // The opener's address scope.
      {"main", "opener", "open_url", "https://example.org/a?b", Expect::Allowed},
      {"main", "opener", "open_url", "http://example.org", Expect::Allowed},
      {"main", "opener", "open_url", "mailto:help@example.org?subject=x", Expect::Allowed},
      {"main", "opener", "open_url", "tel:+15551234", Expect::Allowed},
      {"main", "opener", "open_url", "file:///etc/passwd", Expect::RefusedUrl},
      {"main", "opener", "open_url", "tavlin://oauth-callback", Expect::RefusedUrl},
      {"main", "opener", "open_url", "javascript:alert(1)", Expect::RefusedUrl},
      {"main", "opener", "open_url", "HTTPS://example.org", Expect::RefusedUrl},
      {"capture", "opener", "open_url", "https://example.org", Expect::RefusedByAcl},
      // Only exact window labels.
      {"main2", "fs", "read_text_file", "~/ws/docs/a.md", Expect::RefusedByAcl},
      {"", "path", "join", "", Expect::RefusedByAcl},
  };
  auto auth = authority();
  for (const auto& c : cases) {
    // Only a leading `~/` is expanded. `substr(1)` drops the tilde and keeps the slash, so `~/ws`
    // becomes the home followed by `/ws`; addresses and absolute paths pass unchanged.
    std::string target = c.target.rfind("~/", 0) == 0 ? home + c.target.substr(1) : c.target;
    SCOPED_TRACE(std::string(c.window) + " " + c.service + "|" + c.command + " " + target);
    auto grant = auth.check(c.service, c.command, c.window, kLocalOrigin);
    // A refusal at this stage carries no grant, so the case has to end here: the code below
    // dereferences `grant`. The error names the command key but neither the window nor the target.
    if (c.expect == Expect::RefusedByAcl) {
      ASSERT_FALSE(grant);
      EXPECT_EQ(grant.error(), "Command plugin:" + std::string(c.service) + "|" + c.command + " not allowed by ACL");
      continue;
    }
    ASSERT_TRUE(grant) << grant.error();
    // Only file-system targets are held against a path scope. That is why `reveal_item_in_dir` on
    // `/etc` counts as allowed: for that command the table asks for the grant alone.
    if (std::string(c.service) == "fs") {
      auto path = auth.allow_path(*grant, target, c.last);
      if (c.expect == Expect::RefusedPath) {
        ASSERT_FALSE(path) << *path;
        // The error quotes the path as the caller wrote it, not the resolved one, so a refused
        // link does not tell the page where it leads.
        EXPECT_EQ(path.error(), "forbidden path: " + target);
      } else {
        ASSERT_TRUE(path) << path.error();
      }
    } else if (std::string(c.command) == "open_url") {
      EXPECT_EQ(auth.allow_url(c.service, target), c.expect == Expect::Allowed);
    }
  }
}

// Uses a command that `main` does have, so the origin is the only thing that can cause the
// refusal.
TEST_F(AclTest, pages_of_other_origins_get_nothing) {
  auto auth = authority();
  // The positive control: without it, an authority that refused everything would pass the loop
  // below.
  EXPECT_TRUE(auth.check("path", "join", "main", kLocalOrigin));
  // Covers a web page, a local development address, an empty origin and a host that only begins
  // with `localhost`. They get the same text as an ungranted command, so a page cannot tell the
  // two refusals apart.
  for (const char* origin : {"https://example.org", "http://127.0.0.1:1420", "", "tavlin-app://localhost.evil"}) {
    auto grant = auth.check("path", "join", "main", origin);
    ASSERT_FALSE(grant) << origin;
    EXPECT_EQ(grant.error(), "Command plugin:path|join not allowed by ACL");
  }
}

TEST(AclTable, grants_per_window_add_up) {
  const auto& sets = manifest::permission_sets();
  std::set<std::string> main_keys, capture_keys;
  // An entry that is not for `main` is counted as `capture`'s, so a grant for a third window would
  // show up in the wrong set and upset the counts below. Sets are used because one key may have
  // several entries for the same window.
  for (const auto& [key, entries] : sets.allowed)
    for (const auto& e : entries) (e.window == "main" ? main_keys : capture_keys).insert(key);
  // The shell's own additions to the file-system service: `copy_file`, `real_path` and
  // `read_text_files` (main only) and `write_atomic` (both windows).
  EXPECT_EQ(sets.allowed.size(), 127u);
  // The totals fit together: if each of the 127 keys has an entry, the windows share 126 + 100 -
  // 127 = 99 of them, which leaves 27 to `main` alone and one to `capture` alone. The command
  // table above has one of that last kind, `window|hide`. Granting or removing a command means
  // changing these numbers along with the manifest.
  EXPECT_EQ(main_keys.size(), 126u);
  EXPECT_EQ(capture_keys.size(), 100u);
  EXPECT_EQ(sets.scopes.size(), 15u);
  // With no denied entries, a refusal by `check` in these tests comes from a grant that is absent,
  // not from a rule that overrides one.
  EXPECT_TRUE(sets.denied.empty());
}

TEST(PathGlob, double_star_and_leading_dots) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  } cases[] = {
      {"$HOME/**", "/h/u/a", true},
      {"$HOME/**", "/h/u/a/b/c.md", true},
      {"$HOME/**", "/h/u", false},  // a trailing "**" takes at least one component
      {"$HOME/**", "/h/u/.x", false},
      {"$HOME/**", "/h/u/a/.x/b", false},
      {"$HOME/**", "/h/other/a", false},
      {"$HOME/**", "/h/uu/a", false},
      {"$HOME/**/.tavlin", "/h/u/.tavlin", true},
      {"$HOME/**/.tavlin", "/h/u/a/b/.tavlin", true},
      {"$HOME/**/.tavlin", "/h/u/.git/.tavlin", false},
      {"$HOME/**/.tavlin/**", "/h/u/ws/.tavlin/settings.json", true},
      {"$HOME/**/.tavlin/**", "/h/u/ws/.tavlin", false},
      {"$HOME/**/.tavlin/**", "/h/u/ws/.tavlin/.x", false},
      {"$HOME/**/.tavlin/**", "/h/u/ws/.tavlinx/a", false},
      {"/tmp/*.md", "/tmp/a.md", true},
      {"/tmp/*.md", "/tmp/.a.md", false},
      {"/tmp/?.md", "/tmp/ab.md", false},
  };
  for (const auto& c : cases) EXPECT_EQ(match_path_glob(c.pattern, c.path, "/h/u"), c.match) << c.pattern << " " << c.path;
}

// On Linux the program's own data and cache folders are dot-folders of the home (or wherever
// the XDG variables put them): `main` reaches those two by name and no other dot-folder.
TEST_F(AclTest, main_reaches_the_programs_own_folders_and_no_other_dot_folder) {
  const std::string data = home + "/.local/share/com.prask.tavlin";
  const std::string cache = home + "/.cache/com.prask.tavlin";
  // The key file really exists, so the cases that refuse it cannot be passing merely because
  // nothing is there.
  sfs::create_directories(root / "home/.ssh");
  write(root / "home/.ssh/id_ed25519");
  struct Case {
    const char* window;
    const char* command;
    std::string target;
    bool allowed;
    LastLink last = LastLink::Follow;
  };
  // The data folder itself may be created but not removed, while files below it may be. Names are
  // compared whole, so `.evil` appended to the folder's name is a different folder, and `..` is
  // resolved before matching, so a path that starts in the data folder and climbs to `.ssh` is
  // refused.
  const std::vector<Case> cases = {
      {"main", "exists", data + "/device.json", true},
      {"main", "read_text_file", data + "/device.json", true},
      {"main", "write_atomic", data + "/device.json", true},
      {"main", "mkdir", data, true},
      {"main", "exists", cache, true},
      {"main", "read_file", cache + "/connectors/zotero-K.pdf", true},
      {"main", "copy_file", cache + "/connectors/zotero-K.pdf", true},
      {"main", "remove", cache + "/connectors/zotero-K.pdf", true, LastLink::Keep},
      {"main", "remove", data, false, LastLink::Keep},
      {"main", "read_text_file", data + "/.hidden", false},
      {"main", "read_text_file", data + ".evil/x", false},
      {"main", "read_text_file", home + "/.local/share/other-app/x", false},
      {"main", "read_dir", home + "/.local/share", false},
      {"main", "read_text_file", home + "/.cache/x", false},
      {"main", "read_text_file", home + "/.ssh/id_ed25519", false},
      {"main", "read_dir", home + "/.ssh", false},
      {"main", "read_text_file", home + "/.local/share/com.prask.tavlin/../../../.ssh/id_ed25519", false},
      {"capture", "write_text_file", data + "/device.json", false},
      {"capture", "mkdir", cache + "/connectors", false},
  };
  const std::string xdg_data = (root / "xdg-data/com.prask.tavlin").string();
  sfs::create_directories(root / "linked");
  // Makes the cache path of the third layout pass through a link:
  // `home/cache-link/com.prask.tavlin` resolves to `linked/com.prask.tavlin` beside the home. That
  // last folder is never created, so the resolver must also cope with a missing tail.
  sfs::create_directory_symlink(root / "linked", root / "home/cache-link");
  struct Layout {
    std::string data, cache;
  };
  // The Linux defaults under the home; a data folder outside the home; a cache folder behind a link.
  for (const Layout& layout : {Layout{data, cache}, Layout{xdg_data, cache}, Layout{data, home + "/cache-link/com.prask.tavlin"}}) {
    // The third argument supplies the data and cache folders, so a new authority is built for each
    // layout. The lambda copies `layout`, which keeps the strings valid however long the authority
    // holds it.
    Authority auth(manifest::permission_sets(), [h = home] { return std::optional<std::string>(h); },
                   [layout] { return Authority::AppFolders{layout.data, layout.cache}; });
    // Folds both stages into one bool. The `&&` matters: without a grant there is nothing to
    // dereference, so `allow_path` runs only after `check` has succeeded.
    auto check = [&](const char* window, const char* command, const std::string& target, LastLink last) {
      auto grant = auth.check("fs", command, window, kLocalOrigin);
      return grant && auth.allow_path(*grant, target, last).ok();
    };
    // The table is written for the default folders only. The other layouts move one of them, which
    // would turn some of its expectations round, so they get their own checks.
    if (layout.data == data && layout.cache == cache) {
      for (const auto& c : cases) EXPECT_EQ(check(c.window, c.command, c.target, c.last), c.allowed) << c.window << " " << c.command << " " << c.target;
    } else if (layout.data == xdg_data) {
      EXPECT_TRUE(check("main", "write_atomic", xdg_data + "/device.json", LastLink::Follow));
      // Once the data folder lies elsewhere, the default place is just another dot-folder of the
      // home and is no longer reachable.
      EXPECT_FALSE(check("main", "write_atomic", data + "/device.json", LastLink::Follow));
      EXPECT_FALSE(check("main", "read_text_file", (root / "xdg-data/other").string(), LastLink::Follow));
    } else {
      // Both spellings must work, the resolved one here and the one through the link below. The
      // requested path is resolved before matching, so the configured folder has to be resolved
      // too, or neither would match.
      EXPECT_TRUE(check("main", "read_file", (root / "linked/com.prask.tavlin/connectors/a.pdf").string(), LastLink::Follow));
      EXPECT_TRUE(check("main", "read_file", layout.cache + "/connectors/a.pdf", LastLink::Follow));
      // The link opens only the program's folder behind it, not its parent.
      EXPECT_FALSE(check("main", "read_file", (root / "linked/other.pdf").string(), LastLink::Follow));
    }
  }
}

TEST(PathGlob, folder_variables) {
  const std::vector<PatternFolder> folders = {{"$HOME", "/h/u"}, {"$APPDATA", "/h/u/.local/share/app"}, {"$APPCACHE", std::nullopt}};
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  } cases[] = {
      {"$APPDATA", "/h/u/.local/share/app", true},
      {"$APPDATA/**", "/h/u/.local/share/app/a/b", true},
      {"$APPDATA/**", "/h/u/.local/share/app", false},
      {"$APPDATA/**", "/h/u/.local/share/app/.x", false},
      {"$APPDATA/**", "/h/u/.local/share/apps/a", false},
      {"$APPDATAX/**", "/h/u/.local/share/app/a", false},
      {"$APPCACHE/**", "/h/u/.cache/app/a", false},  // no folder: nothing
      {"$HOME/**", "/h/u/.local/share/app/a", false},
  };
  // `$APPDATAX` shows that a variable must fill its whole component: replacing the prefix
  // `$APPDATA` would leave a stray X. The last case shows that the home pattern does not reach the
  // data folder, because `.local` has a leading dot; that folder needs its own pattern.
  for (const auto& c : cases) EXPECT_EQ(match_path_glob(c.pattern, c.path, folders), c.match) << c.pattern << " " << c.path;
}

TEST_F(AclTest, canonical_paths_resolve_links_and_missing_tails) {
  // The system's temporary folder may itself lie behind a link, so the expected paths are built
  // from the resolved home and not from `home`.
  auto resolved_home = sfs::canonical(home).string();
  struct Case {
    std::string in;
    std::string out;
    LastLink last = LastLink::Follow;
  } cases[] = {
      {home + "/ws/escape/secret", sfs::canonical(outside).string() + "/secret"},
      {home + "/ws/escape", resolved_home + "/ws/escape", LastLink::Keep},
      {home + "/ws/dangling", sfs::canonical(outside).string() + "/not-yet"},
      {home + "/ws/new/../docs/./a.md", resolved_home + "/ws/docs/a.md"},
      {home + "/ws//docs/", resolved_home + "/ws/docs"},
      {home + "/ws/inside-link", resolved_home + "/ws/docs/a.md"},
  };
  // Traced for `ws/new/../docs/./a.md`: `new` does not exist and is kept as text, `..` takes it
  // away again, `.` is dropped, and `docs/a.md` remains. `ws/dangling` follows its link although
  // the target is missing, so the result names the place where a write would land.
  for (const auto& c : cases) {
    auto got = canonical_path(c.in, c.last);
    ASSERT_TRUE(got) << c.in << ": " << got.error();
    EXPECT_EQ(*got, c.out) << c.in;
  }
  // Two links that point at each other. Resolution has to end in an error here instead of
  // following them for ever.
  sfs::create_symlink(root / "home/loop-b", root / "home/loop-a");
  sfs::create_symlink(root / "home/loop-a", root / "home/loop-b");
  EXPECT_FALSE(canonical_path(home + "/loop-a/x"));
}

}  // namespace
}  // namespace tavlin::shell::plugins
