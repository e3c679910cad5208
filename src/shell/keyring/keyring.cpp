#include "shell/keyring/keyring.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/log.h"
#include "lib/text.h"

namespace tavlin::keyring {
namespace {

using namespace std::chrono_literals;

// How long a caller waits for the Secret Service to answer. Once the service shows an unlock
// prompt for a locked keyring, the caller waits for the writer instead, up to the prompt limit;
// the operation is cancelled (and the prompt dismissed) when either runs out.
constexpr std::chrono::milliseconds kDefaultTimeout = 3s;
constexpr std::chrono::milliseconds kDefaultPromptTimeout = 300s;
std::atomic<std::chrono::milliseconds::rep> g_timeout_ms{kDefaultTimeout.count()};
std::atomic<std::chrono::milliseconds::rep> g_prompt_timeout_ms{kDefaultPromptTimeout.count()};
constexpr const char* kTarget = "keyring";
constexpr const char* kEnding = "the program is ending";
// Set once the program ends: no caller waits for the service or the writer any longer.
std::atomic<bool> g_abandoned{false};
constexpr const char* kLocked = "the keyring is locked";
constexpr const char* kNoAccess = "Couldn't access platform secure storage: ";
constexpr const char* kFailure = "Platform secure storage failure: ";

// Items are matched by their {service, account} attributes alone, whatever schema name they
// carry, so entries written by other tools (secret-tool) are found as well.
const SecretSchema* schema() {
  static const SecretSchema s = {"com.prask.tavlin.Credential",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
struct HashUnref {
  void operator()(GHashTable* h) const { g_hash_table_unref(h); }
};
using Attributes = std::unique_ptr<GHashTable, HashUnref>;
struct ObjectUnref {
  void operator()(void* o) const { g_object_unref(o); }
};
using Cancellable = std::unique_ptr<GCancellable, ObjectUnref>;
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using Value = std::unique_ptr<SecretValue, ValueUnref>;

bool is_unreachable(const GError* e) {
  if (e->domain == SECRET_ERROR) return e->code == SECRET_ERROR_IS_LOCKED;
  if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_ACCESS_DENIED:
      case G_DBUS_ERROR_AUTH_FAILED:
      case G_DBUS_ERROR_BAD_ADDRESS:
      case G_DBUS_ERROR_NO_NETWORK:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        return true;
      default:
        return false;
    }
  }
  // Connecting to the bus itself failed (no socket, no autolaunch) unless the service answered
  // with an error of its own.
  return e->domain == G_IO_ERROR && !g_dbus_error_is_remote_error(e);
}

std::string error_text(GError* e) {
  if (g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    return std::string(kNoAccess) + (g_abandoned ? kEnding : "the Secret Service did not answer in time");
  bool unreachable = is_unreachable(e);
  g_dbus_error_strip_remote_error(e);
  std::string detail = e->message ? e->message : "unknown error";
  return std::string(unreachable ? kNoAccess : kFailure) + detail;
}

struct Outcome {
  bool ok = false;
  std::optional<std::string> value;
  std::string error;
};

// One operation in flight. Shared by the caller and the worker, so a caller that gave up
// leaves nothing dangling.
struct Operation {
  enum class Kind { Get, Contains, Set, Remove } kind;
  std::string service;
  std::string account;
  std::string secret;
  Cancellable cancellable{g_cancellable_new()};
  std::promise<Outcome> promise;
  // Set while the Secret Service shows the desktop's unlock prompt: the caller then waits for
  // the writer rather than for the service.
  std::atomic<bool> prompting{false};
  std::unique_ptr<SecretItem, ObjectUnref> item;                    // worker thread only
  std::vector<std::unique_ptr<SecretItem, ObjectUnref>> to_delete;  // worker thread only

  void finish(Outcome o) { promise.set_value(std::move(o)); }
  void fail(GError* e) { finish(Outcome{false, std::nullopt, error_text(e)}); }
  Attributes attributes() const {
    return Attributes(
        secret_attributes_build(schema(), "service", service.c_str(), "account", account.c_str(), nullptr));
  }
};
using OperationRef = std::shared_ptr<Operation>;

// Hands a reference to C callbacks; the callback takes it back exactly once.
void* hold(const OperationRef& op) { return new OperationRef(op); }
OperationRef take(void* data) {
  std::unique_ptr<OperationRef> p(static_cast<OperationRef*>(data));
  return *p;
}

std::string item_path(SecretItem* item) {
  const char* p = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
  return p ? p : "?";
}

// Worker thread: the remaining callbacks run here, in the worker's own main context.
void finish_with_secret(const OperationRef& op, SecretItem* item) {
  Value value(secret_item_get_secret(item));
  if (!value) return op->finish(Outcome{false, std::nullopt, std::string(kFailure) + "the secret could not be read"});
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  std::string secret(bytes ? bytes : "", bytes ? length : 0);
  if (!text::is_valid_utf8(secret)) return op->finish(Outcome{false, std::nullopt, "Data is not UTF-8 encoded"});
  if (op->kind == Operation::Kind::Contains) return op->finish(Outcome{true, std::string(), {}});
  op->finish(Outcome{true, std::move(secret), {}});
}

void fail_locked(const OperationRef& op) { op->finish(Outcome{false, std::nullopt, std::string(kNoAccess) + kLocked}); }

// Asks the Secret Service to unlock the given objects; it shows the desktop's password prompt.
// `then` runs when every one of them was unlocked; a dismissed prompt fails the operation.
using Continuation = void (*)(const OperationRef&);
struct UnlockRequest {
  OperationRef op;
  Continuation then;
  guint wanted;
};

void on_unlocked(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<UnlockRequest> request(static_cast<UnlockRequest*>(data));
  OperationRef op = request->op;
  op->prompting = false;
  GList* unlocked = nullptr;
  GError* raw = nullptr;
  secret_service_unlock_finish(nullptr, result, &unlocked, &raw);
  ErrorPtr error(raw);
  guint count = g_list_length(unlocked);
  g_list_free_full(unlocked, g_object_unref);
  if (error) return op->fail(error.get());
  if (count < request->wanted) {
    log::info(kTarget, "keyring unlock was dismissed");
    return fail_locked(op);
  }
  log::info(kTarget, "keyring unlocked");
  request->then(op);
}

void unlock_then(const OperationRef& op, GList* objects, Continuation then) {
  log::info(kTarget, "keyring is locked; asking the Secret Service to unlock it");
  op->prompting = true;
  auto* request = new UnlockRequest{op, then, g_list_length(objects)};
  secret_service_unlock(nullptr, objects, op->cancellable.get(), on_unlocked, request);
}

void on_secret_loaded(GObject* source, GAsyncResult* result, gpointer data) {
  OperationRef op = take(data);
  GError* raw = nullptr;
  secret_item_load_secret_finish(SECRET_ITEM(source), result, &raw);
  ErrorPtr error(raw);
  if (error) return op->fail(error.get());
  finish_with_secret(op, SECRET_ITEM(source));
}

void load_unlocked_secret(const OperationRef& op) {
  secret_item_load_secret(op->item.get(), op->cancellable.get(), on_secret_loaded, hold(op));
}

void on_search(GObject*, GAsyncResult* result, gpointer data) {
  OperationRef op = take(data);
  GError* raw = nullptr;
  GList* items = secret_service_search_finish(nullptr, result, &raw);
  ErrorPtr error(raw);
  if (error) return op->fail(error.get());
  struct ListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
  };
  std::unique_ptr<GList, ListFree> list(items);
  guint count = g_list_length(items);
  if (count == 0) return op->finish(Outcome{true, std::nullopt, {}});
  if (count > 1) {
    std::string names;
    for (GList* l = items; l; l = l->next) {
      if (!names.empty()) names += ", ";
      names += item_path(SECRET_ITEM(l->data));
    }
    return op->finish(
        Outcome{false, std::nullopt, "Entry is matched by " + std::to_string(count) + " credentials: [" + names + "]"});
  }
  SecretItem* item = SECRET_ITEM(items->data);
  if (secret_item_get_locked(item)) {
    // Whether an entry exists needs no secret, so it never prompts.
    if (op->kind == Operation::Kind::Contains) return op->finish(Outcome{true, std::string(), {}});
    op->item.reset(SECRET_ITEM(g_object_ref(item)));
    GList one = {item, nullptr, nullptr};
    return unlock_then(op, &one, load_unlocked_secret);
  }
  finish_with_secret(op, item);
}

void on_store(GObject*, GAsyncResult* result, gpointer data) {
  OperationRef op = take(data);
  op->prompting = false;
  GError* raw = nullptr;
  secret_service_store_finish(nullptr, result, &raw);
  ErrorPtr error(raw);
  if (error) return op->fail(error.get());
  op->finish(Outcome{true, std::nullopt, {}});
}

void store(const OperationRef& op) {
  Attributes attrs = op->attributes();
  Value value(secret_value_new(op->secret.data(), static_cast<gssize>(op->secret.size()), "text/plain"));
  std::string label = op->account + " (" + op->service + ")";
  secret_service_store(nullptr, schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                       op->cancellable.get(), on_store, hold(op));
}

// Entries go into the default collection: a locked one is unlocked first, so that the store
// itself never has to prompt behind the caller's back.
void on_default_collection(GObject*, GAsyncResult* result, gpointer data) {
  OperationRef op = take(data);
  GError* raw = nullptr;
  SecretCollection* collection = secret_collection_for_alias_finish(result, &raw);
  ErrorPtr error(raw);
  if (error) return op->fail(error.get());
  std::unique_ptr<SecretCollection, ObjectUnref> owned(collection);
  if (!collection) {
    // No default collection yet: the service creates one, which may ask for a new password.
    op->prompting = true;
    return store(op);
  }
  if (!secret_collection_get_locked(collection)) return store(op);
  GList one = {collection, nullptr, nullptr};
  unlock_then(op, &one, store);
}

// Removal deletes every item carrying the attributes, one after another. Locked items are
// refused up front: the service would skip them silently and the entry would survive.
void delete_next(const OperationRef& op);

void on_deleted(GObject* source, GAsyncResult* result, gpointer data) {
  OperationRef op = take(data);
  GError* raw = nullptr;
  secret_item_delete_finish(SECRET_ITEM(source), result, &raw);
  ErrorPtr error(raw);
  if (error) return op->fail(error.get());
  delete_next(op);
}

void delete_next(const OperationRef& op) {
  if (op->to_delete.empty()) return op->finish(Outcome{true, std::nullopt, {}});
  std::unique_ptr<SecretItem, ObjectUnref> item(op->to_delete.back().release());
  op->to_delete.pop_back();
  secret_item_delete(item.get(), op->cancellable.get(), on_deleted, hold(op));
}

void on_remove_search(GObject*, GAsyncResult* result, gpointer data) {
  OperationRef op = take(data);
  GError* raw = nullptr;
  GList* items = secret_service_search_finish(nullptr, result, &raw);
  ErrorPtr error(raw);
  if (error) return op->fail(error.get());
  GList* locked = nullptr;
  for (GList* l = items; l; l = l->next) {
    if (secret_item_get_locked(SECRET_ITEM(l->data))) locked = g_list_prepend(locked, l->data);
    op->to_delete.emplace_back(SECRET_ITEM(l->data));  // takes the list's reference
  }
  g_list_free(items);
  if (!locked) return delete_next(op);
  unlock_then(op, locked, delete_next);
  g_list_free(locked);
}

gboolean start(gpointer data) {
  OperationRef op = take(data);
  Attributes attrs = op->attributes();
  GCancellable* cancel = op->cancellable.get();
  switch (op->kind) {
    case Operation::Kind::Get:
    case Operation::Kind::Contains:
      secret_service_search(nullptr, schema(), attrs.get(),
                            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), cancel,
                            on_search, hold(op));
      break;
    case Operation::Kind::Set:
      secret_collection_for_alias(nullptr, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancel,
                                  on_default_collection, hold(op));
      break;
    case Operation::Kind::Remove:
      secret_service_search(nullptr, schema(), attrs.get(), SECRET_SEARCH_ALL, cancel, on_remove_search, hold(op));
      break;
  }
  return G_SOURCE_REMOVE;
}

// A thread running a GLib main context of its own, so libsecret's callbacks never depend on
// the GTK main loop (which may be the very thread that waits for them).
class Worker {
 public:
  static Worker& instance() {
    // Never destroyed: the thread runs until the process ends.
    static Worker* worker = new Worker();
    return *worker;
  }

