/*
 * Makes minisign key pairs and signature texts in memory with libsodium, for tests to hand to the
 * verifying code. make_minisign_key starts libsodium and returns raw bytes. setting() wraps the
 * public half as configuration text, and minisign_sign signs data with the secret half. Signing
 * does not call sodium_init itself and relies on the key having been made first.
 */
#include "minisign_signer.h"

#include <sodium.h>

#include <cctype>
#include <stdexcept>

#include "lib/crypto.h"

namespace tavlin::testing {
namespace {

// The key's length is not checked here, so secret_key must hold the full
// crypto_sign_SECRETKEYBYTES.
std::string detached(const MinisignKey& key, std::string_view message) {
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       reinterpret_cast<const unsigned char*>(key.secret_key.data()));
  return std::string(reinterpret_cast<char*>(sig), sizeof sig);
}

}  // namespace

std::string MinisignKey::setting() const {
  // The id is kept as raw bytes but shown as a little-endian number, so bytes 01 02 .. 08 print as
  // 0807060504030201.
  std::string reversed(key_id.rbegin(), key_id.rend());
  std::string hex = crypto::hex_encode(reversed);
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string file = "untrusted comment: minisign public key " + hex + "\n" +
                     crypto::base64_encode("Ed" + key_id + public_key) + "\n";
  return crypto::base64_encode(file);
}

MinisignKey make_minisign_key() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], id[8];
  crypto_sign_keypair(pk, sk);
  randombytes_buf(id, sizeof id);
  return MinisignKey{std::string(reinterpret_cast<char*>(id), sizeof id), std::string(reinterpret_cast<char*>(pk), sizeof pk),
                     std::string(reinterpret_cast<char*>(sk), sizeof sk)};
}

std::string minisign_sign(const MinisignKey& key, std::string_view data, std::string_view trusted_comment,
                          bool legacy) {
  std::string signature;
  if (legacy) {
    signature = detached(key, data);
  } else {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    signature = detached(key, std::string_view(reinterpret_cast<char*>(digest), sizeof digest));
  }
  // The second signature covers the raw signature bytes plus the comment without its "trusted
  // comment: " prefix, which ties the comment to this one signature.
  std::string global = detached(key, signature + std::string(trusted_comment));
  return "untrusted comment: signature from minisign secret key\n" +
         crypto::base64_encode(std::string(legacy ? "Ed" : "ED") + key.key_id + signature) + "\n" +
         "trusted comment: " + std::string(trusted_comment) + "\n" + crypto::base64_encode(global) + "\n";
}

}  // namespace tavlin::testing
