// The writer's service credentials, one keyring entry per slot under service
// "com.prask.tavlin", and the hosted-service base address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace tavlin::credentials {

inline constexpr const char* kService = "com.prask.tavlin";

enum class CredentialSlot : std::uint8_t {
  AnthropicApiKey = 0,    // "anthropic-api-key"
  AzureOpenaiApiKey = 1,  // "azure-openai-api-key"
  TavlinAccessCode = 2,   // "tavlin-access-code"
  ZoteroApiKey = 3,       // "zotero-api-key"
  ZoteroUserId = 4,       // "zotero-user-id"
  UnpaywallEmail = 5,     // "unpaywall-email"
};

const char* account_name(CredentialSlot slot);

// The stored text, none when there is no entry, or the keyring's error text.
Result<std::optional<std::string>> get_api_key_for(CredentialSlot slot);
Result<bool> has_api_key_for(CredentialSlot slot);
// Stores the value trimmed of Unicode white space; "API key cannot be empty" when nothing is left.
Status set_api_key_for(CredentialSlot slot, std::string_view value);
// A missing entry is success.
Status delete_api_key_for(CredentialSlot slot);
// The stored text for the model route. Every read failure, a missing entry included, is
// "Keyring error: " and the keyring's text ("... No matching entry found in secure storage").
Result<std::string> resolve_api_key(CredentialSlot slot);

// TAVLIN_SYNC_SERVER_URL when set and not blank, else the built-in address. Never fails.
std::string resolve_sync_server_url();

}  // namespace tavlin::credentials
