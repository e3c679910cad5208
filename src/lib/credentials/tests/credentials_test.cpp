/*
 * Exercises the credential commands against a real keyring in a private session, and the sync
 * server address against the environment. The CredentialCommands fixture empties the slots,
 * registers the commands with a recording hook and calls them through a HeadlessApp. The
 * locked-keyring case starts this same binary again in a second session, where SlowPrompter
 * answers the daemon's prompts and MainThreadTicker measures whether the main thread stays free.
 * Environment variables decide which of these tests run and which are skipped.
 */
#include "lib/credentials/credentials.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/credentials/credential_commands.h"
#include "lib/headless.h"
#include "shell/keyring/keyring.h"

namespace tavlin::credentials {
namespace {

// SetUp and TearDown clear exactly these slots, so a new slot has to be added here too, or its
// entry leaks from one test into the next.
constexpr CredentialSlot kAllSlots[] = {CredentialSlot::AnthropicApiKey, CredentialSlot::AzureOpenaiApiKey,
                                        CredentialSlot::TavlinAccessCode, CredentialSlot::ZoteroApiKey,
                                        CredentialSlot::ZoteroUserId,     CredentialSlot::UnpaywallEmail};

// Runs a shell command under a 20-second limit and returns its standard output. The status is the
// exit code, or -1 when the shell did not exit normally; it is left alone when the command cannot
// be started.
std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(("timeout 20 " + command).c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int rc = pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// Reads the entry with a separate program, so a mistake shared by the write and read code under
// test would still show.
std::string lookup(CredentialSlot slot) {
  return run(std::string("secret-tool lookup service ") + kService + " account " + account_name(slot));
}

// The real keyring of the private test session, with every slot emptied first; the model
// gateway's state is stood in for by a hook that records each recomputation together with
// what the keyring held at that moment.
class CredentialCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip also keeps the deletions below away from a keyring outside the private session.
    if (!std::getenv("TAVLIN_IN_SESSION")) GTEST_SKIP() << "needs scripts/with-session.sh";
    for (CredentialSlot slot : kAllSlots) ASSERT_TRUE(delete_api_key_for(slot).ok());
    register_credential_commands(table_, [this](CommandContext& ctx) -> Result<ModeRecompute> {
      // Looked at on each call, so a test can take the state away after the commands were
      // registered.
      if (!state_managed_) return Err(ctx.state_not_managed_text());
      return ModeRecompute([this] {
        std::lock_guard lock(mutex_);
        // Reads the keyring at the moment of recomputation, so the pair tells whether the hook ran
        // before or after the write.
        recomputes_.push_back({has_api_key_for(CredentialSlot::AnthropicApiKey).value_or(false),
                               has_api_key_for(CredentialSlot::TavlinAccessCode).value_or(false)});
      });
    });
    app_ = std::make_unique<HeadlessApp>(&table_);
  }
  void TearDown() override {
    app_.reset();
    // GoogleTest runs TearDown after a skipped SetUp as well, so the same condition is needed
    // here.
    if (std::getenv("TAVLIN_IN_SESSION"))
      for (CredentialSlot slot : kAllSlots) (void)delete_api_key_for(slot);
  }

  Result<Json> call(std::string_view command, Json args = Json::object()) { return app_->call(command, std::move(args)); }
  std::vector<std::pair<bool, bool>> recomputes() {
    // The async handlers add records off the test's thread, so the list is copied under the lock.
    std::lock_guard lock(mutex_);
    return recomputes_;
  }

