#include <exception>
#include <optional>

#include "pdf/pdf.h"

namespace tavlin::pdf {

void register_commands(CommandTable& table) {
  // Task thread: the extraction itself runs on the blocking pool.
  table.add("extract_pdf", Run::Async, [](CommandContext& ctx) -> Result<Json> {
    std::string path = TRY(ctx.text("filePath"));
    std::optional<Result<ExtractPdfResult>> result;
    try {
      result.emplace(ctx.app().runtime().run_blocking([path] { return extract_blocking(path); }));
    } catch (const std::exception& e) {
      return Err(std::string("extract_pdf join error: ") + e.what());
    } catch (...) {
      return Err("extract_pdf join error: the extraction task failed");
    }
    if (!*result) return Err(std::move(*result).error());
    return to_json(**result);
  });
}

}  // namespace tavlin::pdf