  Outcome run(OperationRef op) {
    if (g_abandoned) return Outcome{false, std::nullopt, std::string(kNoAccess) + kEnding};
    auto future = op->promise.get_future();
    {
      std::lock_guard lock(mutex_);
      waiting_.push_back(op);
    }
    g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, start, hold(op), nullptr);
    Outcome outcome = wait(op, future);
    std::lock_guard lock(mutex_);
    std::erase_if(waiting_, [&](const std::weak_ptr<Operation>& w) { return w.expired() || w.lock() == op; });
    return outcome;
  }

  // Ends every wait at once and cancels what is in flight (dismissing an open unlock prompt).
  void abandon() {
    std::vector<OperationRef> ops;
    {
      std::lock_guard lock(mutex_);
      g_abandoned = true;
      for (auto& w : waiting_)
        if (auto op = w.lock()) ops.push_back(std::move(op));
    }
    for (auto& op : ops) g_cancellable_cancel(op->cancellable.get());
  }

 private:
  // Waits for the answer within `limit`, or until the program ends; true when answered.
  bool wait_until(std::future<Outcome>& future, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!g_abandoned) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return false;
      // Short slices, so that an abandoned wait ends at once however long the limit.
      if (future.wait_for(std::min<std::chrono::steady_clock::duration>(left, 50ms)) == std::future_status::ready)
        return true;
    }
    return false;
  }

  Outcome wait(const OperationRef& op, std::future<Outcome>& future) {
    if (wait_until(future, std::chrono::milliseconds(g_timeout_ms.load()))) return future.get();
    // The service is showing its unlock prompt: give the writer time to answer it.
    if (!g_abandoned && op->prompting && wait_until(future, std::chrono::milliseconds(g_prompt_timeout_ms.load())))
      return future.get();
    bool prompted = op->prompting;
    g_cancellable_cancel(op->cancellable.get());
    if (g_abandoned) return Outcome{false, std::nullopt, std::string(kNoAccess) + kEnding};
    if (prompted) return Outcome{false, std::nullopt, std::string(kNoAccess) + kLocked};
    return Outcome{false, std::nullopt, std::string(kNoAccess) + "the Secret Service did not answer in time"};
  }

 public:

 private:
  Worker() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    }).detach();
  }

  GMainContext* context_;
  GMainLoop* loop_;
  std::mutex mutex_;
  std::vector<std::weak_ptr<Operation>> waiting_;  // guarded by mutex_
};

