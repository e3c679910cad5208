// Makes minisign keys and signatures for tests (the program itself only verifies).
#pragma once

#include <string>
#include <string_view>

namespace tavlin::testing {

struct MinisignKey {
  std::string key_id;  // 8 bytes
  std::string public_key;
  std::string secret_key;
  // Base64 of the public-key file, the form the updater's setting takes.
  std::string setting() const;
};

MinisignKey make_minisign_key();

// The text of a .minisig file over `data`; prehashed ("ED") unless `legacy` ("Ed").
std::string minisign_sign(const MinisignKey& key, std::string_view data, std::string_view trusted_comment,
                          bool legacy = false);

}  // namespace tavlin::testing
