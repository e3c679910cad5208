// The installed skills folder: one folder per skill, each holding `tavlin.skill.json` and
// `SKILL.md`. The listing hands the raw texts to the front-end, which parses and validates
// them; nothing here interprets a skill or changes a file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/dispatch.h"
#include "lib/json.h"
#include "lib/result.h"

namespace tavlin::skills {

inline constexpr const char* kSkillsDirVariable = "TAVLIN_SKILLS_DIR";
inline constexpr const char* kManifestFile = "tavlin.skill.json";
inline constexpr const char* kProcedureFile = "SKILL.md";

struct SkillFolder {
  std::string folder_id;
  std::string manifest_json;
  std::string skill_md;
  std::string source_path;
};

struct SkillFolderError {
  std::string folder_id;
  std::string source_path;
  std::string reason;
};

struct ListInstalledSkillsResult {
  std::string root;
  std::vector<SkillFolder> folders;
  std::vector<SkillFolderError> errors;
};

// Keys in the order the front-end reads them, camelCase.
Json to_json(const ListInstalledSkillsResult& result);

// Where the folder comes from: the override variable's raw value (none when unset or not
// valid UTF-8) and the default folder (none when the data folder cannot be determined).
struct SkillsDirSource {
  std::optional<std::string> override_value;
  std::optional<std::string> default_dir;
};

// The process's environment and the application's data folder.
SkillsDirSource skills_dir_source_from_environment();

// Any thread. Chooses and checks the folder (creating the default one when missing), then
// reads every skill folder in it. Whole-folder failures are the error; a single unreadable
// skill becomes an entry of `errors`.
Result<ListInstalledSkillsResult> list_installed_skills(const SkillsDirSource& source);

void register_commands(CommandTable& commands);

}  // namespace tavlin::skills
