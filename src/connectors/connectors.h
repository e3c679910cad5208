// The catalogue and Zotero connectors and the PDF download cache: the managed ConnectorState
// and the commands the front-end calls (arXiv, OpenAlex, Crossref, Unpaywall, Zotero, PDF
// downloads).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "http/http.h"
#include "lib/dispatch.h"
#include "lib/result.h"
#include "lib/state.h"

namespace tavlin::connectors {

// The base address of one outside service: the fixed https origin, or its development
// override TAVLIN_<SERVICE>_BASE_URL. An override that is not https (or plain http on a
// loopback host) is kept as an error that every request of that service reports.
struct ServiceBase {
  std::string url;    // without a trailing slash
  std::string error;  // not empty: the override was refused
};

// Everything a connector reads besides its arguments. Long periods are parameters so tests
// can pass short ones; the defaults are the product's values.
struct ConnectorConfig {
  ServiceBase arxiv{"https://export.arxiv.org", {}};
  ServiceBase openalex{"https://api.openalex.org", {}};
  ServiceBase crossref{"https://api.crossref.org", {}};
  ServiceBase unpaywall{"https://api.unpaywall.org", {}};
  ServiceBase zotero{"https://api.zotero.org", {}};

  // The length of one second of the HTTP 429 waits (Retry-After, 1-2-4) and of the Zotero
  // `backoff` waits.
  std::chrono::nanoseconds wait_second = std::chrono::seconds(1);
  // Least time between two arXiv requests of the process.
  std::chrono::nanoseconds arxiv_spacing = std::chrono::seconds(3);
  // Cached PDFs older than this (whole seconds) are removed by the next download.
  std::chrono::seconds cache_max_age = std::chrono::seconds(1800);
  // Largest body accepted from a catalogue or Zotero answer, and from a PDF download (a
  // paper, or a long scanned book, stays well under it; more is not worth a writer's disk).
  std::size_t max_api_body_bytes = std::size_t{64} << 20;
  std::size_t max_pdf_body_bytes = std::size_t{100} << 20;

  // Every request fails with a network error once no byte has arrived for idle_timeout, and
  // once it has run for its deadline (connecting included), however the bytes trickle in. A
  // PDF download may take longer than an API answer.
  std::chrono::milliseconds idle_timeout = std::chrono::minutes(1);
  std::chrono::milliseconds request_deadline = std::chrono::minutes(5);
  std::chrono::milliseconds pdf_deadline = std::chrono::minutes(30);

  // A Zotero pull stops with an error after this many pages (of 100 items) whatever the
  // next-page links say.
  std::size_t zotero_max_pages = 2000;

  // The defaults with the TAVLIN_<SERVICE>_BASE_URL overrides applied.
  static ConnectorConfig from_environment();
};

// Checks one override value: https, or http on a loopback host; a trailing "/" is dropped.
ServiceBase resolve_base_override(const char* variable, std::string_view value, std::string fixed);

// A mutex that hands itself to waiters in arrival order (a ticket lock).
class FifoMutex {
 public:
  void lock();
  void unlock();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

class ConnectorState {
 public:
  // Builds the clients; fails with the HTTP client's text when one cannot be built.
  static Result<std::shared_ptr<ConnectorState>> create(ConnectorConfig config = ConnectorConfig::from_environment());

  const ConnectorConfig& config() const { return config_; }
  // The client of every catalogue request and of PDF downloads (redirects followed).
  http::Client& http() const { return *http_; }
  // The client of Zotero web API requests: the same settings, but redirects are not
  // followed, so the API key header never travels to a host a redirect names.
  http::Client& zotero_http() const { return *zotero_http_; }

  // Spacing of arXiv requests: the instant the last one passed, behind a FIFO lock.
  FifoMutex arxiv_lock;
  std::optional<std::chrono::steady_clock::time_point> arxiv_last_request;  // guarded by arxiv_lock

 private:
  ConnectorConfig config_;
  std::shared_ptr<http::Client> http_;
  std::shared_ptr<http::Client> zotero_http_;
};

// Registers the connector commands under their names.
void register_connector_commands(CommandTable& table);

}  // namespace tavlin::connectors
