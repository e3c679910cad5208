/*
 * Registers the get, has, set and delete commands of the credential slots from one table of rows,
 * plus the sync server address. For slots that decide the backend mode, a set or delete first
 * resolves the mode state, then changes the keyring, and recomputes the mode last.
 */
#include "lib/credentials/credential_commands.h"

#include "lib/credentials/credentials.h"

namespace tavlin::credentials {
namespace {

// One row per slot. The set and remove handlers keep a copy of their row.
struct SlotCommands {
  CredentialSlot slot;
  const char* get;
  const char* has;
  const char* set;
  const char* remove;
  const char* value_key;  // the set command's argument key
  bool mode_bearing;      // a change recomputes the backend mode
};

constexpr SlotCommands kSlots[] = {
    {CredentialSlot::AnthropicApiKey, "get_api_key", "has_api_key", "set_api_key", "delete_api_key", "key", true},
    {CredentialSlot::AzureOpenaiApiKey, "get_azure_api_key", "has_azure_api_key", "set_azure_api_key",
     "delete_azure_api_key", "key", false},
    {CredentialSlot::TavlinAccessCode, "get_access_code", "has_access_code", "set_access_code", "delete_access_code",
     "code", true},
    {CredentialSlot::ZoteroApiKey, "get_zotero_api_key", "has_zotero_api_key", "set_zotero_api_key",
     "delete_zotero_api_key", "key", false},
    {CredentialSlot::ZoteroUserId, "get_zotero_user_id", "has_zotero_user_id", "set_zotero_user_id",
     "delete_zotero_user_id", "key", false},
    {CredentialSlot::UnpaywallEmail, "get_unpaywall_email", "has_unpaywall_email", "set_unpaywall_email",
     "delete_unpaywall_email", "key", false},
};

}  // namespace

// The handlers run on the runtime: a keyring call may wait for the desktop's unlock prompt, and
// the main thread never waits on the keyring.
void register_credential_commands(CommandTable& table, ResolveModeState resolve_mode_state) {
  // Shared, so the handlers of all slots use one resolver that lives as long as they do.
  auto resolve = std::make_shared<ResolveModeState>(std::move(resolve_mode_state));
  for (const SlotCommands& s : kSlots) {
    table.add(s.get, Run::Async, [slot = s.slot](CommandContext&) -> Result<Json> {
      auto value = TRY(get_api_key_for(slot));
      // A missing entry becomes null, while a stored empty text stays "".
      return value ? Json(*value) : Json(nullptr);
    });
    table.add(s.has, Run::Async, [slot = s.slot](CommandContext&) -> Result<Json> {
      return Json(TRY(has_api_key_for(slot)));
    });
    table.add(s.set, Run::Async, [s, resolve](CommandContext& ctx) -> Result<Json> {
      ModeRecompute recompute;
      // Resolved first, so a missing state fails the command before the keyring is touched. For
      // the other slots recompute stays empty and is skipped below.
      if (s.mode_bearing) recompute = TRY((*resolve)(ctx));
      std::string value = TRY(ctx.text(s.value_key));
      // A blank value or a keyring error returns here, so the mode is not recomputed.
      TRY_STATUS(set_api_key_for(s.slot, value));
      if (recompute) recompute();
      return Json(nullptr);
    });
    table.add(s.remove, Run::Async, [s, resolve](CommandContext& ctx) -> Result<Json> {
      ModeRecompute recompute;
      if (s.mode_bearing) recompute = TRY((*resolve)(ctx));
      // A missing entry counts as success, so deleting twice recomputes twice.
      TRY_STATUS(delete_api_key_for(s.slot));
      if (recompute) recompute();
      return Json(nullptr);
    });
  }
  // Reads the environment and not the keyring, so it can run on the main thread.
  table.add("get_sync_server_url", Run::Sync,
            [](CommandContext&) -> Result<Json> { return Json(resolve_sync_server_url()); });
}

}  // namespace tavlin::credentials
