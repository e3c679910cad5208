/*
 * Runs the whole plug-in host against a fake desktop, a headless application and a temporary home,
 * sending calls as the pages would. The fixture posts each call to the application's main thread
 * and waits on futures for the answer, so the tests read as plain sequences. Files, the fake
 * desktop's records and the lists behind `sync_mutex` are then inspected for side effects, above
 * all to show that refused or failed calls leave nothing behind. The update test replaces the
 * fixture's host with one that talks to a local fake server.
 */
#include <cstdlib>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

#include "lib/crypto.h"
#include "lib/deep_link.h"
#include "lib/fs.h"
#include "lib/headless.h"
#include "lib/log.h"
#include "minisign_signer.h"
#include "shell/plugins/host.h"
#include "tests/fakes/fake_server.h"

namespace tavlin::shell::plugins {
namespace {

namespace sfs = std::filesystem;
using namespace std::chrono_literals;

// Turns the host's callback-style answer into a future that a test can wait on. A promise takes
// one value only, so a call that was both resolved and rejected, or answered twice, would throw
// instead of passing unnoticed.
class PromiseReply : public Reply {
 public:
  void resolve(Json value) override { promise.set_value(Result<Json>(std::move(value))); }
  void reject(std::string error) override { promise.set_value(Err(std::move(error))); }
  std::promise<Result<Json>> promise;
};

// Records what the pages asked of the desktop.
class FakeDesktop : public Desktop {
 public:
  // The fake calls `done` before it returns, so the host must cope with an answer that arrives
  // while its own request is still on the stack.
  void read_clipboard_text(std::function<void(Result<std::optional<std::string>>)> done) override { done(clipboard); }
  Status write_clipboard_text(const std::string& text) override {
    clipboard = text;
    return {};
  }
  Status open_uri(const std::string& uri) override {
    opened.push_back(uri);
    return {};
  }
  // Answers with `reveal_answer`, which starts as success; a test puts an error there to see that
  // it reaches the page unchanged.
  void reveal(const std::vector<std::string>& paths, std::function<void(Status)> done) override {
    revealed = paths;
    done(reveal_answer);
  }
  void message_dialog(const MessageDialogRequest& r, std::function<void(Result<bool>)> done) override {
    last_message = r.message;
    done(true);
  }
  void file_dialog(const FileDialogRequest& r,
                   std::function<void(Result<std::optional<std::vector<std::string>>>)> done) override {
    done(std::optional<std::vector<std::string>>(chosen));
  }
  // Only `main` has a geometry, so saving the state of another label finds nothing to save.
  std::optional<WindowGeometry> window_geometry(const std::string& label) override {
    if (label != "main") return std::nullopt;
    return geometry;
  }
  Status set_window_geometry(const std::string& label, const WindowGeometry& g) override {
    restored.emplace_back(label, g);
    return {};
  }
  // Counts and does not quit. The exit hooks therefore run only when a test calls them, which lets
  // the restart test look at the state between the request to quit and the exit.
  void quit() override { ++quits; }
  // Keeps the host's callback so that a test can play the moment a window becomes ready. It stays
  // empty until the host is attached.
  void on_window_ready(std::function<void(const std::string&)> ready) override { window_ready = std::move(ready); }

  // Starts without a value, which stands for a clipboard holding no text and reaches the page as
  // null.
  std::optional<std::string> clipboard;
  std::vector<std::string> opened, revealed, chosen{"/picked/one"};
  Status reveal_answer;
  std::string last_message;
  // In order: x 10, y 20, width 1200, height 800, then two flags. The window-state test expects
  // the 1200 and the 20 back after a trip through the file.
  WindowGeometry geometry{10, 20, 1200, 800, false, false};
  std::vector<std::pair<std::string, WindowGeometry>> restored;
  std::function<void(const std::string&)> window_ready;
  int quits = 0;
};

class HostTest : public ::testing::Test {
 protected:
  // Creates the folders before the host, because the options below capture their paths by value.
  void SetUp() override {
    std::string made = (sfs::temp_directory_path() / "tavlin-host-XXXXXX").string();
    ASSERT_NE(::mkdtemp(made.data()), nullptr);
    root = made;
    sfs::create_directories(root / "home/ws/.tavlin");
    sfs::create_directories(root / "config");
    // The home is stored resolved. Tests compare it letter by letter with paths the host answers,
    // for instance those of `real_path`, which would differ if the temporary folder lay behind a
    // link.
    home = sfs::canonical(root / "home").string();
    HostOptions options;
    options.desktop = desktop;
    options.home = [h = home] { return std::optional<std::string>(h); };
    options.config_dir = [c = (root / "config").string()] { return std::optional<std::string>(c); };
    // Without this hook a restart would replace the test process itself.
    options.reexec = [this] { ++reexecs; };
    // Plays the sync service: notes the request, then feeds the body to `sink` piece by piece. A
    // false from the sink means the host wants no more, and the download must then return an error
    // rather than success.
    options.sync_body = [this](App&, const std::string& workspace, const std::string& hash, const SyncBodySink& sink) -> Status {
      std::string body;
      {
        std::lock_guard lock(sync_mutex);
        sync_asked.push_back(workspace + " " + hash);
        if (hash == endless_body) {
          // A service that never stops sending: only the sink's refusal ends it.
          const std::string piece(65536, 'x');
          // 65536 pieces of 65536 bytes make 4 GiB. The loop is bounded so that a host which never
          // refuses still ends the test, with an error text that no case expects.
          for (int i = 0; i < 1 << 16; ++i)
            if (!sink(piece)) return Err(std::string("downloading the body stopped"));
          return Err(std::string("the endless body ended"));
        }
        auto it = sync_bodies.find(hash);
        if (it == sync_bodies.end()) return Err(std::string(kSyncBodyMissing) + ": " + hash);
        // Copied out so that the sending loop below runs without holding the mutex.
        body = it->second;
      }
      // `substr` shortens the last piece: a body of 300000 bytes goes out as four pieces of 65536
      // and one of 37856. An empty body sends no piece and still succeeds.
      for (std::size_t at = 0; at < body.size(); at += 65536)
        if (!sink(std::string_view(body).substr(at, 65536))) return Err(std::string("downloading the body stopped"));
      return {};
    };
    // Marks a registration that comes too late. If the target already exists at this moment, "
    // (after)" is appended and the comparison with the expected list fails. The relative path is
    // taken as relative to `ws`, the only workspace of the fixture.
    options.register_self_write = [this](const std::string& relative, const std::string& hash) {
      std::lock_guard lock(sync_mutex);
      // Registered just before the write: the file is not there yet.
      sync_registered.push_back(relative + " " + hash + (sfs::exists(in_home("ws/" + relative)) ? " (after)" : ""));
    };
    host = std::make_unique<ServiceHost>(std::move(options));
  }
  void TearDown() override { sfs::remove_all(root); }

  // Sends one JSON call from the local origin and waits for the outcome. Two promises are needed
  // because two things can happen: `handle` may return false without ever answering, or it may
  // return true and answer later, perhaps from another thread.
  Result<Json> call(const std::string& window, const std::string& service, const std::string& command,
                    Json args = Json::object()) {
    auto reply = std::make_shared<PromiseReply>();
    auto future = reply->promise.get_future();
    std::promise<bool> taken;
    // The lambda may capture by reference because the wait on `taken` below does not end before
    // the lambda has set it. The reply is shared instead, so an answer that comes after the time
    // limit still finds its promise.
    app.post_main([&] {
      taken.set_value(host->handle(app, PluginCall{service, command, std::move(args), window,
                                                   std::string(kLocalOrigin), reply}));
    });
    // The two texts in angle brackets are the fixture's own. They let a test tell a call that was
    // not taken, or never answered, from an error the host sent.
    if (!taken.get_future().get()) return Err(std::string("<not handled>"));
    if (future.wait_for(10s) != std::future_status::ready) return Err(std::string("<no answer>"));
    return future.get();
  }
  std::string in_home(const std::string& rel) const { return home + "/" + rel; }

