// The session's two keyring entries under service "com.prask.tavlin": the id_token and the
// refresh token. An interface so tests can make single writes fail.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "lib/result.h"

namespace tavlin::auth {

inline constexpr const char* kIdTokenAccount = "tavlin-oauth-id-token";
inline constexpr const char* kRefreshTokenAccount = "tavlin-oauth-refresh-token";

class SessionKeychain {
 public:
  virtual ~SessionKeychain() = default;
  virtual Result<std::optional<std::string>> get_id_token() = 0;
  virtual Status set_id_token(const std::string& token) = 0;
  virtual Status delete_id_token() = 0;
  virtual Result<std::optional<std::string>> get_refresh_token() = 0;
  virtual Status set_refresh_token(const std::string& token) = 0;
  virtual Status delete_refresh_token() = 0;
};

// The Secret Service keyring.
std::shared_ptr<SessionKeychain> make_system_session_keychain();

}  // namespace tavlin::auth
