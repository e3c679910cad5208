/*
 * Finds the skills folder and reads each skill's two text files into a result that can be turned
 * into JSON. The environment supplies an override and a default path; choose_dir picks one, and
 * list_installed_skills checks it, creates it if it is a missing default, and walks its entries. A
 * failure of the whole folder ends the call with an error, while a failure inside one skill is
 * recorded and the walk goes on. The registered command joins these steps and reads the
 * environment again on each call.
 */
#include "skills/skills.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "lib/fs.h"
#include "lib/text.h"
#include "shell/paths.h"
#include "shell/plugins/os_error.h"

namespace tavlin::skills {
namespace {

namespace stdfs = std::filesystem;
using shell::plugins::os_error_text;

// Follows symbolic links, as a metadata read of the folder does. The error is errno.
struct Metadata {
  // False for whatever reason stat failed, so a path behind a folder that may not be searched
  // counts the same as a missing one.
  bool readable = false;
  bool directory = false;
  int error = 0;
};

Metadata metadata_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {false, false, errno};
  return {true, S_ISDIR(st.st_mode), 0};
}

// Refuses invalid UTF-8 instead of repairing it, so the texts that reach the JSON are exactly the
// file's bytes.
Result<std::string> read_text(const std::string& path) {
  auto bytes = fs::read_file(path);
  if (!bytes) return bytes;
  if (!text::is_valid_utf8(*bytes)) return Err("stream did not contain valid UTF-8");
  return bytes;
}

struct ChosenDir {
  std::string path;
  // Decides what happens to a missing folder later: a default one is created, an override is an
  // error.
  bool from_override = false;
};

// An override that is blank after trimming counts as none; "  /srv/skills\t" becomes
// "/srv/skills". An override must already be a directory, and a bad one is an error, not a reason
// to use the default. The default is returned unchecked because list_installed_skills checks it
// and may have to create it.
Result<ChosenDir> choose_dir(const SkillsDirSource& source) {
  if (source.override_value) {
    std::string trimmed(text::trim(*source.override_value));
    if (!trimmed.empty()) {
      auto meta = metadata_of(trimmed);
      if (!meta.readable)
        return Err(std::string(kSkillsDirVariable) + " points at " + trimmed +
                   ", but that directory does not exist. Create it, update it, or remove the override.");
      if (!meta.directory)
        return Err(std::string(kSkillsDirVariable) + " points at " + trimmed +
                   ", but it is not a directory. Update or remove the override.");
      return ChosenDir{trimmed, true};
    }
  }
  if (!source.default_dir) return Err("app_local_data_dir() failed: unknown path");
  return ChosenDir{*source.default_dir, false};
}

}  // namespace

Json to_json(const ListInstalledSkillsResult& result) {
  Json folders = Json::array();
  for (const auto& f : result.folders) {
    Json j = Json::object();
    j["folderId"] = f.folder_id;
    j["manifestJson"] = f.manifest_json;
    j["skillMd"] = f.skill_md;
    j["sourcePath"] = f.source_path;
    folders.push_back(std::move(j));
  }
  Json errors = Json::array();
  for (const auto& e : result.errors) {
    Json j = Json::object();
    j["folderId"] = e.folder_id;
    j["sourcePath"] = e.source_path;
    j["reason"] = e.reason;
    errors.push_back(std::move(j));
  }
  Json out = Json::object();
  out["root"] = result.root;
  out["folders"] = std::move(folders);
  out["errors"] = std::move(errors);
  return out;
}

SkillsDirSource skills_dir_source_from_environment() {
  SkillsDirSource source;
  if (const char* v = std::getenv(kSkillsDirVariable); v && text::is_valid_utf8(v)) source.override_value = v;
  if (auto data = paths::app_data_dir()) source.default_dir = paths::join(*data, "skills");
  return source;
}

Result<ListInstalledSkillsResult> list_installed_skills(const SkillsDirSource& source) {
  auto chosen = TRY(choose_dir(source));
  const std::string& dir = chosen.path;
  ListInstalledSkillsResult result;
  // The cleaned text is for messages and JSON only. File calls keep using `dir`, since a path
  // changed by cleaning could name another folder.
  result.root = text::sanitize_utf8(dir);

  auto meta = metadata_of(dir);
  if (!meta.readable) {
    // choose_dir has already seen an override exist, so this branch is reached for one only if the
    // folder went away in between. Even then it is not created.
    if (chosen.from_override)
      return Err("skills dir " + result.root + " does not exist. Create it or update " + kSkillsDirVariable + ".");
    std::error_code ec;
    stdfs::create_directories(dir, ec);
    if (ec) return Err("failed to create skills dir " + result.root + ": " + os_error_text(ec.value()));
    // A folder just created holds no skills, so the empty result is the full answer.
    return result;
  }
  if (!meta.directory) return Err(result.root + " exists but is not a directory. Delete or rename it and rescan.");

  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  if (ec) return Err("failed to read skills dir " + result.root + ": " + os_error_text(ec.value()));
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;  // the listing cannot go on past an entry it failed to read
    const auto& entry = *it;
    std::string path = entry.path().string();
    std::string name = entry.path().filename().string();
    // The name is reported unchanged as the folder id, so it must be valid UTF-8. Entries dropped
    // here and on the next line leave no trace in `errors`.
    if (!text::is_valid_utf8(name) || name.empty() || name[0] == '.') continue;
    // Asks about the link's target, so a link to a folder is listed, while plain files and
    // dangling links are passed over.
    if (!metadata_of(path).directory) continue;
    std::string source_path = text::sanitize_utf8(path);

    auto manifest = read_text(paths::join(path, kManifestFile));
    if (!manifest) {
      result.errors.push_back({name, source_path, std::string("missing ") + kManifestFile + ": " + manifest.error()});
      // Moving on at the first failure gives a folder at most one error entry. The word "missing"
      // covers every read_text failure, invalid UTF-8 included; the text after the colon tells
      // them apart.
      continue;
    }
    auto procedure = read_text(paths::join(path, kProcedureFile));
    if (!procedure) {
      result.errors.push_back({name, source_path, std::string("missing ") + kProcedureFile + ": " + procedure.error()});
      continue;
    }
    result.folders.push_back({name, std::move(*manifest), std::move(*procedure), source_path});
  }
  // Byte order: upper case before lower case.
  std::stable_sort(result.folders.begin(), result.folders.end(),
                   [](const SkillFolder& a, const SkillFolder& b) { return a.folder_id < b.folder_id; });
  // `errors` is not sorted and keeps the order in which the directory was read, which the system
  // does not specify.
  return result;
}

void register_commands(CommandTable& commands) {
  commands.add("list_installed_skills", Run::Async, [](CommandContext&) -> Result<Json> {
    auto listed = TRY(list_installed_skills(skills_dir_source_from_environment()));
    return to_json(listed);
  });
}

}  // namespace tavlin::skills
