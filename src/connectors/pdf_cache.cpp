/*
 * Fetches a PDF over HTTP and keeps it on disk under a name made from the caller's key. A fetch
 * first prepares the folder, which also deletes expired PDFs, then waits its turn if the URL
 * mentions the arXiv site, sends the request, checks status and content, and writes the file.
 * Failures come back as plain text. Nothing is held in memory between calls: the files' change
 * times are the cache's only record, and the arXiv spacing lives in ConnectorState.
 */
#include "connectors/pdf_cache.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "connectors/arxiv.h"
#include "lib/fs.h"
#include "lib/text.h"
#include "shell/paths.h"

namespace tavlin::connectors::pdf_cache {
namespace {

constexpr const char* kFolderName = "connectors";

// Case matters: "a.pdf" matches, while "a.PDF" and ".pdf" do not.
bool has_pdf_extension(std::string_view name) {
  // The extension is what follows the last dot, unless that dot opens the name.
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "pdf";
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

}  // namespace

// No slash survives, so the result is a single path component: "hep-th/9901001" becomes
// "hep-th_9901001.pdf".
std::string file_name_for(std::string_view key) {
  std::string out;
  std::size_t i = 0;
  while (i < key.size()) {
    unsigned char c = static_cast<unsigned char>(key[i]);
    if (c < 0x80) {
      bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
      out += keep ? static_cast<char>(c) : '_';
      ++i;
    } else {
      (void)text::decode_utf8(key, i);  // one "_" per character, however many bytes it has
      out += '_';
    }
  }
  return out + ".pdf";
}

void sweep(const std::string& folder, std::chrono::seconds max_age) {
  // Taken once, so that every file is measured against the same instant however long the listing
  // takes.
  const auto started = std::chrono::system_clock::now();
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) return;
  while (dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (!has_pdf_extension(name)) continue;
    std::string path = paths::join(folder, std::string(name));
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) continue;
    auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (modified > started) continue;
    // The cast drops fractions of a second: with a limit of 1800 s, a file aged 1800.9 s counts as
    // 1800 and stays, and one aged 1801 s goes.
    auto age = std::chrono::duration_cast<std::chrono::seconds>(started - modified);
    if (age > max_age) (void)unlink(path.c_str());
  }
}

Result<std::string> pdf_cache_dir(std::chrono::seconds max_age) {
  auto cache = paths::app_cache_dir();
  if (!cache) return Err("the application's cache folder cannot be resolved: neither XDG_CACHE_HOME nor HOME is set");
  std::error_code ec;
  std::string folder = std::filesystem::absolute(paths::join(*cache, kFolderName), ec).lexically_normal().string();
  if (ec) return Err(ec.message());
  TRY_STATUS(fs::create_directories(folder));
  sweep(folder, max_age);
  return folder;
}

bool looks_like_pdf(std::string_view bytes) {
  // substr shortens itself to a smaller body, and the whole marker has to fit, so offset 1020 is
  // the last where it may start.
  return bytes.substr(0, 1024).find("%PDF") != std::string_view::npos;
}

Result<std::string> write_cached_pdf(const std::string& folder, std::string_view key, std::string_view bytes) {
  std::string path = paths::join(folder, file_name_for(key));
  TRY_STATUS(fs::write_file_atomic(path, bytes));
  // The file is written under the path's raw bytes; only the returned text is sanitised.
  return text::sanitize_utf8(path);
}

Result<std::string> fetch_pdf(ConnectorState& state, const std::string& url, const std::string& file_key,
                              std::stop_token stop) {
  // Done before any network traffic, so an unusable folder fails without spending a request.
  std::string folder = TRY(pdf_cache_dir(state.config().cache_max_age));
  // A download from the arXiv site counts as an arXiv request for the spacing.
  if (url.find(arxiv::kSiteHost) != std::string::npos) arxiv_throttle(state, stop);
  http::Request request = pdf_request(url, state.config());
  auto response = state.http().send(request, stop);
  if (!response) return Err(response.error().message);
  if (response->status < 200 || response->status > 299) return Err("PDF fetch HTTP " + status_with_reason(response->status));
  // A landing page or an error page answered with 200 must not be kept under a .pdf name.
  if (!looks_like_pdf(response->body)) return Err("the downloaded file is not a PDF file");
  return write_cached_pdf(folder, file_key, response->body);
}

}  // namespace tavlin::connectors::pdf_cache
