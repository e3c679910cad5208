// What the documents watcher reports: one change of a Markdown file under the workspace's
// documents folder, the payload of `tavlin://file-changed`.
#pragma once

#include <optional>
#include <string>

#include "lib/json.h"

namespace tavlin {

enum class FileChangeKind { Modify, Create, Remove, Rename };

const char* file_change_kind_name(FileChangeKind kind);  // "modify", "create", ...

// Payload of `tavlin://file-changed`. Paths are workspace-relative and "/"-separated.
struct FileChangePayload {
  FileChangeKind kind = FileChangeKind::Modify;
  std::optional<std::string> relative_path;
  std::optional<std::string> from_path;
  std::optional<std::string> to_path;
};

// Keys in the order kind, relative_path, from_path, to_path; absent ones left out.
Json to_json(const FileChangePayload& payload);

}  // namespace tavlin
