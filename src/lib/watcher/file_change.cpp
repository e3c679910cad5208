/*
 * Builds the JSON form of one file change: the kind is present in each object as a lower-case
 * word, while a path key appears only when that path is set.
 */
#include "lib/watcher/file_change.h"

namespace tavlin {

const char* file_change_kind_name(FileChangeKind kind) {
  switch (kind) {
    case FileChangeKind::Modify: return "modify";
    case FileChangeKind::Create: return "create";
    case FileChangeKind::Remove: return "remove";
    case FileChangeKind::Rename: return "rename";
  }
  // Reached only by a value outside the enum.
  return "modify";
}

Json to_json(const FileChangePayload& payload) {
  Json out = Json::object();
  out["kind"] = file_change_kind_name(payload.kind);
  if (payload.relative_path) out["relative_path"] = *payload.relative_path;
  if (payload.from_path) out["from_path"] = *payload.from_path;
  if (payload.to_path) out["to_path"] = *payload.to_path;
  return out;
}

}  // namespace tavlin
