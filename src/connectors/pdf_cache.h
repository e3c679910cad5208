// The folder downloaded PDFs are handed over in, its sweep of old files, and the download
// command's body.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "connectors/common.h"

namespace tavlin::connectors::pdf_cache {

// The key with every character other than A-Z, a-z, 0-9, "-" and "." replaced by "_" (one
// per character), then ".pdf".
std::string file_name_for(std::string_view key);

// Removes the files named *.pdf whose last change lies more than max_age (whole seconds)
// before the sweep started; anything it cannot read or remove is left.
void sweep(const std::string& folder, std::chrono::seconds max_age);

// The folder "connectors" in the application's cache folder: created, swept, returned.
Result<std::string> pdf_cache_dir(std::chrono::seconds max_age);

// True when the bytes begin like a PDF file: "%PDF" within the first 1024 bytes, as readers
// accept it.
bool looks_like_pdf(std::string_view bytes);

// Writes the bytes under the key's file name (atomically, replacing an earlier file) and
// returns the absolute path.
Result<std::string> write_cached_pdf(const std::string& folder, std::string_view key, std::string_view bytes);

// Body of connector_fetch_pdf.
Result<std::string> fetch_pdf(ConnectorState& state, const std::string& url, const std::string& file_key,
                              std::stop_token stop);

}  // namespace tavlin::connectors::pdf_cache
