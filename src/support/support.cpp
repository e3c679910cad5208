/*
 * Builds a mailto link whose subject and body are filled in with the program version, the system
 * version and the log folder. The parts are gathered as plain text, and the subject and body are
 * percent-encoded whole at the end, so no value needs escaping earlier. The system version comes
 * in as a function, which lets a caller replace the real lookup, and its failure is logged without
 * stopping the link.
 */
#include "support.h"

#include <sys/utsname.h>

#include "lib/fs.h"
#include "lib/log.h"
#include "lib/text.h"
#include "shell/paths.h"

namespace tavlin::support {
namespace {
constexpr const char* kTarget = "support";

// With nothing extra to keep, even "." becomes %2E, and a character of several bytes is encoded
// byte by byte.
std::string encode_all_but_alnum(std::string_view s) { return text::percent_encode_keeping(s, ""); }

// Removes one pair of matching quotes and leaves escapes inside as they are. The length check
// keeps a lone quote from counting as both ends.
std::string unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return std::string(v.substr(1, v.size() - 2));
  return std::string(v);
}
}  // namespace

Result<std::string> read_system_version(const std::string& os_release_path) {
  auto content = fs::read_file(os_release_path);
  if (!content) return Err("os-release read failed: " + content.error());
  std::string pretty;
  std::string_view rest(*content);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    // 12 is the length of "PRETTY_NAME=". The loop does not stop at a match, so the last such line
    // wins.
    if (line.rfind("PRETTY_NAME=", 0) == 0) pretty = unquote(text::trim(line.substr(12)));
  }
  pretty = std::string(text::trim(text::sanitize_utf8(pretty)));
  if (pretty.empty()) return Err("os-release has no PRETTY_NAME");
  struct utsname u {};
  // A failed uname only leaves out the kernel part; the name alone is still a valid answer.
  if (uname(&u) == 0) pretty += std::string(", kernel ") + u.release;
  return pretty;
}

std::string display_log_folder() {
  auto dir = paths::log_dir().value_or("unknown");
  // The slash in the comparison keeps /home/ann from matching /home/anna/logs. With the right
  // home, /home/ann/logs becomes ~/logs.
  if (auto home = paths::home(); home && dir.rfind(*home + "/", 0) == 0) dir = "~" + dir.substr(home->size());
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::string build_support_mailto_with(const std::function<Result<std::string>()>& system_version,
                                      const std::string& log_folder) {
  std::string version = "unknown";
  if (auto v = system_version(); v) {
    version = *v;
  } else {
    log::error(kTarget, "mailto: " + v.error());
  }
  std::string subject = std::string("Morva support \u2014 v") + kProgramVersion;
  // The three values start in one column.
  std::string body = std::string("Morva version:  ") + kProgramVersion + "\n" + "Linux version:  " + version + "\n" +
                     "Logs:           " + log_folder + "\n" + "\n" + "Describe the problem:\n";
  return std::string("mailto:") + kSupportAddress + "?subject=" + encode_all_but_alnum(subject) +
         "&body=" + encode_all_but_alnum(body);
}

std::string build_support_mailto() {
  return build_support_mailto_with([] { return read_system_version(); }, display_log_folder());
}

}  // namespace tavlin::support
