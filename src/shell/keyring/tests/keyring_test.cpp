#include "shell/keyring/keyring.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace tavlin::keyring {
namespace {

// Entries of these tests live under their own service name, one account per test.
constexpr const char* kService = "com.prask.tavlin.keyring-test";

// These tests use the real Secret Service: only inside the private session of
// scripts/with-session.sh, never against a developer's own keyring.
#define REQUIRE_PRIVATE_SESSION() \
  if (!std::getenv("TAVLIN_IN_SESSION")) GTEST_SKIP() << "needs scripts/with-session.sh"

// Runs a shell command, bounded by `timeout`, and returns its standard output.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(("timeout 20 " + command).c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(Keyring, StoresReplacesReadsAndRemovesAnEntry) {
  REQUIRE_PRIVATE_SESSION();
  const char* account = "round-trip";
  ASSERT_TRUE(remove(kService, account).ok());
  auto missing = get(kService, account);
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_EQ(*missing, std::nullopt);

  for (const char* secret : {"first", "second \xe2\x9c\x93 with blanks "}) {
    auto stored = set(kService, account, secret);
    ASSERT_TRUE(stored.ok()) << stored.error();
    auto read = get(kService, account);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, std::optional<std::string>(secret));
  }
  // What another tool sees under the same attributes.
  EXPECT_EQ(run(std::string("secret-tool lookup service ") + kService + " account " + account),
            "second \xe2\x9c\x93 with blanks ");

  ASSERT_TRUE(remove(kService, account).ok());
  EXPECT_EQ(*get(kService, account), std::nullopt);
  EXPECT_TRUE(remove(kService, account).ok()) << "removing a missing entry succeeds";
}

TEST(Keyring, EntriesWrittenByOtherToolsAreRead) {
  REQUIRE_PRIVATE_SESSION();
  // An empty password is a present entry holding the empty text.
  run(std::string("printf '' | secret-tool store --label=other service ") + kService + " account empty");
  auto empty = get(kService, "empty");
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(*empty, std::optional<std::string>(""));

  // Two items that both carry the attributes are ambiguous.
  for (const char* n : {"1", "2"})
    run(std::string("printf x | secret-tool store --label=dup service ") + kService + " account twice extra " + n);
  auto twice = get(kService, "twice");
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().rfind("Entry is matched by 2 credentials: [", 0), 0u) << twice.error();
}

TEST(Keyring, ASecretThatIsNotUtf8IsAnError) {
  REQUIRE_PRIVATE_SESSION();
  ASSERT_TRUE(set(kService, "binary", std::string("\xff\xfe\x00x", 4)).ok());
  auto read = get(kService, "binary");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "Data is not UTF-8 encoded");
}

TEST(Keyring, ManyThreadsAtOnce) {
  REQUIRE_PRIVATE_SESSION();
  std::vector<std::thread> threads;
  std::vector<int> good(6, 0);
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([i, &good] {
      std::string account = "thread-" + std::to_string(i);
      for (int j = 0; j < 3; ++j) {
        std::string secret = "s" + std::to_string(i) + "-" + std::to_string(j);
        auto r = set(kService, account, secret).ok() ? get(kService, account) : Err("set failed");
        if (r.ok() && *r == secret) ++good[i];
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, std::vector<int>(6, 3));
}

TEST(Keyring, WithoutASecretServiceEveryCallFailsQuickly) {
  // A bus address where nothing listens: the process cannot reach any Secret Service.
  auto started = std::chrono::steady_clock::now();
  std::string out = run("env DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus DISPLAY= " +
                        std::string(TAVLIN_KEYRING_PROBE) + " get " + kService + " any");
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(out.rfind("error:Couldn't access platform secure storage: ", 0), 0u) << out;
  // Answered by the failed connection, not by giving up after the wait limit.
  EXPECT_LT(took, std::chrono::milliseconds(2500));
}

TEST(Keyring, ALockedKeyringIsReportedAndNothingIsLost) {
  if (!std::getenv("TAVLIN_IN_SESSION")) GTEST_SKIP() << "needs scripts/with-session.sh";
  // Locking changes the whole keyring, so this runs in a session of its own, without a display:
  // the unlock prompt the calls ask for cannot show, which the daemon reports as dismissed.
  const std::string dir = TAVLIN_SOURCE_DIR;
  std::string out = run("env -u TAVLIN_IN_SESSION -u DISPLAY -u WAYLAND_DISPLAY " + dir + "/scripts/with-session.sh " + dir +
                        "/src/shell/keyring/tests/locked_keyring.sh " + TAVLIN_KEYRING_PROBE + " 2>/dev/null");
  const std::string locked = "error:Couldn't access platform secure storage: ";
  EXPECT_NE(out.find("get " + locked + "the keyring is locked\n"), std::string::npos) << out;
  EXPECT_NE(out.find("set " + locked), std::string::npos) << out;
  EXPECT_NE(out.find("remove " + locked + "the keyring is locked\n"), std::string::npos) << out;
  // The entry is still there (in the locked list), not silently dropped.
  EXPECT_NE(out.find("[objectpath '/org/freedesktop/secrets/collection/login/"), std::string::npos) << out;
}

TEST(Keyring, AServiceThatNeverAnswersFailsAfterTheWaitLimit) {
  if (!std::getenv("TAVLIN_IN_SESSION")) GTEST_SKIP() << "needs scripts/with-session.sh";
  const std::string dir = TAVLIN_SOURCE_DIR;
  std::string out = run("env -u TAVLIN_IN_SESSION " + dir + "/scripts/with-session.sh " + dir +
                        "/src/shell/keyring/tests/stalled_keyring.sh " + TAVLIN_KEYRING_PROBE + " 2>/dev/null");
  EXPECT_NE(out.find("get error:Couldn't access platform secure storage: the Secret Service did not answer in time\n"),
            std::string::npos)
      << out;
  auto at = out.find("took_ms ");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_LT(std::stol(out.substr(at + 8)), 5000) << "the call gave up instead of waiting for the service";
  // Ending the program ends a wait at once (the writer's SIGTERM during an unlock prompt).
  EXPECT_NE(out.find("abandoned error:Couldn't access platform secure storage: the program is ending\n"), std::string::npos)
      << out;
  at = out.find("abandoned_ms ");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_LT(std::stol(out.substr(at + 13)), 10000) << "the wait went on after the program ended";
}

}  // namespace
}  // namespace tavlin::keyring
