// Shared set-up of the connector tests: a loopback fake standing in for every service, the
// real command table on a headless app with a ConnectorState pointed at the fake and short
// waits, a private cache folder, and a log sink that keeps the records.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connectors/connectors.h"
#include "fake_server.h"
#include "lib/commands/command_table.h"
#include "lib/fs.h"
#include "lib/headless.h"
#include "lib/log.h"

namespace tavlin::connectors::test {

using namespace std::chrono_literals;
using tavlin::testing::FakeRequest;
using tavlin::testing::FakeResponse;
using tavlin::testing::FakeServer;

inline FakeResponse reply(int status, std::string body = {},
                          std::vector<std::pair<std::string, std::string>> headers = {}) {
  FakeResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

inline FakeResponse json_reply(int status, std::string body,
                               std::vector<std::pair<std::string, std::string>> headers = {}) {
  // Added after the caller's headers without looking for a Content-Type among them; use reply() to
  // send another type.
  headers.emplace_back("Content-Type", "application/json");
  return reply(status, std::move(body), std::move(headers));
}

// Compared as a whole with what the OpenAlex and Crossref commands send, so a change to the
// version or contact there has to be repeated here.
inline const char* kUserAgent = "Morva/0.1.8 (mailto:support@morva.app)";

// Records may be written from other threads while a test reads, so both sides lock, and records()
// hands out a copy that can be walked without the lock.
class LogCapture : public log::Sink {
 public:
  void write(const log::Record& record, const std::string&) override {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
  }
  std::vector<log::Record> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<log::Record> records_;
};

// One fake for all services; each test sets its handler.
class ConnectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string made = (std::filesystem::temp_directory_path() / "tavlin-connectors-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer, and the
    // path is taken only afterwards.
    ASSERT_NE(::mkdtemp(made.data()), nullptr);
    cache_home_ = made;
    std::filesystem::create_directories(cache_home_);
    ::setenv("XDG_CACHE_HOME", cache_home_.c_str(), 1);
    auto sink = std::make_unique<LogCapture>();
    // Borrowed pointer, taken before the move empties sink. It is meant for use only while the log
    // sinks are installed.
    logs_ = sink.get();
    std::vector<std::unique_ptr<log::Sink>> sinks;
    sinks.push_back(std::move(sink));
    log::install(std::move(sinks));
    // A test that sends without calling serve() gets a 500 instead of a plausible answer.
    server_ = std::make_unique<FakeServer>([](const FakeRequest&) { return reply(500); });
  }

  void TearDown() override {
    // The app goes first, since it may still be using the server, the log and the cache folder
    // that are taken down after it.
    app_.reset();
    server_.reset();
    log::uninstall();
    std::filesystem::remove_all(cache_home_);
  }

  // Every service at the fake, short waits.
  ConnectorConfig fake_config() const {
    ConnectorConfig c;
    // The second member is the error text; empty means the address is usable. Needs server_, so
    // this works only after SetUp().
    for (ServiceBase* b : {&c.arxiv, &c.openalex, &c.crossref, &c.unpaywall, &c.zotero}) *b = {server_->base_url(), {}};
    // Length of one back-off "second": a Retry-After of 5 waits 50 ms.
    c.wait_second = 10ms;
    c.arxiv_spacing = 200ms;
    return c;
  }

  // Starts the app with this configuration (call after changing it).
  void start(ConnectorConfig config) {
    // Replaces a running app, so a test can switch configuration midway.
    app_ = std::make_unique<HeadlessApp>(&command_table());
    auto state = ConnectorState::create(std::move(config));
    ASSERT_TRUE(state.ok());
    app_->states().manage<ConnectorState>(*state);
  }
  void start() { start(fake_config()); }

  Result<Json> call(std::string_view command, Json args = Json::object()) {
    // Starts the default configuration on first use; one passed to start() earlier is kept.
    if (!app_) start();
    return app_->call(command, std::move(args), "main", 20s);
  }

  void serve(tavlin::testing::FakeHandler handler) { server_->set_handler(std::move(handler)); }
  std::vector<FakeRequest> requests() const { return server_->requests(); }

  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& r : logs_->records())
      if (r.level == log::Level::Warn) out.push_back(r.message);
    return out;
  }

  // Has to match the folder the download command writes to, or a check that a file is absent would
  // pass without proving anything.
  std::string cache_folder() const { return (cache_home_ / "com.prask.tavlin" / "connectors").string(); }

  std::filesystem::path cache_home_;
  LogCapture* logs_ = nullptr;
  std::unique_ptr<FakeServer> server_;
  std::unique_ptr<HeadlessApp> app_;
};

// A file that cannot be read is recorded as a failure and gives an empty string, so the test
// carries on with that.
inline std::string fixture(const std::string& name) {
  auto text = fs::read_file(std::string(TAVLIN_CONNECTOR_FIXTURES) + "/" + name);
  EXPECT_TRUE(text.ok()) << name;
  return text.ok() ? *text : std::string();
}

}  // namespace tavlin::connectors::test