  sfs::path root;
  std::string home;
  std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
  // Declared before `host`, so the host is destroyed first and never outlives the application it
  // was used with.
  HeadlessApp app;
  std::unique_ptr<ServiceHost> host;
  int reexecs = 0;
  // What the sync service holds, by hash, and what the host asked it for.
  std::mutex sync_mutex;
  std::map<std::string, std::string> sync_bodies;
  // The hash whose body the fake service sends without end.
  std::string endless_body = std::string(64, 'e');
  std::vector<std::string> sync_asked;
  std::vector<std::string> sync_registered;
};

TEST_F(HostTest, capture_cannot_read_files) {
  // The file exists, so the first refusal cannot be a missing file in disguise.
  std::ofstream(in_home("ws/a.md")) << "text";
  auto r = call("capture", "fs", "read_text_file", {{"path", in_home("ws/a.md")}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Command plugin:fs|read_text_file not allowed by ACL");
  // And a capture write into .tavlin touches nothing.
  r = call("capture", "fs", "write_text_file", {{"path", in_home("ws/.tavlin/x.json")}, {"contents", "{}"}});
  // This one fails at the second stage: `capture` may use `write_text_file`, hence the path error
  // and not the ACL text.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "forbidden path: " + in_home("ws/.tavlin/x.json"));
  EXPECT_FALSE(sfs::exists(in_home("ws/.tavlin/x.json")));
}

TEST_F(HostTest, file_system_round_trip_with_the_shapes_pages_send) {
  // Uses a non-fatal check because a fatal one cannot leave a lambda that returns a value. A
  // failed call yields null, so the later steps still run and report their own failures.
  auto ok = [](const Result<Json>& r) {
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : Json();
  };
  ok(call("main", "fs", "mkdir", {{"path", in_home("ws/docs/sub")}, {"options", {{"recursive", true}}}}));
  ok(call("main", "fs", "write_text_file", {{"path", in_home("ws/docs/a.md")}, {"contents", "héllo"}}));
  EXPECT_EQ(ok(call("main", "fs", "read_text_file", {{"path", in_home("ws/docs/a.md")}})), "héllo");
  ok(call("main", "fs", "write_file", {{"path", in_home("ws/docs/b.bin")}, {"contents", {0, 255, 10}}}));
  EXPECT_EQ(ok(call("main", "fs", "read_file", {{"path", in_home("ws/docs/b.bin")}})), Json({0, 255, 10}));
  // The three bytes 0, 255, 10 regroup into the six-bit values 0, 15, 60 and 10, which are A, P, 8
  // and K. Three bytes need no padding.
  EXPECT_EQ(ok(call("main", "fs", "read_file", {{"path", in_home("ws/docs/b.bin")}, {"encoding", "base64"}})), "AP8K");
  // An encoding the service does not know is an error; falling back to the number array would hand
  // the page a type it did not ask for.
  EXPECT_FALSE(call("main", "fs", "read_file", {{"path", in_home("ws/docs/b.bin")}, {"encoding", "hex"}}));
  EXPECT_EQ(ok(call("main", "fs", "exists", {{"path", in_home("ws/docs/a.md")}})), true);
  EXPECT_EQ(ok(call("main", "fs", "exists", {{"path", in_home("ws/docs/none.md")}})), false);
  auto stat = ok(call("main", "fs", "stat", {{"path", in_home("ws/docs")}}));
  EXPECT_EQ(stat["isDirectory"], true);
  EXPECT_EQ(stat["isFile"], false);
  auto entries = ok(call("main", "fs", "read_dir", {{"path", in_home("ws/docs")}}));
  // Collected into a map because a directory listing comes in no fixed order.
  std::map<std::string, bool> dirs;
  for (const auto& e : entries) dirs[e["name"]] = e["isDirectory"];
  EXPECT_EQ(dirs, (std::map<std::string, bool>{{"a.md", false}, {"b.bin", false}, {"sub", true}}));
  ok(call("main", "fs", "rename", {{"oldPath", in_home("ws/docs/a.md")}, {"newPath", in_home("ws/docs/c.md")}}));
  EXPECT_TRUE(sfs::exists(in_home("ws/docs/c.md")));
  // Without `append` the write would replace the text; the next read proves the old content was
  // kept in front.
  ok(call("main", "fs", "write_text_file",
          {{"path", in_home("ws/docs/c.md")}, {"contents", "!"}, {"options", {{"append", true}}}}));
  EXPECT_EQ(ok(call("main", "fs", "read_text_file", {{"path", in_home("ws/docs/c.md")}})), "héllo!");
  ok(call("main", "fs", "remove", {{"path", in_home("ws/docs")}, {"options", {{"recursive", true}}}}));
  EXPECT_FALSE(sfs::exists(in_home("ws/docs")));

  // open / write / close through a resource id.
  auto rid = ok(call("main", "fs", "open",
                     {{"path", in_home("ws/log.txt")}, {"options", {{"write", true}, {"create", true}}}}));
  ok(call("main", "fs", "write", {{"rid", rid}, {"data", {104, 105}}}));
  // The open file is closed through the `resources` service and not through `fs`, so an id must
  // mean the same thing to both. The bytes 104 and 105 are read back as "hi" after the close.
  ok(call("main", "resources", "close", {{"rid", rid}}));
  EXPECT_EQ(ok(call("main", "fs", "read_text_file", {{"path", in_home("ws/log.txt")}})), "hi");
}

// A folder listing with stamps lets the page skip files that did not change since it read them:
// a stamp must change with every change of the file, and only settled regular files have one.
TEST_F(HostTest, read_dir_stamps_settled_regular_files_and_changes_them_with_the_file) {
  auto ok = [](const Result<Json>& r) {
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : Json();
  };
  // Lists the folder anew on each use and maps names to stamps. An entry without one has to appear
  // as null, so `is_null` below covers files that are not settled as well as links and folders.
  auto stamps = [&]() {
    std::map<std::string, Json> out;
    for (const auto& e : ok(call("main", "fs", "read_dir", {{"path", in_home("ws/docs")}, {"options", {{"stamps", true}}}})))
      out[e["name"]] = e["stamp"];
    return out;
  };
  sfs::create_directories(in_home("ws/docs/sub"));
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(in_home("ws/docs/" + name), std::ios::binary) << text;
  };
  write("old.md", "one");
  write("same.md", "same");
  sfs::create_symlink(in_home("ws/docs/old.md"), in_home("ws/docs/link.md"));
  // Just written: no stamp yet, whatever the times say.
  EXPECT_TRUE(stamps()["old.md"].is_null());
  // Longer than the time the host needs to regard a file as settled. A stamp given too early could
  // stay the same across a second write that falls within the clock's resolution, and the page
  // would then skip a changed file.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  auto settled = stamps();
  // A whole number the page's script holds exactly.
  ASSERT_TRUE(settled["old.md"].is_number_unsigned());
  // A script's numbers are doubles, which represent all integers up to 2^53; a larger stamp could
  // be rounded, and two different stamps could then look equal.
  EXPECT_LT(settled["old.md"].get<std::uint64_t>(), std::uint64_t{1} << 53);
  EXPECT_EQ(settled["old.md"], stamps()["old.md"]);
  // The link has had the same time to settle as its target, so it gets no stamp for being a link.
  // The same holds for the folder.
  EXPECT_TRUE(settled["link.md"].is_null());
  EXPECT_TRUE(settled["sub"].is_null());
  // Without the option, no stamps at all.
  for (const auto& e : ok(call("main", "fs", "read_dir", {{"path", in_home("ws/docs")}}))) EXPECT_FALSE(e.contains("stamp"));

  // Rewritten with the same length and its times put back: the change time still tells.
  struct stat before {};
  // The times must be read before the rewrite, or there would be nothing to put back.
  ASSERT_EQ(::stat(in_home("ws/docs/same.md").c_str(), &before), 0);
  write("same.md", "SAME");
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  // `utimensat` can set the access and modification times but not the change time, which the
  // kernel moves forward on this very call. A stamp made of length and modification time alone
  // would miss this edit.
  ASSERT_EQ(::utimensat(AT_FDCWD, in_home("ws/docs/same.md").c_str(), times, 0), 0);
  // The restored modification time is more than two seconds old, yet the file counts as unsettled,
  // so the change time takes part in that decision too.
  EXPECT_TRUE(stamps()["same.md"].is_null());
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  auto later = stamps();
  EXPECT_TRUE(later["same.md"].is_number_unsigned());
  EXPECT_NE(later["same.md"], settled["same.md"]);
  // The neighbour was not touched. Its stamp must survive another file's change, or one edit would
  // make the page read the whole folder again.
  EXPECT_EQ(later["old.md"], settled["old.md"]);
}

TEST_F(HostTest, atomic_writes_replace_whole_files_within_the_scopes) {
  // Lists hidden names too, so a temporary file that was left behind would show whatever it is
  // called.
  auto names = [&](const std::string& rel) {
    std::vector<std::string> out;
    for (const auto& e : sfs::directory_iterator(in_home(rel))) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  sfs::create_directories(in_home("ws/bits"));
  std::string settings = in_home("ws/.tavlin/settings.json");
  struct Case {
    const char* window;
    std::string path;
    Json contents;
    // For the byte array 37, 0, 255 the expected string is given with its length of 3, because a
    // plain literal would stop at the zero byte.
    std::string expected;  // the file afterwards, or the error's start
    bool ok;
  } cases[] = {
      {"main", settings, "{\"a\": 1}", "{\"a\": 1}", true},
      {"main", settings, "{}", "{}", true},
      {"main", in_home("ws/bits/b.pdf"), Json({37, 0, 255}), std::string("%\0\xff", 3), true},
      {"capture", in_home("ws/bits/c.md"), "# Bit", "# Bit", true},
      {"capture", settings, "x", "forbidden path: " + settings, false},
      {"main", (root / "outside.txt").string(), "x", "forbidden path: ", false},
      {"main", in_home("ws/bits/d.md"), Json({1, 300}), "invalid args `contents`", false},
  };
  // The order matters: the first two cases write the same file, and the second text is shorter. A
  // write in place that did not cut the file would leave the tail of `{"a": 1}` behind `{}`.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.path);
    auto r = call(c.window, "fs", "write_atomic", {{"path", c.path}, {"contents", c.contents}});
    if (c.ok) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*fs::read_file(c.path), c.expected);
    } else {
      ASSERT_FALSE(r);
      // A position of 0 means that the error starts with the expected text; what follows may vary
      // with the case.
      EXPECT_EQ(r.error().find(c.expected), 0u) << r.error();
    }
  }
  EXPECT_EQ(*fs::read_file(settings), "{}");
  EXPECT_EQ(names("ws/.tavlin"), (std::vector<std::string>{"settings.json"}));
  // `d.md` is absent because 300 is not a byte: the contents are checked before any file is made.
  // No temporary file is left either.
  EXPECT_EQ(names("ws/bits"), (std::vector<std::string>{"b.pdf", "c.md"}));
}

TEST_F(HostTest, a_failed_atomic_write_keeps_the_old_file_and_answers_the_error) {
  std::string file = in_home("ws/a.md");
  ASSERT_TRUE(call("main", "fs", "write_atomic", {{"path", file}, {"contents", "old"}}));
  // The process may not write files over 1 KiB: the write fails part way.
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // Exceeding the file-size limit raises SIGXFSZ, which by default ends the process. Ignored, it
  // lets the write fail with an error code that the host can report, so this must come before the
  // limit is lowered.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit lowered = saved;
  // Only the soft limit changes. The hard limit stays, so the process may raise the soft one again
  // afterwards.
  lowered.rlim_cur = 1024;
  ::setrlimit(RLIMIT_FSIZE, &lowered);
  // 8192 bytes against a limit of 1024, so the failure comes after the write has begun. The result
  // is judged only once the limit and the signal are restored, because a failed fatal check
  // returns at once and would leave both changed for later tests.
  auto r = call("main", "fs", "write_atomic", {{"path", file}, {"contents", std::string(8192, 'n')}});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot write " + file + ": File too large");
  EXPECT_EQ(*fs::read_file(file), "old");
  std::vector<std::string> left;
  for (const auto& e : sfs::directory_iterator(in_home("ws"))) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  // The temporary file must be gone although its write failed; only the workspace's own folder and
  // the old file remain.
  EXPECT_EQ(left, (std::vector<std::string>{".tavlin", "a.md"}));
}

TEST_F(HostTest, file_system_errors_pages_rely_on) {
  // A FIFO named like a document has no writer: reading it must answer at once, not wait.
  sfs::create_directories(in_home("ws/documents"));
  const std::string fifo = in_home("ws/documents/pipe.md");
  // Opening a pipe for reading normally blocks until someone opens it for writing. The file type
  // therefore has to be found out without such a wait; otherwise these cases would run into the
  // fixture's limit of ten seconds.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  struct Case {
    const char* command;
    Json args;
    std::string contains;
  } cases[] = {
      {"read_text_file", {{"path", in_home("ws/missing.md")}}, "No such file or directory (os error 2)"},
      {"read_file", {{"path", in_home("ws/missing.pdf")}}, "No such file or directory (os error 2)"},
      {"stat", {{"path", in_home("ws/missing")}}, "No such file or directory (os error 2)"},
      {"remove", {{"path", in_home("ws/missing")}}, "No such file or directory (os error 2)"},
      {"read_dir", {{"path", in_home("ws/missing")}}, "No such file or directory (os error 2)"},
      {"read_text_file", {}, "invalid args `path` for command `read_text_file`"},
      {"write_file", {{"path", in_home("ws/x")}, {"contents", {1, 300}}}, "invalid args `contents`"},
      {"read_text_file", {{"path", (root / "outside.txt").string()}}, "forbidden path: "},
      {"read_text_file", {{"path", fifo}}, "not a regular file"},
      {"read_file", {{"path", fifo}}, "not a regular file"},
      {"copy_file", {{"fromPath", fifo}, {"toPath", in_home("ws/copy.md")}}, "not a regular file"},
      {"read_text_file", {{"path", in_home("ws/documents")}}, "not a regular file"},
  };
  // The text is searched for anywhere in the error, since the host may put the command or the path
  // in front of the system's words.
  for (const auto& c : cases) {
    auto r = call("main", "fs", c.command, c.args);
    ASSERT_FALSE(r) << c.command << " " << c.args.dump();
    EXPECT_NE(r.error().find(c.contains), std::string::npos) << r.error();
  }
  // The bytes 0xff and 0xfe cannot occur in UTF-8, so the text read has to fail rather than
  // replace them silently.
  std::ofstream(in_home("ws/bad.txt")) << std::string("\xff\xfe", 2);
  auto r = call("main", "fs", "read_text_file", {{"path", in_home("ws/bad.txt")}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("valid UTF-8"), std::string::npos);
}

// The raw-bytes forms answer exactly what the JSON calls of the same name answer: the same
// grants by window and origin, the same scopes, the same file work and errors.
TEST_F(HostTest, bytes_calls_are_checked_and_answered_like_their_json_calls) {
  // Holds each byte value once. A zero byte cut short, a sign error above 127 or a conversion to
  // text would change the result.
  std::string all(256, '\0');
  for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
  std::ofstream(in_home("ws/in.pdf"), std::ios::binary) << all;
  std::ofstream(in_home("ws/.tavlin/settings.json")) << "{}";
  std::ofstream(root / "outside.bin") << "x";
  sfs::create_directories(in_home("ws/.git"));
  sfs::create_symlink(root / "outside.bin", in_home("ws/link.bin"));
  // The counterpart of the fixture's `call` for the raw form. It takes the origin as a parameter,
  // because the comparison below also covers pages from elsewhere.
  auto bytes_call = [&](const std::string& window, const std::string& command, const std::string& path,
                        std::string body, std::string origin = std::string(kLocalOrigin)) -> Result<std::string> {
    std::promise<Result<std::string>> answer;
    auto future = answer.get_future();
    std::promise<bool> taken;
    app.post_main([&] {
      taken.set_value(host->handle_bytes(
          app, BytesCall{command, path, {}, std::move(body), window, origin,
                         [&answer](Result<std::string> r) { answer.set_value(std::move(r)); }}));
    });
    if (!taken.get_future().get()) return Err(std::string("<not handled>"));
    if (future.wait_for(10s) != std::future_status::ready) return Err(std::string("<no answer>"));
    return future.get();
  };
  struct Case {
    const char* window;
    const char* command;
    std::string path;
    const char* origin;
  } cases[] = {
      {"main", "read_file", in_home("ws/in.pdf"), kLocalOrigin.data()},
      {"main", "read_file", in_home("ws/.tavlin/settings.json"), kLocalOrigin.data()},
      {"main", "read_file", in_home("ws/missing.pdf"), kLocalOrigin.data()},
      {"main", "read_file", (root / "outside.bin").string(), kLocalOrigin.data()},
      {"main", "read_file", in_home("ws/link.bin"), kLocalOrigin.data()},
      {"main", "read_file", in_home("ws/in.pdf"), "null"},
      {"main", "read_file", in_home("ws/in.pdf"), "https://evil.example"},
      {"capture", "read_file", in_home("ws/in.pdf"), kLocalOrigin.data()},
      {"", "read_file", in_home("ws/in.pdf"), kLocalOrigin.data()},
      {"main", "write_atomic", in_home("ws/out-a.bin"), kLocalOrigin.data()},
      {"main", "write_atomic", in_home("ws/.git/config"), kLocalOrigin.data()},
      {"main", "write_atomic", in_home("ws/none/x.bin"), kLocalOrigin.data()},
      {"capture", "write_atomic", in_home("ws/bits/out-c.bin"), kLocalOrigin.data()},
      {"capture", "write_atomic", in_home("ws/.tavlin/x.json"), kLocalOrigin.data()},
      {"main", "write_atomic", in_home("ws/out-o.bin"), "null"},
      {"main", "write_file", in_home("ws/out-w.bin"), kLocalOrigin.data()},
      {"capture", "write_file", in_home("ws/bits/out-w.bin"), kLocalOrigin.data()},
  };
  // Needed before the loop: the `capture` write into `bits` is meant to succeed, and an atomic
  // write does not create missing folders, as the `ws/none/x.bin` case relies on.
  sfs::create_directories(in_home("ws/bits"));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.command + " " + c.path + " from " + c.origin);
    const bool write = std::string_view(c.command) != "read_file";
    auto via_bytes = bytes_call(c.window, c.command, c.path, write ? all : std::string(), c.origin);
    std::optional<std::string> written;
    // The file is read and then removed, so that the JSON call below starts from the same state
    // and cannot pass on what the raw call left behind.
    if (via_bytes && write) {
      written = fs::read_file(c.path).value_or("<missing>");
      sfs::remove(c.path);
    }
    // The JSON call, made as the page would make it from that window and origin.
    auto reply = std::make_shared<PromiseReply>();
    auto future = reply->promise.get_future();
    Json args{{"path", c.path}};
    if (write) {
      args["contents"] = Json::array();
      for (int i = 0; i < 256; ++i) args["contents"].push_back(i);
    }
    // What `handle` returns is not needed: a call that was not taken would leave the future
    // unanswered and fail the wait below.
    app.post_main([&] {
      host->handle(app, PluginCall{"fs", c.command, args, c.window, c.origin, reply});
    });
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    auto via_json = future.get();
    // First the two must agree on success or failure. The message then shows the error of
    // whichever side failed, and only after that are the errors or the contents compared.
    ASSERT_EQ(bool(via_bytes), bool(via_json)) << (via_bytes ? via_json.error() : via_bytes.error());
    if (!via_json) {
      EXPECT_EQ(via_bytes.error(), via_json.error());
      continue;
    }
    if (write) {
      EXPECT_EQ(written, all);
      // The file from the JSON call stays in place, which is why the final listing holds
      // `out-a.bin` and `out-w.bin`.
      EXPECT_EQ(*fs::read_file(c.path), all);
    } else {
      std::string from_json;
      for (const auto& b : *via_json) from_json.push_back(static_cast<char>(b.get<int>()));
      EXPECT_EQ(*via_bytes, from_json);
    }
  }
  EXPECT_EQ(*fs::read_file(in_home("ws/in.pdf")), all);
  // Nothing but the files themselves: no temporary file of an atomic write is left.
  std::vector<std::string> left;
  for (const auto& e : sfs::directory_iterator(in_home("ws"))) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".git", ".tavlin", "bits", "in.pdf", "link.bin", "out-a.bin", "out-w.bin"}));
  // `remove` has no raw form. The empty origin would be refused if it were checked, so the "not
  // handled" answer shows that an unknown command is turned away before the permission check.
  auto unknown = bytes_call("main", "remove", in_home("ws/in.pdf"), "");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "<not handled>");
}

