// The shell's part inside the web process: the engine loads it into every web process of the
// shell's web context. It answers one message from the shell, sent after a burst of large
// answers (a large workspace listed) has stopped: collect the page's garbage now. The script
// engine collects as its heap grows, and a page that then rests is never collected again, so
// the texts and objects a listing left behind would be held for as long as the writer works.
// Pages cannot reach it: only the shell sends messages to a page's extension.
#include <JavaScriptCore/JavaScript.h>
#include <dlfcn.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>

#include "shell/gtk/web_extension.h"

namespace {

using tavlin::shell::kCollectGarbageMessage;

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

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), kCollectGarbageMessage) != 0) return FALSE;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  JSGlobalContextRef context = frame ? webkit_frame_get_javascript_global_context(frame) : nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (context) full_collection()(context);
  if (Release release = release_free_memory()) release();
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
