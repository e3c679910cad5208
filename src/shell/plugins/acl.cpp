/*
 * Decides whether a window may run a plug-in command, and on which path or address.
 * Authority::check turns service, command, window and origin into a Grant that points at the
 * scopes of the entries that apply; allow_path then resolves the links in a requested path and
 * matches the result against those scopes. allow_url needs no Grant and reads the scopes kept per
 * service. In all three a matching deny beats a matching allow, and no match at all is a refusal.
 * A Grant's pointers lead into the permission sets, so it must not be used after those are gone.
 */
#include "shell/plugins/acl.h"

#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/paths.h"
#include "shell/plugins/os_error.h"

namespace tavlin::shell::plugins {
namespace {

// Links followed while resolving one path before it counts as a loop (as the kernel does).
constexpr int kMaxLinkHops = 40;

// Empty parts vanish, so "/a//b/" gives {a, b}; "." and ".." stay in for canonical_path to
// resolve.
std::vector<std::string> split_components(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    if (i > start) parts.emplace_back(path.substr(start, i - start));
  }
  return parts;
}

std::string join_components(const std::vector<std::string>& parts) {
  if (parts.empty()) return "/";
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out;
}

std::optional<std::string> working_folder() {
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return std::nullopt;
  return std::string(buf);
}

// Matches one component against a pattern component with `*` and `?`.
bool match_component(std::string_view pattern, std::string_view text) {
  // A leading dot must be written out in the pattern: "*" does not match ".ssh", ".*" does.
  if (!text.empty() && text[0] == '.' && (pattern.empty() || pattern[0] != '.')) return false;
  // On a mismatch the latest `*` takes one more character and matching resumes just after it;
  // `mark` is where its share ends. For "*.txt" on "a.b.txt" the first dot fails at "b", so the
  // star grows until it holds "a.b".
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Text is used up here, so a pattern character left over after trailing stars means no match.
  return p == pattern.size();
}

// Matches whole components from pat[pi] and path[ti] on, both of which must end together. `**`
// tries ever longer runs by recursion: {a, **, c} matches a/c with a run of none and a/b/c with a
// run of one.
bool match_parts(const std::vector<std::string>& pat, std::size_t pi, const std::vector<std::string>& path,
                 std::size_t ti) {
  if (pi == pat.size()) return ti == path.size();
  if (pat[pi] == "**") {
    bool last = pi + 1 == pat.size();
    // `**` takes no component that begins with a dot; at the end it takes at least one.
    for (std::size_t n = last ? 1 : 0; ti + n <= path.size(); ++n) {
      // Stops instead of skipping, since each longer run would contain the same dotted component.
      if (n > 0 && !path[ti + n - 1].empty() && path[ti + n - 1][0] == '.') break;
      if (match_parts(pat, pi + 1, path, ti + n)) return true;
    }
    return false;
  }
  if (ti == path.size()) return false;
  return match_component(pat[pi], path[ti]) && match_parts(pat, pi + 1, path, ti + 1);
}

}  // namespace

std::string refusal_text(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }

