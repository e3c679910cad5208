/*
 * Finds the PDFium library, binds its functions into a PdfiumApi and keeps one initialised copy
 * for the process. pdfium() builds the candidate folders, load_pdfium() tries them through
 * bind_library() and then the system loader, and the engine is initialised before its pointer is
 * published in g_engine. Two locks take part, g_init_mutex around the set-up and engine_mutex()
 * around engine calls, taken in that order.
 */
#include "pdf/engine.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "lib/fs.h"
#include "lib/log.h"

#ifndef TAVLIN_BUILD_RESOURCES_DIR
#define TAVLIN_BUILD_RESOURCES_DIR ""
#endif

namespace tavlin::pdf {
namespace {

constexpr const char* kLibsFolder = "libs";
constexpr const char* kResourcesEnv = "TAVLIN_RESOURCES_DIR";

// dlerror() of the last failed dl call, or a fallback.
std::string loader_error(const char* fallback) {
  const char* e = dlerror();
  return e ? std::string(e) : std::string(fallback);
}

// Unloads the library when bind_library leaves early, as on a missing required symbol; on success
// the handle is released first.
struct LibraryCloser {
  void operator()(void* handle) const {
    if (handle) dlclose(handle);
  }
};
using LibraryHandle = std::unique_ptr<void, LibraryCloser>;

// The slot's own type decides the cast, so a wrong signature in PdfiumApi would still compile. On
// failure the slot keeps its value and `error` takes the loader's message.
template <class F>
bool bind_symbol(void* handle, const char* name, F& slot, std::string& error) {
  // Clears any older error, so that loader_error below reports this lookup and not an earlier one.
  dlerror();
  void* symbol = dlsym(handle, name);
  if (!symbol) {
    error = loader_error(name);
    return false;
  }
  slot = reinterpret_cast<F>(symbol);
  return true;
}

Result<PdfiumApi> bind_library(const std::string& file) {
  dlerror();
  LibraryHandle handle(dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL));
  if (!handle) return Err(loader_error("dlopen failed"));
  PdfiumApi api{};
  std::string error;
  void* h = handle.get();
  // The chain stops at the first missing symbol, so `error` tells of that one.
  bool ok = bind_symbol(h, "FPDF_InitLibrary", api.FPDF_InitLibrary, error) &&
            bind_symbol(h, "FPDF_LoadCustomDocument", api.FPDF_LoadCustomDocument, error) &&
            bind_symbol(h, "FPDF_GetLastError", api.FPDF_GetLastError, error) &&
            bind_symbol(h, "FPDF_CloseDocument", api.FPDF_CloseDocument, error) &&
            bind_symbol(h, "FPDF_GetPageCount", api.FPDF_GetPageCount, error) &&
            bind_symbol(h, "FPDF_LoadPage", api.FPDF_LoadPage, error) &&
            bind_symbol(h, "FPDF_ClosePage", api.FPDF_ClosePage, error) &&
            bind_symbol(h, "FPDF_GetPageWidthF", api.FPDF_GetPageWidthF, error) &&
            bind_symbol(h, "FPDF_GetPageHeightF", api.FPDF_GetPageHeightF, error) &&
            bind_symbol(h, "FPDFText_LoadPage", api.FPDFText_LoadPage, error) &&
            bind_symbol(h, "FPDFText_ClosePage", api.FPDFText_ClosePage, error) &&
            bind_symbol(h, "FPDFText_CountChars", api.FPDFText_CountChars, error) &&
            bind_symbol(h, "FPDFText_GetUnicode", api.FPDFText_GetUnicode, error) &&
            bind_symbol(h, "FPDFText_IsGenerated", api.FPDFText_IsGenerated, error) &&
            bind_symbol(h, "FPDFText_GetTextObject", api.FPDFText_GetTextObject, error) &&
            bind_symbol(h, "FPDFText_GetCharBox", api.FPDFText_GetCharBox, error) &&
            bind_symbol(h, "FPDFText_GetFontSize", api.FPDFText_GetFontSize, error) &&
            bind_symbol(h, "FPDFText_GetMatrix", api.FPDFText_GetMatrix, error) &&
            bind_symbol(h, "FPDFText_GetCharOrigin", api.FPDFText_GetCharOrigin, error);
  if (!ok) return Err(error);
  // A missing optional symbol leaves a null pointer and does not fail the binding; callers test it
  // first, as pdfium() does with FPDF_SetSystemFontInfo.
  std::string optional_error;
  if (!bind_symbol(h, "FPDF_SetSystemFontInfo", api.FPDF_SetSystemFontInfo, optional_error))
    api.FPDF_SetSystemFontInfo = nullptr;
  if (!bind_symbol(h, "FPDFText_GetLooseCharBox", api.FPDFText_GetLooseCharBox, optional_error))
    api.FPDFText_GetLooseCharBox = nullptr;
  // Bound for good: the engine is never unloaded.
  (void)handle.release();
  return api;
}

// Quotes and backslashes get a backslash in front: the items a and b"c give ["a", "b\"c"].
std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    for (char c : items[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "]";
}

// Whether `dir` ends with the folders of the relative path `tail` (lib/morva).
bool ends_with_folders(const std::filesystem::path& dir, const std::filesystem::path& tail) {
  std::vector<std::filesystem::path> have, want;
  for (const auto& part : dir.lexically_normal()) if (!part.empty()) have.push_back(part);
  for (const auto& part : tail.lexically_normal()) if (!part.empty()) want.push_back(part);
  if (want.empty() || want.size() > have.size()) return false;
  // Compares from the last folder back: for /usr/lib/morva and lib/morva it checks morva, then
  // lib, and stops there.
  return std::equal(want.rbegin(), want.rend(), have.rbegin());
}

// The system fonts the engine is given: none. Reading text needs no font files: a font the
// document does not embed is read with the engine's own standard fonts, and the engine's default
// source would first open every font file of the system's font folders, which costs more than
// reading a short document.
FpdfSystemFontInfo g_no_system_fonts{
    1,
    [](FpdfSystemFontInfo*) {},
    [](FpdfSystemFontInfo*, void*) {},
    [](FpdfSystemFontInfo*, int, int, int, int, const char*, int*) -> void* { return nullptr; },
    [](FpdfSystemFontInfo*, const char*) -> void* { return nullptr; },
    [](FpdfSystemFontInfo*, void*, unsigned int, unsigned char*, unsigned long) -> unsigned long { return 0; },
    [](FpdfSystemFontInfo*, void*, char*, unsigned long) -> unsigned long { return 0; },
    [](FpdfSystemFontInfo*, void*) { return 0; },
    [](FpdfSystemFontInfo*, void*) {},
};

std::mutex g_init_mutex;
bool g_init_poisoned = false;  // guarded by g_init_mutex
std::atomic<const PdfiumApi*> g_engine{nullptr};

}  // namespace

// With /opt/app/bin and no environment folder, the list begins /opt/app/bin/resources/libs,
// /opt/app/bin/resources, /opt/app/resources/libs, /opt/app/resources. An environment variable set
// to nothing counts as unset, and no folder is checked for existence here.
std::vector<std::string> pdfium_candidate_folders(const std::string& exe_dir) {
  std::vector<std::string> resource_folders;
  if (const char* env = std::getenv(kResourcesEnv); env && *env) resource_folders.emplace_back(env);
  if (!exe_dir.empty()) {
    resource_folders.push_back(exe_dir + "/resources");
    resource_folders.push_back(std::filesystem::path(exe_dir).parent_path().string() + "/resources");
  }
  std::vector<std::string> folders;
  for (const auto& folder : resource_folders) {
    folders.push_back(folder + "/" + kLibsFolder);
    folders.push_back(folder);
  }
#ifdef TAVLIN_INSTALL_LIBDIR
  // The installed tree keeps the engine in <prefix>/lib/morva: the folder of the helper programs
  // installed there (the PDF worker), and beside the folder of the program in bin.
  if (!exe_dir.empty()) {
    const std::filesystem::path exe(exe_dir);
    if (ends_with_folders(exe, TAVLIN_INSTALL_LIBDIR))
      folders.push_back(exe.string());
    else
      folders.push_back((exe.parent_path() / TAVLIN_INSTALL_LIBDIR).lexically_normal().string());
  }
#endif
  if (*TAVLIN_BUILD_RESOURCES_DIR) folders.emplace_back(TAVLIN_BUILD_RESOURCES_DIR);
  return folders;
}

std::vector<std::string> pdfium_candidate_folders() { return pdfium_candidate_folders(fs::own_folder()); }

Result<PdfiumApi> load_pdfium(const std::vector<std::string>& folders) {
  for (const auto& folder : folders) {
    auto api = bind_library(folder + "/" + kPdfiumLibraryName);
    if (api) return api;
  }
  // A bare file name, without a slash, makes dlopen search the system's library path. If that
  // fails too, its message is the one returned; those of the folders are dropped.
  auto api = bind_library(kPdfiumLibraryName);
  if (api) return api;
  return Err("could not bind pdfium (looked in " + quoted_list(folders) + "): " + api.error());
}

// Once published, the engine is returned without a lock. Call this without holding engine_mutex():
// the first call takes that mutex itself, and std::mutex is not recursive.
Result<const PdfiumApi*> pdfium() {
  if (const PdfiumApi* engine = g_engine.load(std::memory_order_acquire)) return engine;
  std::lock_guard init_lock(g_init_mutex);
  if (g_init_poisoned) return Err("pdfium init lock poisoned");
  // Looks again under the lock, since another thread may have finished the set-up while this one
  // waited; going on would initialise the library twice.
  if (const PdfiumApi* engine = g_engine.load(std::memory_order_acquire)) return engine;
  try {
    auto api = load_pdfium(pdfium_candidate_folders());
    // An ordinary load failure leaves the poison flag alone, so the next call searches again; only
    // an exception sets it for good.
    if (!api) return Err(std::move(api).error());
    auto engine = std::make_unique<const PdfiumApi>(*api);
    {
      std::lock_guard engine_lock(engine_mutex());
      engine->FPDF_InitLibrary();
      // The engine keeps this pointer, so the struct has to outlive the call, as a global does.
      if (engine->FPDF_SetSystemFontInfo) engine->FPDF_SetSystemFontInfo(&g_no_system_fonts);
    }
    // Stored only after initialisation: the release store pairs with the acquire loads above, so a
    // thread that sees the pointer also sees a filled table and a started engine.
    g_engine.store(engine.release(), std::memory_order_release);  // kept for the process's life
    return g_engine.load(std::memory_order_acquire);
  } catch (...) {
    // A binding that died half-way leaves nothing to trust; later extractions refuse.
    g_init_poisoned = true;
    throw;
  }
}

// A function-local static is built on first use, thread-safely, so the mutex exists whoever asks
// first.
std::mutex& engine_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace tavlin::pdf