// A body from the sync service is written as the page's atomic write of the same path would
// be: the same grant and scope; only a body that hashes to what was asked for reaches the file,
// and a refused call never asks the service.
TEST_F(HostTest, write_sync_body_lands_a_checked_body_as_an_atomic_write) {
  // Long enough to arrive in five pieces. The values repeat every 251 bytes, which does not divide
  // 65536, so pieces joined in the wrong order would give different content and a different hash.
  std::string body(300000, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7919) % 251);
  const std::string hash = crypto::sha256_hex(body);
  // The service will hold a text under this hash that does not produce it, which gives the
  // mismatch case its input.
  const std::string other = crypto::sha256_hex("other");
  {
    std::lock_guard lock(sync_mutex);
    sync_bodies[hash] = body;
    sync_bodies[other] = "not the other body";
  }
  sfs::create_directories(in_home("ws/sources"));
  sfs::create_directories(in_home("ws/bits"));
  std::ofstream(in_home("ws/sources/kept.pdf")) << "old";
  using Params = std::vector<std::pair<std::string, std::string>>;
  // Expects `handle_bytes` to return true even where the call will be refused: a refusal is an
  // answer through the callback, not a command the host does not know.
  auto pull = [&](const std::string& window, const std::string& path, Params params,
                  std::string origin = std::string(kLocalOrigin)) -> Result<std::string> {
    std::promise<Result<std::string>> answer;
    auto future = answer.get_future();
    app.post_main([&] {
      EXPECT_TRUE(host->handle_bytes(app, BytesCall{"write_sync_body", path, std::move(params), {}, window, origin,
                                                    [&answer](Result<std::string> r) { answer.set_value(std::move(r)); }}));
    });
    if (future.wait_for(10s) != std::future_status::ready) return Err(std::string("<no answer>"));
    return future.get();
  };
  const Params good{{"workspace_id", "ws-1"}, {"body_hash", hash}};
  auto landed = pull("main", in_home("ws/sources/scan.pdf"), {{"workspace_id", "ws-1"}, {"body_hash", hash}, {"relative_path", "sources/scan.pdf"}});
  ASSERT_TRUE(landed) << landed.error();
  // The answer is the number of bytes written as decimal text, "300000" here.
  EXPECT_EQ(*landed, std::to_string(body.size()));
  EXPECT_EQ(*fs::read_file(in_home("ws/sources/scan.pdf")), body);
  {
    std::lock_guard lock(sync_mutex);
    EXPECT_EQ(sync_asked, (std::vector<std::string>{"ws-1 " + hash}));
    // The entry lacks " (after)", so the registration came before the file existed. One request
    // and one registration also rule out a second download or a second notice.
    EXPECT_EQ(sync_registered, (std::vector<std::string>{"sources/scan.pdf " + hash}));
    // Cleared because the cases below count the requests from zero.
    sync_asked.clear();
    sync_registered.clear();
  }

  // For a `body_size` of 1000 the first piece is already too long. For 2097152, which is 32 pieces
  // of 65536, the limit is passed by the 33rd. A size of 2^30 + 1 is one byte over the greatest
  // size allowed and is refused without asking the service.
  struct Case {
    const char* window;
    std::string path;
    Params params;
    const char* origin;
    std::string error;
    // False for cases that must be settled locally: the grant, the scope and the form of the
    // parameters are checked before the download starts. That keeps values such as `../../admin`
    // or an id with a line break out of a request.
    bool asks;  // the service is asked
  } cases[] = {
      {"main", in_home("ws/sources/kept.pdf"), {{"workspace_id", "ws-1"}, {"body_hash", other}, {"relative_path", "sources/kept.pdf"}}, kLocalOrigin.data(),
       std::string(kSyncBodyMismatch) + ": " + other, true},
      {"main", in_home("ws/sources/kept.pdf"), {{"workspace_id", "ws-1"}, {"body_hash", std::string(64, 'a')}},
       kLocalOrigin.data(), std::string(kSyncBodyMissing) + ": " + std::string(64, 'a'), true},
      // The declared size bounds the download: a body longer than it, or one without end, is
      // cut off there and nothing reaches the file.
      {"main", in_home("ws/sources/kept.pdf"), {{"workspace_id", "ws-1"}, {"body_hash", hash}, {"body_size", "1000"}},
       kLocalOrigin.data(), "the service sent more than the 1000 bytes of the body", true},
      {"main", in_home("ws/sources/kept.pdf"), {{"workspace_id", "ws-1"}, {"body_hash", endless_body}, {"body_size", "2097152"}},
       kLocalOrigin.data(), "the service sent more than the 2097152 bytes of the body", true},
      {"main", in_home("ws/sources/kept.pdf"), {{"workspace_id", "ws-1"}, {"body_hash", hash}, {"body_size", std::to_string((1ULL << 30) + 1)}},
       kLocalOrigin.data(), "larger than 1073741824 bytes", false},
      {"main", in_home("ws/sources/kept.pdf"), {{"workspace_id", "ws-1"}, {"body_hash", hash}, {"body_size", "-5"}},
       kLocalOrigin.data(), "invalid args `body_size`", false},
      {"capture", in_home("ws/.tavlin/kept.pdf"), good, kLocalOrigin.data(), "forbidden path", false},
      {"", in_home("ws/sources/kept.pdf"), good, kLocalOrigin.data(),
       "Command plugin:fs|write_atomic not allowed by ACL", false},
      {"main", in_home("ws/sources/kept.pdf"), good, "https://evil.example",
       "Command plugin:fs|write_atomic not allowed by ACL", false},
      {"main", (root / "outside.pdf").string(), good, kLocalOrigin.data(), "forbidden path", false},
      {"main", in_home("ws/.git/kept.pdf"), good, kLocalOrigin.data(), "forbidden path", false},
      {"main", in_home("ws/sources/kept.pdf"), {{"body_hash", hash}}, kLocalOrigin.data(),
       "invalid args `workspace_id` for command `write_sync_body`", false},
      {"main", in_home("ws/sources/kept.pdf"), {{"workspace_id", "ws-1"}}, kLocalOrigin.data(),
       "invalid args `body_hash` for command `write_sync_body`", false},
      {"main", in_home("ws/sources/kept.pdf"), {{"workspace_id", "ws-1"}, {"body_hash", "../../admin"}},
       kLocalOrigin.data(), "invalid args `body_hash`", false},
      {"main", in_home("ws/sources/kept.pdf"), {{"workspace_id", "ws\n1"}, {"body_hash", hash}}, kLocalOrigin.data(),
       "invalid args `workspace_id`", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.path + " from " + c.origin + " expecting " + c.error);
    auto r = pull(c.window, c.path, c.params, c.origin);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    std::lock_guard lock(sync_mutex);
    // Checked for each case and then cleared, so a request too many is reported under the case
    // that caused it.
    EXPECT_EQ(sync_asked.size(), c.asks ? 1u : 0u);
    sync_asked.clear();
  }
  // A refused body registers nothing, leaves the file as it was and no temporary beside it.
  EXPECT_EQ(sync_registered, std::vector<std::string>{});
  // The mismatch case passes a `relative_path`, so the empty registration list and the old text
  // here show that the hash is compared before the write is announced or made.
  EXPECT_EQ(*fs::read_file(in_home("ws/sources/kept.pdf")), "old");
  std::vector<std::string> left;
  for (const auto& e : sfs::directory_iterator(in_home("ws/sources"))) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"kept.pdf", "scan.pdf"}));
}