// Walks the path one component at a time because, unlike realpath, it must accept a path whose end
// does not exist yet, such as a file about to be created.
Result<std::string> canonical_path(std::string_view input, LastLink last) {
  if (input.empty()) return Err(std::string("empty path"));
  // System calls stop at a NUL, so the path checked and the path used could differ.
  if (input.find('\0') != std::string_view::npos) return Err(std::string("path contains a NUL character"));
  std::string absolute(input);
  if (absolute[0] != '/') {
    auto cwd = working_folder();
    if (!cwd) return Err("cannot resolve " + absolute + ": " + os_error_text(errno));
    absolute = *cwd + "/" + absolute;
  }
  std::vector<std::string> pending = split_components(absolute);
  // Components still to resolve, consumed from the front.
  std::vector<std::string> resolved;  // canonical prefix, no links in it
  // With Keep the last component is set aside and appended unresolved, so the result names the
  // link itself and not its target. "." and ".." name no link and go through the loop.
  bool keep_last = last == LastLink::Keep && !pending.empty() && pending.back() != "." && pending.back() != "..";
  std::string kept;
  if (keep_last) {
    kept = pending.back();
    pending.pop_back();
  }
  int hops = 0;
  bool missing = false;  // once a component does not exist, the rest is taken as written
  std::size_t i = 0;
  while (i < pending.size()) {
    std::string part = pending[i++];
    if (part == ".") continue;
    if (part == "..") {
      // Works on the resolved prefix, as the kernel does: with /a/link leading to /b/c,
      // "/a/link/../x" is /b/x, not /a/x. At the root it stays at the root.
      if (!resolved.empty()) resolved.pop_back();
      continue;
    }
    if (missing) {
      resolved.push_back(part);
      continue;
    }
    std::vector<std::string> candidate_parts = resolved;
    candidate_parts.push_back(part);
    std::string candidate = join_components(candidate_parts);
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) != 0) {
      if (errno == ENOENT) {
        missing = true;
        resolved.push_back(part);
        continue;
      }
      return Err("cannot resolve " + candidate + ": " + os_error_text(errno));
    }
    if (S_ISLNK(st.st_mode)) {
      // Counts links over the whole path, so two links naming each other end in ELOOP instead of
      // looping for ever.
      if (++hops > kMaxLinkHops) return Err("cannot resolve " + std::string(input) + ": " + os_error_text(ELOOP));
      char buf[PATH_MAX];
      ssize_t n = ::readlink(candidate.c_str(), buf, sizeof buf - 1);
      if (n < 0) return Err("cannot resolve " + candidate + ": " + os_error_text(errno));
      std::string target(buf, static_cast<std::size_t>(n));
      std::vector<std::string> rest = split_components(target);
      // The link's own name was not added to `resolved`, so a relative target continues from the
      // link's folder. With /a/link holding "../b", "/a/link/f" becomes {.., b, f} after /a,
      // giving /b/f.
      if (!target.empty() && target[0] == '/') resolved.clear();
      rest.insert(rest.end(), pending.begin() + static_cast<std::ptrdiff_t>(i), pending.end());
      pending = std::move(rest);
      i = 0;
      continue;
    }
    if (!S_ISDIR(st.st_mode) && i < pending.size()) {
      // A file in the middle of a path: the operation will fail with ENOTDIR; keep it as written.
      missing = true;
    }
    resolved.push_back(part);
  }
  if (keep_last) resolved.push_back(kept);
  return join_components(resolved);
}

bool match_path_glob(std::string_view pattern, std::string_view path, const std::vector<PatternFolder>& folders) {
  std::vector<std::string> target = split_components(path);
  std::size_t start = 0;
  if (!pattern.empty() && pattern[0] == '$') {
    const PatternFolder* folder = nullptr;
    for (const auto& f : folders) {
      const auto& v = f.variable;
      // The variable must end at a slash or at the pattern's end, so "$HOMES/x" does not count as
      // $HOME.
      if (pattern.substr(0, v.size()) == v && (pattern.size() == v.size() || pattern[v.size()] == '/')) folder = &f;
    }
    if (!folder || !folder->path || folder->path->empty() || (*folder->path)[0] != '/') return false;
    std::vector<std::string> base_parts = split_components(*folder->path);
    if (target.size() < base_parts.size()) return false;
    for (std::size_t k = 0; k < base_parts.size(); ++k)
      if (target[k] != base_parts[k]) return false;
    start = base_parts.size();
    pattern.remove_prefix(folder->variable.size());
  } else if (pattern.empty() || pattern[0] != '/') {
    return false;
  }
  std::vector<std::string> pat = split_components(pattern);
  std::vector<std::string> rest(target.begin() + static_cast<std::ptrdiff_t>(start), target.end());
  return match_parts(pat, 0, rest, 0);
}

bool match_path_glob(std::string_view pattern, std::string_view path, std::string_view home) {
  return match_path_glob(pattern, path, {PatternFolder{"$HOME", std::string(home)}});
}

