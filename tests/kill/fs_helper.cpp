// tavlin-fs-helper: the shell's file-system service over standard input and output, so a
// script can drive the front-end's storage code under Node through the same native calls
// (permission checks included) as the app's pages. Each input line is a call
//   {"id": <number>, "command": "<fs command>", "args": {...}}
// checked as a call of the `main` window's page; each output line answers one call:
//   {"id": <number>, "ok": <value>}  or  {"id": <number>, "error": "<text>"}
// Answers come in the order the calls finish. The home folder is $HOME.
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "lib/headless.h"
#include "lib/json.h"
#include "shell/plugins/host.h"

namespace {

std::mutex g_out;

void answer(const tavlin::Json& line) {
  std::string text = tavlin::to_json_text(line);
  std::lock_guard lock(g_out);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class LineReply : public tavlin::Reply {
 public:
  explicit LineReply(tavlin::Json id) : id_(std::move(id)) {}
  void resolve(tavlin::Json value) override { answer(tavlin::Json{{"id", id_}, {"ok", std::move(value)}}); }
  void reject(std::string error) override { answer(tavlin::Json{{"id", id_}, {"error", std::move(error)}}); }

 private:
  tavlin::Json id_;
};

}  // namespace

int main() {
  tavlin::HeadlessApp app;
  tavlin::shell::plugins::ServiceHost host;
  std::string line;
  while (std::getline(std::cin, line)) {
    auto request = tavlin::parse_json(line);
    if (!request || !request->is_object() || !request->contains("command")) {
      answer(tavlin::Json{{"id", nullptr}, {"error", "not a call: " + line.substr(0, 80)}});
      continue;
    }
    tavlin::Json id = request->value("id", tavlin::Json());
    auto reply = std::make_shared<LineReply>(id);
    tavlin::shell::PluginCall call{"fs", request->value("command", std::string()), request->value("args", tavlin::Json::object()),
                                   "main", std::string(tavlin::shell::plugins::kLocalOrigin), reply};
    app.post_main([&app, &host, call = std::move(call)]() mutable {
      auto reply = call.reply;
      if (!host.handle(app, std::move(call))) reply->reject("unknown command");
    });
  }
  app.drain_main();
  return 0;
}
