/*
 * Keeps the two session tokens in the system keyring by mapping each SessionKeychain call to one
 * keyring call under a shared service name. The accounts separate the entries, and three static
 * helpers do the work and word the errors. The tokens are written and deleted independently, so
 * one call can succeed while the other fails.
 */
#include "keychain.h"

#include "lib/credentials/credentials.h"
#include "shell/keyring/keyring.h"

namespace tavlin::auth {
namespace {

class SystemKeychain : public SessionKeychain {
 public:
  Result<std::optional<std::string>> get_id_token() override { return get(kIdTokenAccount, "id_token"); }
  Status set_id_token(const std::string& t) override { return set(kIdTokenAccount, "id_token", t); }
  Status delete_id_token() override { return remove(kIdTokenAccount, "id_token"); }
  Result<std::optional<std::string>> get_refresh_token() override {
    return get(kRefreshTokenAccount, "refresh_token");
  }
  Status set_refresh_token(const std::string& t) override { return set(kRefreshTokenAccount, "refresh_token", t); }
  Status delete_refresh_token() override { return remove(kRefreshTokenAccount, "refresh_token"); }

 private:
  // An empty optional from the keyring is passed on as success; only a failed call becomes an
  // error. The account picks the entry, while what merely names it in the message.
  static Result<std::optional<std::string>> get(const char* account, const char* what) {
    auto r = keyring::get(credentials::kService, account);
    if (!r) return Err(std::string("Keyring get ") + what + " failed: " + r.error());
    return *r;
  }
  // The error names the entry and the keyring's reason, and this code adds no token value to it.
  static Status set(const char* account, const char* what, const std::string& value) {
    auto r = keyring::set(credentials::kService, account, value);
    if (!r) return Err(std::string("Keyring set ") + what + " failed: " + r.error());
    return {};
  }
  static Status remove(const char* account, const char* what) {
    auto r = keyring::remove(credentials::kService, account);
    if (!r) return Err(std::string("Keyring delete ") + what + " failed: " + r.error());
    return {};
  }
};

}  // namespace

std::shared_ptr<SessionKeychain> make_system_session_keychain() { return std::make_shared<SystemKeychain>(); }

}  // namespace tavlin::auth
