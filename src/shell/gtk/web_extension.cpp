// The shell's part inside the web process: the engine loads it into every web process of the
// shell's web context. It answers one message from the shell, sent after a burst of large
// answers (a large workspace listed) has stopped: collect the page's garbage now. The script
// engine collects as its heap grows, and a page that then rests is never collected again, so
// the texts and objects a listing left behind would be held for as long as the writer works.
// Once a page's start has settled, the shell says so, and the compiled code of everything the
// start ran (the bytecode and machine code of the libraries, the frame and its first views,
// some 15 MiB) is dropped before that collection: at rest the page runs little of it, and what
// it runs again is compiled again as it runs, as after the engine's own drop under memory
// pressure. Pages cannot reach it: only the shell sends messages to a page's extension.
#include <JavaScriptCore/JavaScript.h>
#include <dlfcn.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>

#include "shell/gtk/web_extension.h"

namespace {

using tavlin::shell::kCollectGarbageMessage;
using tavlin::shell::kStartSettledMessage;

using Collect = void (*)(JSContextRef);

// A full, synchronous collection. The engine exports it for embedders but leaves it out of its
// installed headers; where it is missing, the public call asks for a collection soon instead.
Collect full_collection() {
  static Collect collect = [] {
    void* symbol = dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging");
    return symbol ? reinterpret_cast<Collect>(symbol) : &JSGarbageCollect;
  }();
  return collect;
}

using Release = void (*)();

// Hands the allocator's free pages back to the system now rather than when its scavenger next
// runs, as the engine itself does under memory pressure; absent where the engine hides it.
Release release_free_memory() {
  static Release release = reinterpret_cast<Release>(dlsym(RTLD_DEFAULT, "_ZN3WTF27releaseFastMallocFreeMemoryEv"));
  return release;
}

// The engine's drop of all compiled code (its own answer to memory pressure), from the engine's
// exports (absent from its installed headers); the effort value is the engine's "only when no
// collection is under way". A context group is the engine's handle of its VM.
using DropCode = void (*)(void* vm, int effort);
constexpr int kDropCodeIfNotCollecting = 1;

DropCode code_drop() {
  static auto drop = reinterpret_cast<DropCode>(dlsym(RTLD_DEFAULT, "_ZN3JSC2VM13deleteAllCodeENS_19DeleteAllCodeEffortE"));
  return drop;
}

// Called as a script function, so the engine's own call holds its lock; the engine runs the drop
// once no script is under way, before the call returns.
JSValueRef drop_from_call(JSContextRef context, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
  code_drop()(const_cast<OpaqueJSContextGroup*>(JSContextGetGroup(context)), kDropCodeIfNotCollecting);
  return JSValueMakeUndefined(context);
}

// Returns false where the engine does not export the drop, or the call failed.
bool drop_compiled_code(JSContextRef context) {
  if (!code_drop()) return false;
  JSObjectRef call = JSObjectMakeFunctionWithCallback(context, nullptr, drop_from_call);
  JSValueRef exception = nullptr;
  JSObjectCallAsFunction(context, call, nullptr, 0, nullptr, &exception);
  return exception == nullptr;
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  const bool settled = std::strcmp(name, kStartSettledMessage) == 0;
  if (!settled && std::strcmp(name, kCollectGarbageMessage) != 0) return FALSE;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  JSGlobalContextRef context = frame ? webkit_frame_get_javascript_global_context(frame) : nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
  const bool dropped = settled && context && drop_compiled_code(context);
  if (context) full_collection()(context);
  if (Release release = release_free_memory()) release();
  // Says whether the code was dropped, for anyone measuring it.
  if (settled)
    webkit_user_message_send_reply(message, webkit_user_message_new(name, g_variant_new_boolean(dropped)));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
