// PDF text extraction: a PDF file's text as Markdown, with the page and box of every block,
// the page count and whether the text is good enough to read.
#pragma once

#include <array>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "lib/dispatch.h"
#include "lib/json.h"
#include "lib/result.h"

namespace tavlin::pdf {

inline constexpr const char* kStatusOk = "ok";
inline constexpr const char* kStatusNeedsEnhanced = "needs_enhanced";
inline constexpr const char* kExtractor = "pdfium";
inline constexpr const char* kExtractorVersion = "chromium/7763";

// Where one block of the Markdown came from. The block's text is the block_index-th
// paragraph of the Markdown (paragraphs separated by one blank line).
struct ProvBlock {
  std::uint32_t block_index = 0;  // across the whole document, from 0
  std::uint32_t page_no = 0;      // from 1
  std::array<float, 4> bbox{};    // [left, top, right, bottom] as fractions of the page, top-left origin
};

struct ExtractPdfResult {
  std::string markdown;
  std::uint32_t page_count = 0;
  std::vector<ProvBlock> blocks;
  std::string status;
  std::string extractor = kExtractor;
  std::string extractor_version = kExtractorVersion;
};

// {markdown, page_count, blocks: [{block_index, page_no, bbox}], status, extractor,
// extractor_version}; box values as the shortest decimal form of their 32-bit floats.
Json to_json(const ExtractPdfResult& result);

// Extracts the file's text. Blocks the calling thread (run it on the blocking pool); safe to
// call from several threads at once.
Result<ExtractPdfResult> extract_blocking(const std::string& path, std::stop_token stop = {});

// Adds `extract_pdf` {filePath, extractionId?} and `cancel_extract_pdf` {extractionId}, which
// stops the extraction started under that id (answering whether one was running).
void register_commands(CommandTable& table);

}  // namespace tavlin::pdf
