/*
 * Maps each credential slot to a keyring account and reads, writes or deletes its entry there;
 * nothing is kept in memory. Values are trimmed on writing and returned as stored on reading. The
 * sync server address comes from the environment or the build instead.
 */
#include "lib/credentials/credentials.h"

#include <cstdlib>

#include "lib/text.h"
#include "shell/keyring/keyring.h"

#ifndef TAVLIN_BUILTIN_SYNC_SERVER_URL
#error "TAVLIN_BUILTIN_SYNC_SERVER_URL is set by the build"
#endif

namespace tavlin::credentials {
namespace {

constexpr const char* kEmptyValue = "API key cannot be empty";
constexpr const char* kNoEntry = "No matching entry found in secure storage";
constexpr const char* kResolvePrefix = "Keyring error: ";
constexpr const char* kSyncServerVariable = "TAVLIN_SYNC_SERVER_URL";

}  // namespace

// These names are the lookup keys of entries already stored, so changing one makes its saved
// credential unreachable.
const char* account_name(CredentialSlot slot) {
  switch (slot) {
    case CredentialSlot::AnthropicApiKey:
      return "anthropic-api-key";
    case CredentialSlot::AzureOpenaiApiKey:
      return "azure-openai-api-key";
    case CredentialSlot::TavlinAccessCode:
      return "tavlin-access-code";
    case CredentialSlot::ZoteroApiKey:
      return "zotero-api-key";
    case CredentialSlot::ZoteroUserId:
      return "zotero-user-id";
    case CredentialSlot::UnpaywallEmail:
      return "unpaywall-email";
  }
  // Reached only by a value outside the enum; the switch covers the named slots.
  return "anthropic-api-key";
}

Result<std::optional<std::string>> get_api_key_for(CredentialSlot slot) {
  return keyring::get(kService, account_name(slot));
}

Result<bool> has_api_key_for(CredentialSlot slot) { return keyring::contains(kService, account_name(slot)); }

Status set_api_key_for(CredentialSlot slot, std::string_view value) {
  std::string_view trimmed = text::trim(value);
  if (trimmed.empty()) return Err(kEmptyValue);
  return keyring::set(kService, account_name(slot), trimmed);
}

Status delete_api_key_for(CredentialSlot slot) { return keyring::remove(kService, account_name(slot)); }

Result<std::string> resolve_api_key(CredentialSlot slot) {
  auto value = get_api_key_for(slot);
  if (!value) return Err(kResolvePrefix + value.error());
  if (!*value) return Err(std::string(kResolvePrefix) + kNoEntry);
  // The outer layer is the keyring's result and the inner one the optional entry; both were
  // checked above.
  return std::move(**value);
}

std::string resolve_sync_server_url() {
  // Read on every call: nothing is cached.
  const char* set = std::getenv(kSyncServerVariable);
  // Trimming only decides whether the value is blank; the text is returned with its spaces.
  // Invalid UTF-8 counts as not set.
  if (set && text::is_valid_utf8(set) && !text::trim(set).empty()) return set;
  return TAVLIN_BUILTIN_SYNC_SERVER_URL;
}

}  // namespace tavlin::credentials
