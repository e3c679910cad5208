/*
 * Checks the PDF cache at two levels: naming and sweeping are called directly, while downloads go
 * through the connector_fetch_pdf and connector_fetch_image commands against a local fake server.
 * A download test installs a handler with serve, issues a call, then compares the answer with the
 * requests the server saw and the files in the cache folder. set_age backdates files both for the
 * direct sweep and for the sweep that a download sets off. Tests that need another limit or
 * spacing pass their own config to start, which leaves the installed handler in place.
 */
#include "connectors/pdf_cache.h"

#include <cstdlib>
#include <gtest/gtest.h>

#include "lib/crypto.h"
#include <sys/stat.h>
#include <sys/time.h>

#include <fstream>
#include <thread>

#include "fixture.h"

namespace tavlin::connectors::test {
namespace {

namespace fsys = std::filesystem;

TEST(PdfCacheNames, KeepOnlySafeCharacters) {
  struct Case {
    const char* key;
    const char* name;
  };
  // Replacement works by character, not by byte: the two-byte and the three-byte UTF-8 characters
  // in the fourth key each give a single underscore. Dots are kept, but slashes are not, so
  // "../../etc/passwd" ends as one file name that cannot climb out of the folder.
  const Case cases[] = {
      {"arxiv-2101.00001v3", "arxiv-2101.00001v3.pdf"},
      {"openalex-W1/2 3", "openalex-W1_2_3.pdf"},
      {"../../etc/passwd", ".._.._etc_passwd.pdf"},
      {"zotero-\xC3\xA9t\xE2\x82\xAC", "zotero-_t_.pdf"},
      {"", ".pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(pdf_cache::file_name_for(c.key), c.name) << c.key;
}

// Sets access and modification time to the given number of seconds ago. A negative number puts the
// file in the future. Writing to the file afterwards would reset its age, so call this last.
void set_age(const fsys::path& file, long seconds) {
  timeval now{};
  gettimeofday(&now, nullptr);
  // Keep the fraction of the second, so the age stays within the second it names for as long
  // as the test takes to reach the sweep.
  timeval times[2] = {{now.tv_sec - seconds, now.tv_usec}, {now.tv_sec - seconds, now.tv_usec}};
  ASSERT_EQ(utimes(file.c_str(), times), 0);
}

TEST(PdfCacheSweep, RemovesOnlyPdfFilesOlderThanTheLimit) {
  std::string made = (fsys::temp_directory_path() / "tavlin-sweep-XXXXXX").string();
  // mkdtemp replaces the X characters inside the string itself, so the folder path must be taken
  // from it after this call.
  ASSERT_NE(::mkdtemp(made.data()), nullptr);
  fsys::path folder = made;
  fsys::create_directories(folder / "sub.pdf");
  struct File {
    const char* name;
    long age;
    bool kept;
  };
  // The limit below is 1800 seconds and must be exceeded: 1801 is removed, 1800 stays. The files
  // aged 5000 are well past it and survive by name alone, because the extension is matched in
  // lower case, must come last and needs something before it. A modification time in the future
  // counts as young, so a negative age must not wrap round to a huge one.
  const File files[] = {
      {"old.pdf", 1801, false},  {"edge.pdf", 1800, true},  {"new.pdf", 5, true},
      {"CAPS.PDF", 5000, true},  {"a.pdf.txt", 5000, true}, {"pdf", 5000, true},
      {".pdf", 5000, true},      {"future.pdf", -600, true},
  };
  for (const auto& f : files) {
    std::ofstream(folder / f.name) << "%PDF";
    set_age(folder / f.name, f.age);
  }
  pdf_cache::sweep(folder.string(), std::chrono::seconds(1800));
  for (const auto& f : files) EXPECT_EQ(fsys::exists(folder / f.name), f.kept) << f.name;
  EXPECT_TRUE(fsys::is_directory(folder / "sub.pdf"));
  fsys::remove_all(folder);
  pdf_cache::sweep((folder / "missing").string(), std::chrono::seconds(1800));  // quietly nothing
}

class PdfFetch : public ConnectorTest {};

TEST_F(PdfFetch, DownloadsIntoTheCacheAndAnswersTheAbsolutePath) {
  serve([](const FakeRequest& r) {
    // The Location is relative and has to be resolved against the server's address, so one call
    // leads to two requests: /moved, then /files/paper.pdf.
    if (r.path() == "/moved") return reply(302, "", {{"Location", "/files/paper.pdf"}});
    if (r.path() == "/files/paper.pdf") return reply(200, "%PDF-1.7 body", {{"Content-Type", "application/pdf"}});
    return reply(404);
  });
  auto r = call("connector_fetch_pdf", {{"url", server_->base_url() + "/moved"}, {"fileKey", "openalex-W1/x"}});
  ASSERT_TRUE(r.ok()) << r.error();
  // The slash in the file key becomes an underscore, by the same naming rule as in the direct
  // test.
  EXPECT_EQ(*r, cache_folder() + "/openalex-W1_x.pdf");
  EXPECT_EQ(*fs::read_file(r->get<std::string>()), "%PDF-1.7 body");
  auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("user-agent"), kUserAgent);

  auto missing = call("connector_fetch_pdf", {{"url", server_->base_url() + "/gone"}, {"fileKey", "k"}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "PDF fetch HTTP 404 Not Found");
  EXPECT_FALSE(fsys::exists(cache_folder() + "/k.pdf"));

  // A page that answers 200 with something else (a landing or login page) is not kept.
  serve([](const FakeRequest&) { return reply(200, "<html>Sign in to read</html>", {{"Content-Type", "application/pdf"}}); });
  // The response header claims application/pdf, so the refusal has to come from looking at the
  // body.
  auto page = call("connector_fetch_pdf", {{"url", server_->base_url() + "/landing"}, {"fileKey", "page"}});
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error(), "the downloaded file is not a PDF file");
  EXPECT_FALSE(fsys::exists(cache_folder() + "/page.pdf"));
  // Failed downloads are reported through the call's result and leave no warning in the log.
  EXPECT_TRUE(warnings().empty());
}

TEST_F(PdfFetch, OnlyHttpAddressesAreFetched) {
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x.pdf", "gopher://127.0.0.1/"}) {
    auto r = call("connector_fetch_pdf", {{"url", url}, {"fileKey", "k"}});
    ASSERT_FALSE(r.ok()) << url;
  }
  // Nor followed through a redirect.
  serve([](const FakeRequest&) { return reply(302, "", {{"Location", "file:///etc/passwd"}}); });
  auto r = call("connector_fetch_pdf", {{"url", server_->base_url() + "/x"}, {"fileKey", "k"}});
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(fsys::exists(cache_folder() + "/k.pdf"));
}

TEST_F(PdfFetch, DownloadSweepsStaleFilesFirst) {
  fsys::create_directories(cache_folder());
  std::ofstream(cache_folder() + "/stale.pdf") << "old";
  std::ofstream(cache_folder() + "/fresh.pdf") << "new";
  // Ages are set after both files are written, one on each side of the 1800-second limit. The
  // sweep runs as part of the download call; no test code asks for it.
  set_age(cache_folder() + "/stale.pdf", 1801);
  set_age(cache_folder() + "/fresh.pdf", 1800);
  serve([](const FakeRequest&) { return reply(200, "%PDF"); });
  ASSERT_TRUE(call("connector_fetch_pdf", {{"url", server_->base_url() + "/p"}, {"fileKey", "k"}}).ok());
  EXPECT_FALSE(fsys::exists(cache_folder() + "/stale.pdf"));
  EXPECT_TRUE(fsys::exists(cache_folder() + "/fresh.pdf"));
}

TEST_F(PdfFetch, AnArxivSiteDownloadWaitsForTheSpacing) {
  // The handler runs on the server's side while the test waits in call, so the arrival times are
  // shared under a lock.
  std::mutex m;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  serve([&](const FakeRequest& r) {
    std::lock_guard lock(m);
    arrivals.push_back(std::chrono::steady_clock::now());
    // An Atom feed without entries is enough for the search to succeed; its purpose here is to
    // start the spacing interval.
    if (r.path() == "/api/query") return reply(200, "<feed xmlns=\"http://www.w3.org/2005/Atom\"/>");
    return reply(200, "%PDF");
  });
  auto config = fake_config();
  config.arxiv_spacing = 400ms;
  start(config);
  ASSERT_TRUE(call("arxiv_search", {{"query", "q"}}).ok());
  // The arXiv site's name anywhere in the address makes it an arXiv request.
  ASSERT_TRUE(call("connector_fetch_pdf", {{"url", server_->base_url() + "/arxiv.org/pdf/2101.00001v1"},
                                           {"fileKey", "arxiv-2101.00001v1"}})
                  .ok());
  ASSERT_TRUE(call("connector_fetch_pdf", {{"url", server_->base_url() + "/elsewhere.pdf"}, {"fileKey", "o"}}).ok());
  // Taken only after the last call has returned. Holding it earlier would block the handler and
  // with it the call.
  std::lock_guard lock(m);
  ASSERT_EQ(arrivals.size(), 3u);
  // With a spacing of 400 ms the second arrival must trail the first by at least 300 ms; the slack
  // allows for times being taken on arrival, not on sending. The third address does not name the
  // arXiv site, so it must come in under 250 ms, too soon for it to have waited.
  EXPECT_GE(arrivals[1] - arrivals[0], 300ms);
  EXPECT_LT(arrivals[2] - arrivals[1], 250ms);
}

TEST_F(PdfFetch, OversizedDownloadsAreRefusedAndWriteNothing) {
  auto config = fake_config();
  config.max_pdf_body_bytes = 1000;
  start(config);
  // The body is five times the configured cap of 1000 bytes.
  serve([](const FakeRequest&) { return reply(200, std::string(5000, 'x')); });
  auto r = call("connector_fetch_pdf", {{"url", server_->base_url() + "/big"}, {"fileKey", "big"}});
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(fsys::exists(cache_folder() + "/big.pdf"));
}

// A remote image the writer asked to see comes back as its type and bytes; anything that is
// not an image, or not reachable over http(s), is refused.
TEST_F(PdfFetch, RemoteImagesComeBackAsTypeAndBytesAndNothingElseDoes) {
  serve([](const FakeRequest& r) {
    // The type is answered in lower case and without its parameters: "Image/PNG; charset=binary"
    // becomes "image/png". The body is no real PNG, so images are judged by their header, unlike
    // PDF files.
    if (r.path() == "/a.png") return reply(200, "PNGBYTES", {{"Content-Type", "Image/PNG; charset=binary"}});
    if (r.path() == "/page") return reply(200, "<html></html>", {{"Content-Type", "text/html"}});
    if (r.path() == "/untyped") return reply(200, "x");
    return reply(404);
  });
  auto r = call("connector_fetch_image", {{"url", server_->base_url() + "/a.png"}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, Json({{"contentType", "image/png"}, {"base64", crypto::base64_encode("PNGBYTES")}}));
  // An empty error means that just the failure is checked, not its text.
  struct Case {
    std::string url;
    std::string error;
  } cases[] = {
      {server_->base_url() + "/page", "the address did not answer with an image"},
      {server_->base_url() + "/untyped", "the address did not answer with an image"},
      {server_->base_url() + "/gone", "image fetch HTTP 404 Not Found"},
      {"file:///etc/passwd", ""},
  };
  for (const auto& c : cases) {
    auto failed = call("connector_fetch_image", {{"url", c.url}});
    ASSERT_FALSE(failed.ok()) << c.url;
    if (!c.error.empty()) {
      EXPECT_EQ(failed.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace tavlin::connectors::test