TEST_F(HostTest, read_text_files_answers_each_path_as_read_text_file_would) {
  sfs::create_directories(in_home("ws/docs/sub"));
  sfs::create_directories(root / "outside");
  std::ofstream(in_home("ws/docs/a.md")) << "alpha";
  std::ofstream(in_home("ws/docs/é.md")) << "héllo";
  std::ofstream(in_home("ws/docs/bad.md")) << std::string("\xff\xfe", 2);
  std::ofstream(root / "outside/secret.md") << "secret";
  sfs::create_symlink(root / "outside/secret.md", in_home("ws/docs/escape.md"));
  ASSERT_EQ(::mkfifo(in_home("ws/docs/pipe.md").c_str(), 0644), 0);
  // A mix in which only two paths can be read. The others fail in different ways: missing, not
  // UTF-8, a folder, a link leading outside, a forbidden folder and a pipe. One bad path must not
  // fail the whole call.
  const std::vector<std::string> paths = {
      in_home("ws/docs/a.md"),       in_home("ws/docs/missing.md"), in_home("ws/docs/é.md"),
      in_home("ws/docs/bad.md"),     in_home("ws/docs/sub"),        in_home("ws/docs/escape.md"),
      in_home("ws/.git/config"),     in_home("ws/docs/pipe.md"),
  };
  auto r = call("main", "fs", "read_text_files", {{"paths", paths}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    const Json& got = (*r)[i];
    // The single read serves as the reference, so the two commands cannot drift apart in text or
    // in error wording.
    auto one = call("main", "fs", "read_text_file", {{"path", paths[i]}});
    // Each entry has either `text` or `error`, never both; comparing the whole object also catches
    // extra members.
    if (one) EXPECT_EQ(got, Json({{"text", *one}}));
    else EXPECT_EQ(got, Json({{"error", one.error()}}));
  }
  EXPECT_EQ((*r)[0], Json({{"text", "alpha"}}));
  EXPECT_EQ((*r)[2], Json({{"text", "héllo"}}));

  // A batch larger than one thread's share comes back whole and in order.
  std::vector<std::string> many;
  // Each file holds its own number, so an answer that landed in the wrong position would be
  // noticed.
  for (int i = 0; i < 300; ++i) {
    many.push_back(in_home("ws/docs/sub/n" + std::to_string(i) + ".md"));
    std::ofstream(many.back()) << "note " << i;
  }
  r = call("main", "fs", "read_text_files", {{"paths", many}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), many.size());
  for (int i = 0; i < 300; ++i) EXPECT_EQ((*r)[i], Json({{"text", "note " + std::to_string(i)}}));

  // An empty list is a valid request and gives an empty list, unlike a missing `paths`, which is
  // an error in the next loop.
  EXPECT_EQ(*call("main", "fs", "read_text_files", {{"paths", Json::array()}}), Json::array());
  for (const Json& args : {Json::object(), Json{{"paths", "a"}}, Json{{"paths", {1}}}}) {
    auto bad = call("main", "fs", "read_text_files", args);
    ASSERT_FALSE(bad) << args.dump();
    EXPECT_NE(bad.error().find("invalid args `paths` for command `read_text_files`"), std::string::npos) << bad.error();
  }
  // The command as a whole is refused to `capture`, so here the call fails instead of giving one
  // error per path.
  auto refused = call("capture", "fs", "read_text_files", {{"paths", {in_home("ws/docs/a.md")}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Command plugin:fs|read_text_files not allowed by ACL");
}

TEST_F(HostTest, read_text_files_cuts_texts_after_their_front_matter_when_asked) {
  // The same cuts as the page's own frontMatterPart, whose reading of each cut text is the
  // reading of the whole.
  struct Case {
    // `cut` is the text up to and including the closing line, with a byte order mark and CRLF kept
    // as they are. A text that does not open with a `---` line gives an empty string, and one
    // whose block is never closed comes back whole. Anything behind the closing dashes on the same
    // line stays, as in `---trailing`.
    std::string text, cut;
  } cases[] = {
      {"---\nid: a\ntitle: A\n---\n\nBody.\n", "---\nid: a\ntitle: A\n---\n"},
      {"\xEF\xBB\xBF---\nid: x\n---\nbody", "\xEF\xBB\xBF---\nid: x\n---\n"},
      {"---\r\nid: x\r\n---\r\nbody\r\n", "---\r\nid: x\r\n---\r\n"},
      {"---\n---\nbody", "---\n---\nbody"},
      {"---\r\n\r\n---\r\nbody", "---\r\n\r\n---\r\n"},
      {"---\nid: x\n---trailing\nbody", "---\nid: x\n---trailing\n"},
      {"---\nid: x\n---", "---\nid: x\n---"},
      {"---\nid: x\nbody", "---\nid: x\nbody"},
      {"id: x\n---\nbody", ""},
      {"---x\nid: x\n---\n", ""},
      {"---\r\rid: x\n---\n", ""},
      {"", ""},
  };
  std::vector<std::string> paths;
  // File names follow the case index, so position `i` in the answer belongs to case `i`.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    paths.push_back(in_home("ws/c" + std::to_string(i) + ".md"));
    std::ofstream(paths.back(), std::ios::binary) << cases[i].text;
  }
  // A file whose body is not UTF-8 fails as a whole, front matter or not.
  paths.push_back(in_home("ws/bad.md"));
  // The invalid byte lies behind the closing line, in the part that would be cut off. The error
  // below shows that the whole file is validated first and only then cut.
  std::ofstream(paths.back(), std::ios::binary) << "---\nid: x\n---\n" << std::string("\xff", 1);
  auto r = call("main", "fs", "read_text_files", {{"paths", paths}, {"frontMatter", true}});
  ASSERT_TRUE(r) << r.error();
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ((*r)[i], Json({{"text", cases[i].cut}})) << i;
  // The twelve cases fill positions 0 to 11, so the broken file is at index 12.
  EXPECT_EQ((*r)[std::size(cases)], Json({{"error", "failed to read " + paths.back() + ": stream did not contain valid UTF-8"}}));
  // The option must be a bool; a string is refused rather than read as true.
  EXPECT_FALSE(call("main", "fs", "read_text_files", {{"paths", paths}, {"frontMatter", "yes"}}));
}

TEST_F(HostTest, copy_file_copies_natively_and_answers_the_digests) {
  std::string payload(3000, '\0');
  // The cast keeps the low eight bits of `i * 7`. As 7 is odd, all 256 byte values occur, zero
  // included.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  std::ofstream(in_home("ws/in.pdf"), std::ios::binary) << payload;
  auto r = call("main", "fs", "copy_file",
                {{"fromPath", in_home("ws/in.pdf")}, {"toPath", in_home("ws/out.pdf")}, {"headBytes", 1024}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["size"], 3000);
  EXPECT_EQ((*r)["sha256"], crypto::sha256_hex(payload));
  // `headSha256` covers only the first `headBytes` bytes of the source, here 1024 of 3000, while
  // `sha256` covers all of it. One copy thus yields both digests without a second read by the
  // page.
  EXPECT_EQ((*r)["headSha256"], crypto::sha256_hex(payload.substr(0, 1024)));
  EXPECT_EQ(*tavlin::fs::read_file(in_home("ws/out.pdf")), payload);

  struct Case {
    Json args;
    std::string contains;
  } cases[] = {
      // An existing target is never overwritten (and stays as it was).
      {{{"fromPath", in_home("ws/in.pdf")}, {"toPath", in_home("ws/out.pdf")}}, "File exists"},
      {{{"fromPath", in_home("ws/none.pdf")}, {"toPath", in_home("ws/x.pdf")}}, "No such file or directory (os error 2)"},
      {{{"fromPath", (root / "outside.pdf").string()}, {"toPath", in_home("ws/y.pdf")}}, "forbidden path: "},
      {{{"fromPath", in_home("ws/in.pdf")}, {"toPath", (root / "outside.pdf").string()}}, "forbidden path: "},
      {{{"fromPath", in_home("ws/in.pdf")}, {"toPath", in_home("ws/z.pdf")}, {"headBytes", -1}}, "invalid args `headBytes`"},
  };
  // Source and target are checked against the scopes separately: two of the cases differ only in
  // which of the two paths lies outside the home.
  for (const auto& c : cases) {
    auto failed = call("main", "fs", "copy_file", c.args);
    ASSERT_FALSE(failed) << c.args.dump();
    EXPECT_NE(failed.error().find(c.contains), std::string::npos) << failed.error();
  }
  EXPECT_EQ(*tavlin::fs::read_file(in_home("ws/out.pdf")), payload);
  // A copy that could not open its source must not leave an empty target behind.
  EXPECT_FALSE(sfs::exists(in_home("ws/x.pdf")));
  EXPECT_FALSE(sfs::exists(root / "outside.pdf"));
  EXPECT_EQ(call("capture", "fs", "copy_file", {{"fromPath", in_home("ws/in.pdf")}, {"toPath", in_home("ws/c.pdf")}}).error(),
            "Command plugin:fs|copy_file not allowed by ACL");
}

TEST_F(HostTest, real_path_resolves_links_and_keeps_a_missing_tail) {
  sfs::create_directories(in_home("elsewhere/papers"));
  sfs::create_directories(in_home("ws/documents"));
  // Lets a folder in the workspace stand for one elsewhere in the home, so the resolved path is
  // visibly different and still within the scope.
  sfs::create_directory_symlink(in_home("elsewhere/papers"), in_home("ws/sources"));
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {in_home("ws/documents"), in_home("ws/documents")},
      {in_home("ws/sources/a.md"), in_home("elsewhere/papers/a.md")},
      {in_home("ws/sources/../documents/x.md"), in_home("elsewhere/documents/x.md")},
      {in_home("ws/.tavlin"), in_home("ws/.tavlin")},
  };
  // Traced for `ws/sources/../documents/x.md`: `sources` leads to `elsewhere/papers`, `..` goes up
  // from there to `elsewhere`, and `documents/x.md` is appended although neither part exists.
  // Removing `sources/..` as text would have given `ws/documents/x.md`.
  for (const auto& c : cases) {
    auto r = call("main", "fs", "real_path", {{"path", c.path}});
    ASSERT_TRUE(r) << c.path << ": " << r.error();
    EXPECT_EQ(r->get<std::string>(), c.expected) << c.path;
  }
  // This folder was never created, so the answer comes from the scope and does not reveal whether
  // anything is there.
  auto outside = call("main", "fs", "real_path", {{"path", (root / "outside").string()}});
  ASSERT_FALSE(outside);
  EXPECT_NE(outside.error().find("forbidden path: "), std::string::npos);
  EXPECT_FALSE(call("capture", "fs", "real_path", {{"path", in_home("ws")}}));
}

TEST_F(HostTest, path_service) {
  // These answers come from the text of the path alone. In `join` an absolute part discards what
  // came before it, so `/a`, `/b`, `c` gives `/b/c`, and `..` removes the part in front of it. A
  // name that only begins with a dot has no extension, and of `.tar.gz` only the last part counts.
  struct Case {
    const char* command;
    Json args;
    Json expected;
  } cases[] = {
      {"join", {{"paths", {"/a/b", "c", "../d.md"}}}, "/a/b/d.md"},
      {"join", {{"paths", {"/a", "/b", "c"}}}, "/b/c"},
      {"join", {{"paths", {"a/", "b"}}}, "a/b"},
      {"dirname", {{"path", "/a/b/c.md"}}, "/a/b"},
      {"dirname", {{"path", "/a/"}}, "/"},
      {"dirname", {{"path", "c.md"}}, "."},
      {"basename", {{"path", "/a/b/c.md"}}, "c.md"},
      {"basename", {{"path", "/a/b/c.md"}, {"ext", ".md"}}, "c"},
      {"extname", {{"path", "/a/b/c.tar.gz"}}, "gz"},
      {"extname", {{"path", "/a/.hidden"}}, ""},
      {"normalize", {{"path", "/a/./b/../c/"}}, "/a/c"},
      {"is_absolute", {{"path", "/a"}}, true},
      {"is_absolute", {{"path", "a"}}, false},
  };
  for (const auto& c : cases) {
    // Sent from `capture`, which shows that the path service is not reserved for `main`.
    auto r = call("capture", "path", c.command, c.args);
    ASSERT_TRUE(r) << c.command << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.command << " " << c.args.dump();
  }
}

TEST_F(HostTest, events_from_one_page_reach_the_others) {
  Json bit = {{"id", "b1"}, {"body", "note"}};
  ASSERT_TRUE(call("capture", "event", "emit", {{"event", "tavlin://bit-created"}, {"payload", bit}}));
  auto seen = app.wait_for_event("tavlin://bit-created", 5s);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->window, "");  // every window
  EXPECT_EQ(seen->payload, bit);
  // Sent without a payload, which is allowed; the target label then becomes the window of the
  // delivered event.
  ASSERT_TRUE(call("capture", "event", "emit_to", {{"target", "main"}, {"event", "ping"}}));
  seen = app.wait_for_event("ping", 5s);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->window, "main");
  auto bad = call("main", "event", "emit", {{"event", "no spaces"}});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("invalid event name"), std::string::npos);
}

