/*
 * Registers one command that extracts a PDF on the blocking pool and one that cancels it. They
 * meet in a mutex-guarded map from extraction id to stop source: the first enters its id before
 * the work starts, the second looks it up and requests a stop.
 */
#include <exception>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <optional>

#include "pdf/pdf.h"

namespace tavlin::pdf {

namespace {
// The extractions the page may still cancel, by the id it started them under.
struct Running {
  std::mutex mutex;
  std::map<std::string, std::stop_source> by_id;
};
Running& running() {
  static Running r;
  return r;
}
}  // namespace

void register_commands(CommandTable& table) {
  // Task thread: the extraction itself runs on the blocking pool.
  table.add("extract_pdf", Run::Async, [](CommandContext& ctx) -> Result<Json> {
    std::string path = TRY(ctx.text("filePath"));
    auto id = TRY(ctx.optional_text("extractionId"));
    std::stop_source stop;
    if (id) {
      std::lock_guard lock(running().mutex);
      // Copies of a stop_source share one stop state, so a request through the map's copy reaches
      // the token handed to the extraction.
      running().by_id.insert_or_assign(*id, stop);
    }
    // Takes the id out of the map on every way out from here, error returns included; a cancel
    // that comes later finds nothing and answers false.
    struct Forget {
      std::optional<std::string> id;
      ~Forget() {
        if (!id) return;
        std::lock_guard lock(running().mutex);
        running().by_id.erase(*id);
      }
    } forget{id};
    std::optional<Result<ExtractPdfResult>> result;
    try {
      result.emplace(ctx.app().runtime().run_blocking([path, token = stop.get_token()] { return extract_blocking(path, token); }));
    } catch (const std::exception& e) {
      return Err(std::string("extract_pdf join error: ") + e.what());
    } catch (...) {
      return Err("extract_pdf join error: the extraction task failed");
    }
    if (!*result) return Err(std::move(*result).error());
    return to_json(**result);
  });
  table.add("cancel_extract_pdf", Run::Sync, [](CommandContext& ctx) -> Result<Json> {
    std::string id = TRY(ctx.text("extractionId"));
    std::lock_guard lock(running().mutex);
    auto it = running().by_id.find(id);
    if (it == running().by_id.end()) return Json(false);
    it->second.request_stop();
    return Json(true);
  });
}

}  // namespace tavlin::pdf