  CommandTable table_;
  std::unique_ptr<HeadlessApp> app_;
  bool state_managed_ = true;
  std::mutex mutex_;
  std::vector<std::pair<bool, bool>> recomputes_;  // (anthropic key present, access code present)
};

TEST_F(CredentialCommands, EachSlotStoresTrimmedReadsAndDeletes) {
  struct Case {
    CredentialSlot slot;
    const char* get;
    const char* has;
    const char* set;
    const char* del;
    const char* key;
    bool mode_bearing;
  };
  // The names are written out again, not taken from the table under test, so a wrong name or key
  // in that table fails here.
  const Case cases[] = {
      {CredentialSlot::AnthropicApiKey, "get_api_key", "has_api_key", "set_api_key", "delete_api_key", "key", true},
      {CredentialSlot::AzureOpenaiApiKey, "get_azure_api_key", "has_azure_api_key", "set_azure_api_key",
       "delete_azure_api_key", "key", false},
      {CredentialSlot::TavlinAccessCode, "get_access_code", "has_access_code", "set_access_code",
       "delete_access_code", "code", true},
      {CredentialSlot::ZoteroApiKey, "get_zotero_api_key", "has_zotero_api_key", "set_zotero_api_key",
       "delete_zotero_api_key", "key", false},
      {CredentialSlot::ZoteroUserId, "get_zotero_user_id", "has_zotero_user_id", "set_zotero_user_id",
       "delete_zotero_user_id", "key", false},
      {CredentialSlot::UnpaywallEmail, "get_unpaywall_email", "has_unpaywall_email", "set_unpaywall_email",
       "delete_unpaywall_email", "key", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    // The records pile up over the whole loop, so each case compares against its own starting
    // count.
    std::size_t before = recomputes().size();
    EXPECT_EQ(*call(c.get), Json(nullptr));
    EXPECT_EQ(*call(c.has), Json(false));

    // Unicode white space (here a no-break space and an ideographic space) is trimmed too.
    auto set = call(c.set, Json{{c.key, " \t\xc2\xa0 sk-t \xe3\x80\x80\n"}});
    ASSERT_TRUE(set.ok()) << set.error();
    EXPECT_EQ(*set, Json(nullptr));
    EXPECT_EQ(*call(c.get), Json("sk-t"));
    EXPECT_EQ(*call(c.has), Json(true));
    // The same value is read through the command, a separate program and the C++ function, and the
    // three have to agree.
    EXPECT_EQ(lookup(c.slot), "sk-t");
    EXPECT_EQ(*get_api_key_for(c.slot), std::optional<std::string>("sk-t"));

    EXPECT_EQ(*call(c.del), Json(nullptr));
    EXPECT_EQ(*call(c.get), Json(nullptr));
    EXPECT_EQ(*call(c.has), Json(false));
    EXPECT_EQ(*call(c.del), Json(nullptr)) << "deleting a missing entry succeeds";

    // set, delete and the second delete each recompute the mode for slots 0 and 2 only.
    EXPECT_EQ(recomputes().size() - before, c.mode_bearing ? 3u : 0u);
  }
}

TEST_F(CredentialCommands, TheModeIsRecomputedAfterTheKeyringChanged) {
  ASSERT_TRUE(call("set_access_code", Json{{"code", "code-1"}}).ok());
  ASSERT_TRUE(call("set_api_key", Json{{"key", "sk-1"}}).ok());
  ASSERT_TRUE(call("delete_api_key").ok());
  ASSERT_TRUE(call("delete_access_code").ok());
  // The pairs follow the four calls: code stored, key stored, key deleted, code deleted. A hook
  // that ran before the write would give {false, false} as its first record.
  EXPECT_EQ(recomputes(), (std::vector<std::pair<bool, bool>>{{false, true}, {true, true}, {false, true}, {false, false}}));
}

TEST_F(CredentialCommands, BlankValuesAndArgumentErrorsLeaveEverythingAsItWas) {
  ASSERT_TRUE(call("set_access_code", Json{{"code", "kept"}}).ok());
  ASSERT_TRUE(call("set_zotero_user_id", Json{{"key", "kept-id"}}).ok());
  // Counted after the two stores above, since storing the access code recomputes the mode once.
  std::size_t before = recomputes().size();
  struct Case {
    const char* command;
    Json args;
    std::string error;
  };
  // The first three cases carry the right argument and fail on trimming. The other three lack the
  // argument their command reads, so they fail before the value is looked at.
  const Case cases[] = {
      {"set_access_code", Json{{"code", "  \n\t "}}, "API key cannot be empty"},
      {"set_access_code", Json{{"code", ""}}, "API key cannot be empty"},
      {"set_zotero_user_id", Json{{"key", "\xe2\x80\x83"}}, "API key cannot be empty"},
      {"set_api_key", Json::object(),
       "invalid args `key` for command `set_api_key`: command set_api_key missing required key key"},
      {"set_access_code", Json{{"key", "x"}},
       "invalid args `code` for command `set_access_code`: command set_access_code missing required key code"},
      {"set_zotero_user_id", Json{{"code", "x"}},
       "invalid args `key` for command `set_zotero_user_id`: command set_zotero_user_id missing required key key"},
  };
  for (const Case& c : cases) {
    auto r = call(c.command, c.args);
    ASSERT_FALSE(r.ok()) << c.command;
    EXPECT_EQ(r.error(), c.error) << c.command;
  }
  auto wrong_type = call("set_api_key", Json{{"key", 42}});
  ASSERT_FALSE(wrong_type.ok());
  // Checks the beginning only, which names the argument and the command; the wording of the type
  // error is left open.
  EXPECT_EQ(wrong_type.error().rfind("invalid args `key` for command `set_api_key`: ", 0), 0u);

  // The rejected calls may neither overwrite nor clear a stored value, nor create an entry in a
  // slot that was empty.
  EXPECT_EQ(*get_api_key_for(CredentialSlot::TavlinAccessCode), std::optional<std::string>("kept"));
  EXPECT_EQ(*get_api_key_for(CredentialSlot::ZoteroUserId), std::optional<std::string>("kept-id"));
  EXPECT_EQ(*has_api_key_for(CredentialSlot::AnthropicApiKey), false);
  EXPECT_EQ(recomputes().size(), before);
}

TEST_F(CredentialCommands, TheModeStateIsResolvedBeforeTheValue) {
  // From here the hook reports a missing state, as it would in a program that never registered
  // one.
  state_managed_ = false;
  for (const char* command : {"set_api_key", "delete_api_key", "set_access_code", "delete_access_code"}) {
    // No value at all: the missing state is reported, not the missing key.
    auto r = call(command);
    ASSERT_FALSE(r.ok()) << command;
    EXPECT_EQ(r.error(), std::string("state not managed for field `state` on command `") + command +
                             "`. You must call `.manage()` before using this command");
  }
  // A valid value makes no difference: the state is resolved first, so the command stops before
  // writing.
  ASSERT_FALSE(call("set_api_key", Json{{"key", "sk"}}).ok());
  EXPECT_EQ(*has_api_key_for(CredentialSlot::AnthropicApiKey), false);
  // The other slots do not need the state.
  EXPECT_TRUE(call("set_azure_api_key", Json{{"key", "az"}}).ok());
}

TEST_F(CredentialCommands, UnrelatedArgumentsAreIgnored) {
  // The has command reads no arguments, and a set command reads just the one key of its row, so
  // extra keys cannot cause an error.
  EXPECT_EQ(*call("has_api_key", Json{{"key", "x"}, {"state", 1}, {"anything", Json::array()}}), Json(false));
  EXPECT_TRUE(call("set_unpaywall_email", Json{{"key", "me@example.org"}, {"code", "ignored"}}).ok());
  EXPECT_EQ(*call("get_unpaywall_email"), Json("me@example.org"));
}

TEST_F(CredentialCommands, EntriesOtherProgramsWroteAreReadAsStored) {
  // Empty password: present, and read as the empty text (no trimming on read).
  run(std::string("printf '' | secret-tool store --label=x service ") + kService + " account anthropic-api-key");
  EXPECT_EQ(*call("has_api_key"), Json(true));
  EXPECT_EQ(*call("get_api_key"), Json(""));
  // Only a missing entry is an error for resolve_api_key; an empty stored text comes back as a
  // success.
  EXPECT_EQ(*resolve_api_key(CredentialSlot::AnthropicApiKey), "");

  run(std::string("printf '  padded ' | secret-tool store --label=x service ") + kService + " account zotero-api-key");
  // Trimming belongs to the set path, so an entry written by another program keeps its spaces.
  EXPECT_EQ(*call("get_zotero_api_key"), Json("  padded "));

  // Goes straight to the keyring layer to plant bytes that are not valid UTF-8. The get and has
  // commands then both report an error rather than a value or false.
  ASSERT_TRUE(keyring::set(kService, account_name(CredentialSlot::AzureOpenaiApiKey), "\xff\xfe").ok());
  for (const char* command : {"get_azure_api_key", "has_azure_api_key"}) {
    auto r = call(command);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Data is not UTF-8 encoded");
  }
  EXPECT_EQ(resolve_api_key(CredentialSlot::AzureOpenaiApiKey).error(), "Keyring error: Data is not UTF-8 encoded");
  // Deleting works without reading the text, so an entry that cannot be decoded can still be
  // cleared.
  EXPECT_EQ(*call("delete_azure_api_key"), Json(nullptr));
}

TEST_F(CredentialCommands, ResolveApiKeyTreatsAMissingEntryAsAnError) {
  // The get command answers null for the same empty slot; here the caller needs a key, so the
  // absence is an error.
  auto missing = resolve_api_key(CredentialSlot::AnthropicApiKey);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Keyring error: No matching entry found in secure storage");
  ASSERT_TRUE(set_api_key_for(CredentialSlot::AnthropicApiKey, " sk-ant ").ok());
  EXPECT_EQ(*resolve_api_key(CredentialSlot::AnthropicApiKey), "sk-ant");
}

TEST_F(CredentialCommands, TheProgramsCommandTableReadsTheKeyring) {
  ASSERT_TRUE(set_api_key_for(CredentialSlot::AnthropicApiKey, "  sk-t \n").ok());
  int status = -1;
  // The program prints its answer as JSON, so the quotes and the line break belong to the expected
  // text. Standard error is dropped to keep log lines out of it.
  EXPECT_EQ(run(std::string(TAVLIN_CMD) + " get_api_key '{}' 2>/dev/null", &status), "\"sk-t\"\n");
  EXPECT_EQ(status, 0);

  // Without any Secret Service the command fails with the keyring's text instead of waiting.
  auto started = std::chrono::steady_clock::now();
  // The bus address names a socket that does not exist, so the child process cannot reach a Secret
  // Service.
  std::string out = run("env DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus DISPLAY= " + std::string(TAVLIN_CMD) +
                            " has_api_key '{}' 2>/dev/null",
                        &status);
  // The limit includes starting the process and lies far below the 20 seconds after which run
  // would stop it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out.rfind("Couldn't access platform secure storage: ", 0), 0u) << out;
}

// Stands in for the desktop's password prompter, under the bus name the keyring daemon was told
// to use (GNOME_KEYRING_TEST_PROMPTER): it counts the prompts the daemon asks for and refuses
// each after a delay, which the daemon reports as a dismissed prompt.
class SlowPrompter {
 public:
  // Returns once the serving thread has finished its set-up attempt, or after ten seconds. Success
  // is not implied, so a test has to check ready() before it relies on the prompter.
  SlowPrompter(const char* name, std::chrono::milliseconds delay) : delay_(delay) {
    thread_ = std::thread([this, name = std::string(name)] { serve(name); });
    std::unique_lock lock(mutex_);
    ready_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return ready_; });
  }
  ~SlowPrompter() {
    if (loop_) g_main_loop_quit(loop_);
    // The serving thread uses this object's members, so it must have ended before they are
    // destroyed.
    thread_.join();
  }
  bool ready() {
    // Tells whether the bus answered the request for the name; ready_ only says that the attempt
    // is over.
    std::lock_guard lock(mutex_);
    return owned_;
  }
  int requests() const { return requests_.load(); }