// A log sink that keeps the records in a list. It holds a plain pointer to that list, so the list
// must live until the sink is uninstalled.
class CaptureSink : public log::Sink {
 public:
  explicit CaptureSink(std::vector<log::Record>* out) : out_(out) {}
  void write(const log::Record& record, const std::string&) override { out_->push_back(record); }
  std::vector<log::Record>* out_;
};

TEST_F(HostTest, page_log_records_reach_the_native_log) {
  std::vector<log::Record> records;
  std::vector<std::unique_ptr<log::Sink>> sinks;
  sinks.push_back(std::make_unique<CaptureSink>(&records));
  // The log takes over the sinks and works for the whole process, so from here on all records land
  // in `records`, until `uninstall`.
  log::install(std::move(sinks));
  ASSERT_TRUE(call("main", "log", "log",
                   {{"level", 5}, {"message", "boom"}, {"location", "app/frame"}, {"keyValues", {{"k", "v"}, {"u", nullptr}}}}));
  ASSERT_TRUE(call("capture", "log", "log", {{"level", 4}, {"message", "careful"}}));
  // 9 is outside the known levels; the call is refused, and the count of two below shows that
  // nothing was logged for it.
  auto bad = call("main", "log", "log", {{"level", 9}, {"message", "x"}});
  log::uninstall();
  ASSERT_FALSE(bad);
  ASSERT_EQ(records.size(), 2u);
  // The page's location is appended to `webview:`; without a location the target is `webview`
  // alone, as the second record shows.
  EXPECT_EQ(records[0].target, "webview:app/frame");
  EXPECT_EQ(records[0].level, log::Level::Error);
  EXPECT_EQ(records[0].message, "boom");
  // Two key values were sent and one arrives: the null one is dropped rather than logged as text.
  ASSERT_EQ(records[0].fields.size(), 1u);
  EXPECT_EQ(records[0].fields[0].key, "k");
  EXPECT_EQ(records[1].target, "webview");
  EXPECT_EQ(records[1].level, log::Level::Warn);
}

