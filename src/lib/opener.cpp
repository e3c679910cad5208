/*
 * Keeps one process-wide URL opener behind a mutex and calls it on request.
 */
#include "opener.h"

#include <mutex>

namespace tavlin::opener {
namespace {
std::mutex g_mutex;
OpenUrl g_opener;
}  // namespace

void set_url_opener(OpenUrl opener) {
  std::lock_guard lock(g_mutex);
  g_opener = std::move(opener);
}

Status open_url(const std::string& url) {
  OpenUrl opener;
  {
    // Copying lets the opener run without the lock held.
    std::lock_guard lock(g_mutex);
    opener = g_opener;
  }
  if (!opener) return Err("no URL opener is installed");
  return opener(url);
}

}  // namespace tavlin::opener