 private:
  struct Refusal {
    SlowPrompter* self;
    GDBusMethodInvocation* invocation;
  };

  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SlowPrompter*>(data);
    if (std::string(method) != "BeginPrompting") {
      // Other methods get an empty answer at once; BeginPrompting is the one that is counted and
      // delayed.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    ++self->requests_;
    // A timer rather than a sleep, so the loop can go on serving calls while the refusal is
    // pending.
    GSource* timer = g_timeout_source_new(static_cast<guint>(self->delay_.count()));
    g_source_set_callback(
        timer,
        [](gpointer d) -> gboolean {
          auto* invocation = static_cast<GDBusMethodInvocation*>(d);
          // This call takes over the invocation, so the callback must not release it as well.
          g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "no prompter");
          return G_SOURCE_REMOVE;
        },
        invocation, nullptr);
    // Attached to this thread's own context, because that is the one the loop in serve runs.
    g_source_attach(timer, self->context_);
    // The context holds its own reference after the attach, so the local one can go.
    g_source_unref(timer);
  }

  void serve(const std::string& name) {
    context_ = g_main_context_new();
    // GDBus delivers calls to the context that was the thread default when the object was
    // registered. Without this push they would go to the default context, which this loop does not
    // run.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    GError* error = nullptr;
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // Opens a connection of its own instead of the process-wide shared one, so releasing it at the
    // end does not disturb other users of the bus.
    GDBusConnection* connection =
        address ? g_dbus_connection_new_for_address_sync(
                      address,
                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, nullptr, &error)
                : nullptr;
    g_free(address);
    if (connection) {
      static const char* kXml =
          "<node><interface name='org.gnome.keyring.internal.Prompter'>"
          "<method name='BeginPrompting'><arg type='o' direction='in'/></method>"
          "<method name='PerformPrompt'><arg type='o' direction='in'/><arg type='s' direction='in'/>"
          "<arg type='a{sv}' direction='in'/><arg type='s' direction='in'/></method>"
          "<method name='StopPrompting'><arg type='o' direction='in'/></method>"
          "</interface></node>";
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
      static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
      // Exported before the bus name is requested, so a caller that finds the name also finds the
      // object behind it.
      g_dbus_connection_register_object(connection, "/org/gnome/keyring/Prompter", info->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      // The registration keeps its own reference to the interface description.
      g_dbus_node_info_unref(info);
      GVariant* reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", name.c_str(), 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
          nullptr);
      std::lock_guard lock(mutex_);
      owned_ = reply != nullptr;
      if (reply) g_variant_unref(reply);
    }
    if (error) g_error_free(error);
    {
      std::lock_guard lock(mutex_);
      // Set after a failed attempt too, so the constructor does not sit out its full ten seconds.
      ready_ = true;
    }
    ready_cv_.notify_all();
    // Blocks until the destructor quits the loop. Without a connection there is nothing to serve,
    // so the thread goes on to its end.
    if (connection) g_main_loop_run(loop_);
    if (connection) g_object_unref(connection);
    g_main_context_pop_thread_default(context_);
  }

  std::chrono::milliseconds delay_;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  bool owned_ = false;
  // Raised on the prompter's thread and read by the test, hence atomic.
  std::atomic<int> requests_{0};
};