// Unlike the path globs, `*` here also crosses slashes and leading dots, and `?` is an ordinary
// character: "a*c" matches "a/b/c", "a?c" does not match "abc".
bool match_text_glob(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == text[t] && pattern[p] != '*') {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// An empty function is replaced by the real folders. Both are called on each allow_path, so a
// changed environment counts from the next call.
Authority::Authority(const manifest::PermissionSets& sets, HomeFn home, AppFoldersFn app_folders)
    : sets_(sets), home_(std::move(home)), app_folders_(std::move(app_folders)) {
  if (!home_) home_ = [] { return paths::home(); };
  if (!app_folders_) app_folders_ = [] { return AppFolders{paths::app_data_dir(), paths::app_cache_dir()}; };
}

Result<Authority::Grant> Authority::check(std::string_view service, std::string_view command, std::string_view window,
                                          std::string_view origin) const {
  std::string key = manifest::command_key(std::string(service), std::string(command));
  auto applies = [&](const manifest::GrantEntry& e) {
    // An entry for local pages does not apply to other origins, nor the reverse.
    if (e.local_origin != (origin == kLocalOrigin)) return false;
    return match_text_glob(e.window, window);
  };
  if (auto denied = sets_.denied.find(key); denied != sets_.denied.end())
    for (const auto& e : denied->second)
      if (applies(e)) return Err(refusal_text(key));
  auto allowed = sets_.allowed.find(key);
  if (allowed == sets_.allowed.end()) return Err(refusal_text(key));
  Grant grant{key, {}};
  // Kept apart from the scopes: an entry without one still permits the command, but allow_path
  // refuses every path for a Grant that has no scopes.
  bool any = false;
  for (const auto& e : allowed->second) {
    if (!applies(e)) continue;
    any = true;
    if (e.scope)
      if (auto s = sets_.scopes.find(*e.scope); s != sets_.scopes.end()) grant.scopes.push_back(&s->second);
  }
  if (!any) return Err(refusal_text(key));
  return grant;
}

// Returns the resolved path, the one the patterns were matched against, for the caller to use in
// place of its own. Each failure gives the same text, naming the path as asked.
Result<std::string> Authority::allow_path(const Grant& grant, std::string_view path, LastLink last) const {
  auto refused = [&] { return Err("forbidden path: " + std::string(path)); };
  auto home_raw = home_();
  if (!home_raw) return refused();
  // The home folder itself may be reached through a link (for example /home -> /usr/home).
  auto home = canonical_path(*home_raw);
  if (!home) return refused();
  auto canonical = canonical_path(path, last);
  if (!canonical) return refused();
  // The program's folders may lie behind links too; one that cannot be resolved matches nothing.
  auto resolved = [](const std::optional<std::string>& folder) -> std::optional<std::string> {
    if (!folder || folder->empty() || (*folder)[0] != '/') return std::nullopt;
    auto c = canonical_path(*folder);
    return c ? std::optional<std::string>(*c) : std::nullopt;
  };
  const AppFolders app = app_folders_();
  const std::vector<PatternFolder> folders = {
      {"$HOME", *home}, {"$APPDATA", resolved(app.data)}, {"$APPCACHE", resolved(app.cache)}};
  // An allow is only noted, since a later scope may still deny the path.
  bool allowed = false;
  for (const auto* scope : grant.scopes) {
    for (const auto& p : scope->deny)
      if (match_path_glob(p, *canonical, folders)) return refused();
    for (const auto& p : scope->allow)
      if (match_path_glob(p, *canonical, folders)) allowed = true;
  }
  if (!allowed) return refused();
  return *canonical;
}

bool Authority::allow_url(std::string_view service, std::string_view url) const {
  auto it = sets_.global_scopes.find(std::string(service));
  if (it == sets_.global_scopes.end()) return false;
  for (const auto& p : it->second.deny)
    if (match_text_glob(p, url)) return false;
  for (const auto& p : it->second.allow)
    if (match_text_glob(p, url)) return true;
  return false;
}

}  // namespace tavlin::shell::plugins