Outcome run(Operation::Kind kind, std::string_view service, std::string_view account, std::string_view secret = {}) {
  auto op = std::make_shared<Operation>();
  op->kind = kind;
  op->service = std::string(service);
  op->account = std::string(account);
  op->secret = std::string(secret);
  return Worker::instance().run(std::move(op));
}

}  // namespace

void set_timeout(std::chrono::milliseconds timeout) { g_timeout_ms.store(timeout.count()); }
void abandon_waits() { Worker::instance().abandon(); }
void set_prompt_timeout(std::chrono::milliseconds timeout) { g_prompt_timeout_ms.store(timeout.count()); }

Result<bool> contains(std::string_view service, std::string_view account) {
  Outcome o = run(Operation::Kind::Contains, service, account);
  if (!o.ok) return Err(std::move(o.error));
  return o.value.has_value();
}

Result<std::optional<std::string>> get(std::string_view service, std::string_view account) {
  Outcome o = run(Operation::Kind::Get, service, account);
  if (!o.ok) return Err(std::move(o.error));
  return std::move(o.value);
}

Status set(std::string_view service, std::string_view account, std::string_view secret) {
  Outcome o = run(Operation::Kind::Set, service, account, secret);
  if (!o.ok) return Err(std::move(o.error));
  return {};
}

Status remove(std::string_view service, std::string_view account) {
  Outcome o = run(Operation::Kind::Remove, service, account);
  if (!o.ok) return Err(std::move(o.error));
  return {};
}

}  // namespace tavlin::keyring
