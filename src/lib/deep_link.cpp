/*
 * Keeps handlers and launch addresses in two separate lists under one mutex; publish passes its
 * addresses to the handlers and stores nothing.
 */
#include "deep_link.h"

#include <mutex>

namespace tavlin::deep_link {
namespace {
std::mutex g_mutex;
std::vector<Handler> g_handlers;
std::vector<std::string> g_launch_urls;
}  // namespace

void subscribe(Handler handler) {
  std::lock_guard lock(g_mutex);
  g_handlers.push_back(std::move(handler));
}

void publish(const std::vector<std::string>& urls) {
  std::vector<Handler> handlers;
  {
    std::lock_guard lock(g_mutex);
    // Copied so the handlers run with the lock released; one that calls subscribe or launch_urls
    // would otherwise lock g_mutex twice on its own thread.
    handlers = g_handlers;
  }
  for (auto& h : handlers) h(urls);
}

void set_launch_urls(std::vector<std::string> urls) {
  std::lock_guard lock(g_mutex);
  g_launch_urls = std::move(urls);
}

void add_launch_urls(const std::vector<std::string>& urls) {
  std::lock_guard lock(g_mutex);
  g_launch_urls.insert(g_launch_urls.end(), urls.begin(), urls.end());
}

std::vector<std::string> launch_urls() {
  std::lock_guard lock(g_mutex);
  return g_launch_urls;
}

bool is_app_scheme_url(const std::string& url) { return url.rfind("tavlin:", 0) == 0; }

}  // namespace tavlin::deep_link