// The page logs only its errors: the entries its listings pass over are logged by the listing,
// each once, in lines of a bounded length.
TEST_F(HostTest, entries_a_listing_skips_are_logged_once_each_with_their_reason) {
  sfs::create_directories(in_home("ws/odd"));
  std::ofstream(in_home("ws/odd/plain.md")) << "text";
  // The folder gets six entries, four of which cannot be listed: the pipe, the name that is not
  // UTF-8, the link to itself and the link to nothing.
  ASSERT_EQ(::mkfifo(in_home("ws/odd/pipe.md").c_str(), 0600), 0);
  std::ofstream(in_home("ws/odd/bad-\xff.md")) << "text";
  sfs::create_symlink("loop.md", in_home("ws/odd/loop.md"));
  sfs::create_symlink("plain.md", in_home("ws/odd/link.md"));
  // 250 characters stay just below Linux's limit of 255 bytes for a name, so the entry can be
  // created and still calls for shortening in the log line.
  const std::string long_name(250, 'n');
  sfs::create_symlink("missing", in_home("ws/odd/" + long_name));
  std::vector<log::Record> records;
  std::vector<std::unique_ptr<log::Sink>> sinks;
  sinks.push_back(std::make_unique<CaptureSink>(&records));
  log::install(std::move(sinks));
  ASSERT_TRUE(call("main", "fs", "read_dir", {{"path", in_home("ws/odd")}}));
  // The number of records after the first listing; the second listing must not raise it.
  const std::size_t first = records.size();
  ASSERT_TRUE(call("main", "fs", "read_dir", {{"path", in_home("ws/odd")}}));
  log::uninstall();
  EXPECT_EQ(records.size(), first) << "a second listing logs nothing again";
  std::map<std::string, std::string> lines;
  for (const auto& r : records) {
    EXPECT_EQ(r.level, log::Level::Warn);
    EXPECT_LT(r.message.size(), 400u) << r.message;
    // Finds the line of each entry by the start of its name. For the long one four letters are
    // enough, as its name may be shortened in the log.
    for (std::string name : {"pipe.md", "bad-", "loop.md", "nnnn"})
      if (r.message.find("/ws/odd/" + name) != std::string::npos) lines[name] = r.message;
  }
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines["pipe.md"].find(": it is not a regular file or folder"), std::string::npos) << lines["pipe.md"];
  // The bytes ef bf bd are the replacement character U+FFFD, put in place of the invalid byte so
  // that the log itself stays valid UTF-8.
  EXPECT_NE(lines["bad-"].find("bad-\xef\xbf\xbd.md: its name is not valid UTF-8"), std::string::npos) << lines["bad-"];
  EXPECT_NE(lines["loop.md"].find(": the link cannot be followed: Too many levels of symbolic links"), std::string::npos)
      << lines["loop.md"];
  EXPECT_NE(lines["nnnn"].find(" bytes): the link cannot be followed: No such file or directory"), std::string::npos)
      << lines["nnnn"];
  // Four lines for four skipped entries also means that no entry was logged twice within the first
  // listing.
  EXPECT_EQ(records.size(), 4u) << "the plain file and the good link are not skipped";
}