constexpr const char* kTestPrompter = "org.tavlin.TestPrompter";
// Long enough to tell a call that waited for the prompt from one that was answered at once.
constexpr auto kPromptDelay = std::chrono::milliseconds(1500);

// Measures how late work posted to the main thread runs while something else goes on.
class MainThreadTicker {
 public:
  // Posts one small job at a time and records the longest delay between posting and running. The
  // app is held by reference and has to outlive the ticker.
  explicit MainThreadTicker(App& app) : app_(app) {
    thread_ = std::thread([this] {
      while (!stop_) {
        auto posted = std::chrono::steady_clock::now();
        // Shared by this thread and the posted job. A promise cannot be copied, so holding it by
        // pointer keeps the lambda copyable.
        auto done = std::make_shared<std::promise<void>>();
        app_.post_main([this, posted, done] {
          auto late = std::chrono::steady_clock::now() - posted;
          auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(late).count();
          // Compare and store are two separate steps, which is enough because a second job is
          // never posted before the first has run.
          if (ms > worst_ms_) worst_ms_ = ms;
          ++ticks_;
          done->set_value();
        });
        // Waiting here keeps one job in flight and makes the join in stop() wait for the last job,
        // which uses this object. The main thread therefore has to keep running until stop()
        // returns.
        done->get_future().wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~MainThreadTicker() { stop(); }
  void stop() {
    stop_ = true;
    // The destructor calls stop() again after a test has done so; the check makes that second call
    // harmless.
    if (thread_.joinable()) thread_.join();
  }
  long worst_ms() const { return worst_ms_; }
  int ticks() const { return ticks_; }

 private:
  App& app_;
  // Started in the constructor's body, when the atomics declared below it are already initialised.
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<long> worst_ms_{0};
  std::atomic<int> ticks_{0};
};

// Runs inside a session of its own whose keyring daemon prompts through SlowPrompter.
class LockedKeyringCommands : public CredentialCommands {
 protected:
  void SetUp() override {
    // Keeps the case out of an ordinary run, where it would lock the keyring the other tests
    // share.
    if (!std::getenv("TAVLIN_LOCKED_KEYRING_CASE")) GTEST_SKIP() << "run by LockedKeyring.* in a session of its own";
    CredentialCommands::SetUp();
  }
  // The session is thrown away; clearing the locked slots would only prompt again.
  void TearDown() override { app_.reset(); }
};

TEST_F(LockedKeyringCommands, ALockedKeyringIsUnlockedThroughThePromptWhileTheMainThreadRuns) {
  // Started before the keyring is locked, so the daemon finds the bus name when it first wants to
  // prompt.
  SlowPrompter prompter(kTestPrompter, kPromptDelay);
  ASSERT_TRUE(prompter.ready()) << "the prompter's bus name could not be taken";
  // Stored while the keyring is still unlocked, so this call needs no prompt and leaves an entry
  // for the locked cases.
  ASSERT_TRUE(call("set_api_key", Json{{"key", "sk-locked"}}).ok());
  // Locks the login collection through the Secret Service interface, from outside the program
  // under test.
  run("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
      "--method org.freedesktop.Secret.Service.Lock \"[objectpath '/org/freedesktop/secrets/collection/login']\"");

  // Whether an entry exists needs no unlock: answered at once, no prompt.
  EXPECT_EQ(*call("has_api_key"), Json(true));
  EXPECT_EQ(prompter.requests(), 0);

  const std::string locked = "Couldn't access platform secure storage: the keyring is locked";
  struct Case {
    const char* command;
    Json args;
  };
  const Case cases[] = {
      {"get_api_key", Json::object()},
      {"set_api_key", Json{{"key", "sk-other"}}},
      {"delete_api_key", Json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // The prompts are counted over the whole test, so each case looks for one more than it started
    // with.
    int before = prompter.requests();
    MainThreadTicker ticker(*app_);
    auto started = std::chrono::steady_clock::now();
    auto r = call(c.command, c.args);
    auto took = std::chrono::steady_clock::now() - started;
    // Stopped before the checks, so the numbers are final and cover the time of the call.
    ticker.stop();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), locked);
    // The daemon was asked to unlock and showed its prompt; the writer dismissed it.
    EXPECT_EQ(prompter.requests(), before + 1);
    // With a delay of 1500 ms the call has to take at least 1400 ms, which shows that it waited
    // for the refusal. The 100 ms are leeway for timing.
    EXPECT_GE(took, kPromptDelay - std::chrono::milliseconds(100));
    // Meanwhile the main thread kept running the work posted to it.
    EXPECT_GT(ticker.ticks(), 20);
    // A main thread held by the prompt would run a job about 1500 ms late, far over this limit.
    // With pauses of 10 ms between jobs, a wait of 1500 ms has room for well over the 20 ticks
    // asked for above.
    EXPECT_LT(ticker.worst_ms(), 250);
  }
  // Nothing was lost: the entry is still stored, and still counted.
  EXPECT_EQ(*call("has_api_key"), Json(true));
}

// Runs LockedKeyringCommands in a child process and judges it by exit status and output. The
// second condition skips this test inside that child, so it cannot start itself again.
TEST(LockedKeyring, CredentialCommandsAskForTheUnlockPromptWithoutHoldingTheMainThread) {
  if (!std::getenv("TAVLIN_IN_SESSION") || std::getenv("TAVLIN_LOCKED_KEYRING_CASE"))
    GTEST_SKIP() << "needs scripts/with-session.sh";
  // Locking changes the whole keyring, so the case runs in a session of its own whose keyring
  // daemon prompts through the stand-in prompter.
  const std::string dir = TAVLIN_SOURCE_DIR;
  int status = -1;
  // The path under /proc leads to the running test binary, so the child is the same build.
  // TAVLIN_IN_SESSION is removed because the child gets a new session from the script, and
  // TAVLIN_LOCKED_KEYRING_CASE lifts the skip in the fixture.
  std::string out = run("env -u TAVLIN_IN_SESSION -u DISPLAY -u WAYLAND_DISPLAY GNOME_KEYRING_TEST_PROMPTER=" + std::string(kTestPrompter) +
                            " TAVLIN_LOCKED_KEYRING_CASE=1 " + dir +
                            "/scripts/with-session.sh /proc/" + std::to_string(::getpid()) +
                            "/exe --gtest_filter=LockedKeyringCommands.* 2>&1",
                        &status);
  EXPECT_EQ(status, 0) << out;
  // A skipped test also exits with 0, so the status alone is not enough; the summary has to report
  // one passed test.
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

TEST(SyncServerUrl, EnvironmentOverridesUnlessBlank) {
  struct Case {
    const char* value;  // null: unset
    std::string expected;
  };
  const std::string builtin = TAVLIN_BUILTIN_SYNC_SERVER_URL;
  // Unset, blank and undecodable values fall back to the built-in address. The last case keeps its
  // outer spaces and its slash, because the value is returned as it was set.
  const Case cases[] = {
      {nullptr, builtin},
      {"", builtin},
      {"  \t\n", builtin},
      {"\xe2\x80\x83", builtin},
      {"\xff\xfe", builtin},
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
      {"  http://127.0.0.1:9000/ ", "  http://127.0.0.1:9000/ "},
  };
  // The table is static because the app keeps a pointer to it. The hook can simply fail, since
  // get_sync_server_url never asks for the mode state.
  HeadlessApp app([] {
    static CommandTable t;
    register_credential_commands(t, [](CommandContext& ctx) -> Result<ModeRecompute> {
      return Err(ctx.state_not_managed_text());
    });
    return &t;
  }());
  for (const Case& c : cases) {
    if (c.value) {
      setenv("TAVLIN_SYNC_SERVER_URL", c.value, 1);
    } else {
      unsetenv("TAVLIN_SYNC_SERVER_URL");
    }
    EXPECT_EQ(resolve_sync_server_url(), c.expected) << (c.value ? c.value : "(unset)");
    // The same app serves all cases while the variable changes between calls, so a cached address
    // would fail here.
    EXPECT_EQ(*app.call("get_sync_server_url", Json::object()), Json(c.expected));
  }
  // Removes the last case's value, so tests that run later in this process do not inherit it.
  unsetenv("TAVLIN_SYNC_SERVER_URL");
  // Holds the build setting to its expected form: an https address without a slash at the end.
  EXPECT_EQ(builtin.rfind("https://", 0), 0u);
  EXPECT_NE(builtin.back(), '/');
}

}  // namespace
}  // namespace tavlin::credentials
