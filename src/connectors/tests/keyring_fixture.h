// Connector tests that keep credentials in the real keyring of the private test session.
#pragma once

#include "fixture.h"
#include "lib/credentials/credentials.h"

namespace tavlin::connectors::test {

using credentials::CredentialSlot;

class KeyringConnectorTest : public ConnectorTest {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once, so outside the session neither the base fixture
    // starts nor is the keyring touched.
    if (!std::getenv("TAVLIN_IN_SESSION")) GTEST_SKIP() << "needs scripts/with-session.sh";
    ConnectorTest::SetUp();
    clear();
  }
  void TearDown() override {
    // TearDown runs even after a skip, hence the same guard.
    if (std::getenv("TAVLIN_IN_SESSION")) clear();
    ConnectorTest::TearDown();
  }
  static void clear() {
    // Deleting an empty slot must also succeed, since few tests fill all three.
    for (auto slot : {CredentialSlot::ZoteroApiKey, CredentialSlot::ZoteroUserId, CredentialSlot::UnpaywallEmail})
      ASSERT_TRUE(credentials::delete_api_key_for(slot).ok());
  }
  static void store(CredentialSlot slot, const std::string& value) {
    ASSERT_TRUE(credentials::set_api_key_for(slot, value).ok());
  }
};

}  // namespace tavlin::connectors::test