TEST_F(HostTest, opener_clipboard_and_dialogs_go_to_the_desktop) {
  ASSERT_TRUE(call("main", "opener", "open_url", {{"url", "https://example.org/"}}));
  auto refused = call("main", "opener", "open_url", {{"url", "file:///etc/passwd"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Not allowed to open url file:///etc/passwd");
  // Holds one address only: the refused one never reached the desktop.
  EXPECT_EQ(desktop->opened, std::vector<std::string>{"https://example.org/"});

  ASSERT_TRUE(call("main", "opener", "reveal_item_in_dir", {{"paths", {in_home("ws/.tavlin")}}}));
  EXPECT_EQ(desktop->revealed, std::vector<std::string>{in_home("ws/.tavlin")});
  // Where neither a file manager nor a folder handler answers, the page hears why.
  desktop->reveal_answer = Err("failed to open file:///h: no handler");
  auto unrevealed = call("main", "opener", "reveal_item_in_dir", {{"paths", {in_home("ws")}}});
  ASSERT_FALSE(unrevealed);
  EXPECT_EQ(unrevealed.error(), "failed to open file:///h: no handler");

  // The clipboard is still empty, which is an answer of null and not an error.
  EXPECT_EQ(*call("main", "clipboard-manager", "read_text"), Json());
  ASSERT_TRUE(call("main", "clipboard-manager", "write_text", {{"text", "copied"}}));
  EXPECT_EQ(*call("main", "clipboard-manager", "read_text"), "copied");

  // The desktop gives the same one-element list both times. The host shapes it by `multiple`: a
  // single string when false, an array when true, even for one file.
  EXPECT_EQ(*call("main", "dialog", "open", {{"options", {{"multiple", false}}}}), "/picked/one");
  EXPECT_EQ(*call("main", "dialog", "open", {{"options", {{"multiple", true}}}}), Json({"/picked/one"}));
  EXPECT_EQ(*call("main", "dialog", "message", {{"message", "Sure?"}}), true);
  EXPECT_EQ(desktop->last_message, "Sure?");
}

TEST_F(HostTest, window_state_is_kept_for_main_only) {
  host->attach(app);
  // Plays the exit: the hook registered by `attach` asks the desktop for the geometry of `main`
  // and writes the file that is restored below.
  app.run_exit_hooks();
  auto file = root / "config" / kWindowStateFile;
  ASSERT_TRUE(sfs::exists(file));
  ASSERT_TRUE(desktop->window_ready);
  // A window other than `main` becomes ready, and nothing may be restored for it although a saved
  // state exists.
  desktop->window_ready("capture");
  EXPECT_TRUE(desktop->restored.empty());
  desktop->window_ready("main");
  ASSERT_EQ(desktop->restored.size(), 1u);
  EXPECT_EQ(desktop->restored[0].second.width, 1200);
  EXPECT_EQ(desktop->restored[0].second.y, 20);
  // Success without effect: for another label the command is no error, but the count below stays
  // at one.
  ASSERT_TRUE(call("main", "window-state", "restore_state", {{"label", "capture"}}));
  EXPECT_EQ(desktop->restored.size(), 1u);
  EXPECT_EQ(*call("main", "window-state", "filename"), kWindowStateFile);
}

TEST_F(HostTest, restart_runs_after_the_exit_event) {
  ASSERT_TRUE(call("main", "process", "restart"));
  // The restart only asks the desktop to quit. The new process starts from the exit hooks, after
  // the application has had its chance to save its state; starting it at once would skip that.
  EXPECT_EQ(desktop->quits, 1);
  EXPECT_EQ(reexecs, 0);
  app.run_exit_hooks();
  EXPECT_EQ(reexecs, 1);
}

TEST_F(HostTest, deep_link_start_url_and_unknown_commands) {
  // The launch addresses are kept for the whole process rather than in the host, so they can be
  // set after the host was made.
  deep_link::set_launch_urls({"tavlin://oauth-callback?code=1"});
  EXPECT_EQ(*call("main", "deep-link", "get_current"), Json({"tavlin://oauth-callback?code=1"}));
  // Granted but not provided here, or a service the shell lacks: the shell answers not-found.
  for (const char* service : {"menu", "nope"}) {
    auto r = call("main", service, "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "<not handled>") << service;
  }
  // A command of a known service that no window is granted is refused.
  auto r = call("main", "window", "frobnicate");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Command plugin:window|frobnicate not allowed by ACL");
}

TEST_F(HostTest, updates_from_main_only_and_only_with_the_configured_key) {
  // Two independent keys: the updater is configured with `key`, while `other` signs an update that
  // it has to turn down.
  auto key = tavlin::testing::make_minisign_key();
  auto other = tavlin::testing::make_minisign_key();
  std::string payload = "new program";
  // The handler captures this by reference and reads it on each request, so changing it between
  // two checks changes what the server offers.
  std::string signature;
  // Starts with an empty handler because the real one needs the server's own address, which is
  // known only once the server exists.
  tavlin::testing::FakeServer server([](const tavlin::testing::FakeRequest&) { return tavlin::testing::FakeResponse{}; });
  // The manifest points the download at the same fake.
  server.set_handler([&](const tavlin::testing::FakeRequest& r) {
    tavlin::testing::FakeResponse res;
    // One path answers with the manifest and any other with the program itself, so the download
    // address inside the manifest only has to differ from the manifest's path.
    if (r.path() == "/tavlin/stable/latest.json")
      res.body = Json{{"version", "0.2.0"},
                      {"platforms",
                       {{"linux-x86_64",
                         {{"url", server.base_url() + "/morva"}, {"signature", crypto::base64_encode(signature)}}}}}}
                     .dump();
    else
      res.body = payload;
    return res;
  });
  std::string installed = (root / "morva").string();
  // Installed as an executable file. Its text tells later whether an update replaced it.
  ASSERT_TRUE(fs::write_file_atomic(installed, "old program", 0755));
  updater::Config config;
  config.endpoint = server.base_url() + "/tavlin/stable/latest.json";
  config.pubkey = key.setting();
  config.install_path = installed;
  HostOptions options;
  options.desktop = desktop;
  options.home = [h = home] { return std::optional<std::string>(h); };
  options.updater = std::make_shared<updater::Updater>(config, *http::Client::create(http::connector_client_options()));
  // Replaces the fixture's host. `call` goes through the member, so it now reaches this one.
  host = std::make_unique<ServiceHost>(std::move(options));

  auto refused = call("capture", "updater", "check");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Command plugin:updater|check not allowed by ACL");
  // The refusal came before any network traffic, so `capture` cannot even cause a request.
  EXPECT_EQ(server.request_count(), 0u);

  // Signed with another key: refused, nothing installed.
  signature = tavlin::testing::minisign_sign(other, payload, "timestamp:1");
  auto found = call("main", "updater", "check");
  // The check succeeds although the signature is from the wrong key: the manifest is only reported
  // here, and the signature is tested against the downloaded bytes.
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ((*found)["version"], "0.2.0");
  // The configuration above sets no version, so this is the updater's own number for the running
  // program, and the expectation has to change with it.
  EXPECT_EQ((*found)["currentVersion"], "0.1.8");
  auto installed_bad = call("main", "updater", "download_and_install", {{"rid", (*found)["rid"]}});
  ASSERT_FALSE(installed_bad);
  EXPECT_NE(installed_bad.error().find("another key"), std::string::npos) << installed_bad.error();
  // The rejected download must not be kept: installing with the same id finds nothing to install,
  // and the old program stays in place.
  auto not_downloaded = call("main", "updater", "install", {{"rid", (*found)["rid"]}});
  ASSERT_FALSE(not_downloaded);
  EXPECT_EQ(*fs::read_file(installed), "old program");

  // The configured key: downloaded with progress on the page's channel, then installed.
  signature = tavlin::testing::minisign_sign(key, payload, "timestamp:2");
  std::vector<Json> progress;
  // Collects what the host sends to the page's channels; the channel number is ignored, since only
  // one is in use.
  app.set_channel_sink([&](std::uint64_t, const Json& m) { progress.push_back(m); });
  // A new check is needed to fetch the manifest with the new signature. It also gives a new id,
  // which the two calls below use.
  found = call("main", "updater", "check");
  ASSERT_TRUE(found) << found.error();
  // The page names its channel by a string ending in the channel's number, 7 here. Download and
  // install are separate steps this time, so the verified bytes must be kept under the id in
  // between.
  ASSERT_TRUE(call("main", "updater", "download", {{"rid", (*found)["rid"]}, {"onEvent", "__CHANNEL__:7"}}));
  ASSERT_TRUE(call("main", "updater", "install", {{"rid", (*found)["rid"]}}));
  EXPECT_EQ(*fs::read_file(installed), payload);
  // Progress messages may still be queued for the main thread when the calls return; they have to
  // be delivered before the list is read.
  app.drain_main();
  // At least three: the start, one or more pieces of data, and the end. How many pieces there are
  // depends on how the body arrives, so only the first and the last are fixed.
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front()["event"], "Started");
  EXPECT_EQ(progress.back()["event"], "Finished");
}

}  // namespace
}  // namespace tavlin::shell::plugins
