// The thirteen bridge commands. They run synchronously in the dispatcher and take only the
// state's short locks: handing a reply to a waiting request never blocks on it.
#include <cctype>

#include "bridge/bridge.h"
#include "bridge/state.h"
#include "lib/log.h"

namespace tavlin::bridge {
namespace {

constexpr const char* kTarget = "tavlin_lib::bridge";
constexpr const char* kNotInitialised = "bridge state not initialised";
constexpr std::string_view kUrnPrefix = "urn:uuid:";

// The cast matters: isxdigit is undefined for a negative char, which a byte of 0x80 or more can be
// where char is signed.
bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Accepts the standard textual UUID forms (hyphenated, 32 digits, braced, urn:uuid:) in any
// letter case; yields the lower-case hyphenated form.
Result<std::string> parse_uuid(std::string_view s) {
  // Each wrapper is recognised by its exact length, so stripping it leaves 36 characters: 38 is
  // two braces plus 36, and 45 is the nine-character prefix plus 36. A wrapped id without hyphens
  // therefore matches neither test and ends in the length error.
  std::string_view body = s;
  if (body.size() == 38 && body.front() == '{' && body.back() == '}')
    body = body.substr(1, 36);
  else if (body.size() == 45 && body.substr(0, kUrnPrefix.size()) == kUrnPrefix)
    body = body.substr(kUrnPrefix.size());
  // Both accepted layouts are reduced to the same 32 digits, so the output loop below can index 0
  // to 31 without a check.
  std::string digits;
  if (body.size() == 36) {
    for (std::size_t i = 0; i < 36; ++i) {
      // These indexes count from zero while the error text counts from one, so index 8 is position
      // 9 in the message.
      bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
      if (hyphen_place) {
        if (body[i] != '-') return Err("invalid group: expected hyphens at positions 9, 14, 19 and 24");
        continue;
      }
      if (!is_hex(body[i]))
        return Err("invalid character: expected [0-9a-fA-F], found `" + std::string(1, body[i]) + "` at " +
                   std::to_string(i + 1));
      digits += body[i];
    }
  } else if (body.size() == 32) {
    for (std::size_t i = 0; i < 32; ++i) {
      if (!is_hex(body[i]))
        return Err("invalid character: expected [0-9a-fA-F], found `" + std::string(1, body[i]) + "` at " +
                   std::to_string(i + 1));
      digits += body[i];
    }
  } else {
    // The count is of the whole input. Stripping only happens when it leaves 36 characters, so
    // nothing has been stripped on this path.
    return Err("invalid length: expected 32 hexadecimal digits or the 36-character hyphenated form, found " +
               std::to_string(s.size()) + " characters");
  }
  std::string out;
  for (std::size_t i = 0; i < 32; ++i) {
    // Counted in digits rather than characters, the breaks fall at 8, 12, 16 and 20, which puts
    // the hyphens at 8, 13, 18 and 23 of the result.
    if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(digits[i])));
  }
  return out;
}

// A null state is a normal answer here, not an error: the same five keys come back with running
// and ready false and the rest null, so a caller can read one shape whether or not the bridge has
// started.
Json snapshot(const std::shared_ptr<BridgeState>& state) {
  Json j = Json::object();
  if (!state) {
    j["running"] = false;
    j["port"] = nullptr;
    j["ready"] = false;
    j["version"] = nullptr;
    j["workspace_path"] = nullptr;
    return j;
  }
  // Read once, so that ready and workspace_path in one snapshot cannot disagree if the path
  // changes meanwhile.
  auto path = state->workspace_path();
  j["running"] = true;
  j["port"] = state->port();
  j["ready"] = path.has_value();
  j["version"] = state->version();
  j["workspace_path"] = path ? Json(*path) : Json(nullptr);
  return j;
}

// Maps a reply type to the place in the state where its requests wait. The general template has no
// body, so a reply type without a specialisation fails to link instead of being dropped at run
// time. False means that no waiting request took the reply.
template <class T>
bool resolve(BridgeState& s, const std::string& id, T reply);
// Create-source replies go through resolve_correlation; the other nine types each go to a waiting
// table of their own, so an id is looked up only among requests of the same operation.
template <>
bool resolve(BridgeState& s, const std::string& id, BridgeResponse r) { return s.resolve_correlation(id, r); }
template <>
bool resolve(BridgeState& s, const std::string& id, ListBitsResponse r) { return s.list_bits.resolve(id, std::move(r)); }
template <>
bool resolve(BridgeState& s, const std::string& id, ListTasksResponse r) { return s.list_tasks.resolve(id, std::move(r)); }
template <>
bool resolve(BridgeState& s, const std::string& id, ListSourcesResponse r) {
  return s.list_sources.resolve(id, std::move(r));
}
template <>
bool resolve(BridgeState& s, const std::string& id, ListDocumentsResponse r) {
  return s.list_documents.resolve(id, std::move(r));
}
template <>
bool resolve(BridgeState& s, const std::string& id, FindPapersResponse r) {
  return s.find_papers.resolve(id, std::move(r));
}
template <>
bool resolve(BridgeState& s, const std::string& id, FindReferencesResponse r) {
  return s.find_references.resolve(id, std::move(r));
}
template <>
bool resolve(BridgeState& s, const std::string& id, GetResearchBriefResponse r) {
  return s.get_research_brief.resolve(id, std::move(r));
}
template <>
bool resolve(BridgeState& s, const std::string& id, GetProjectContextResponse r) {
  return s.get_project_context.resolve(id, std::move(r));
}
template <>
bool resolve(BridgeState& s, const std::string& id, ListResolvedAnnotationsResponse r) {
  return s.list_resolved_annotations.resolve(id, std::move(r));
}

// Registers one reply command. T and op must belong together: op picks the schema and the command
// name, T picks the waiting table. For Operation::ListBits the command is
// bridge_respond_list_bits.
template <class T>
void add_respond(CommandTable& table, Operation op) {
  std::string name(operation_name(op));
  std::string command = "bridge_respond_" + name;
  for (auto& c : command)
    if (c == '-') c = '_';
  std::string late = op == Operation::CreateSource ? "bridge: late response for correlation_id="
                                                   : "bridge: late " + name + " response for correlation_id=";
  // The lambda outlives this call, so op and the prepared log text are captured by value.
  table.add(command, Run::Sync, [op, late](CommandContext& ctx) -> Result<Json> {
    auto correlation_id = TRY(ctx.text("correlationId"));
    auto raw = TRY(ctx.record("response"));
    // The reply is checked before the id and the state, so a call with several mistakes reports
    // the reply first. Each early return leaves the waiting request unresolved.
    auto reply = read_reply_as<T>(op, raw);
    if (!reply) return Err(ctx.invalid("response", reply.error()));
    // The lookup takes the id as text, so its different spellings are brought to one form first.
    auto id = parse_uuid(correlation_id);
    if (!id) return Err("invalid correlation_id: " + id.error());
    auto state = ctx.app().states().get<BridgeState>();
    if (!state) return Err(kNotInitialised);
    // A reply that finds nobody waiting still succeeds for the front-end: the request may have
    // timed out in the meantime, so it is only logged.
    if (!resolve<T>(*state, *id, std::move(*reply))) log::warn(kTarget, late + *id + " (timed out or unknown)");
    return Json(nullptr);
  });
}

}  // namespace

void register_commands(CommandTable& table) {
  // Leaving out workspacePath marks the workspace as not ready; readiness is nothing more than the
  // presence of a path, as in snapshot.
  table.add("bridge_set_ready", Run::Sync, [](CommandContext& ctx) -> Result<Json> {
    auto path = TRY(ctx.optional_text("workspacePath"));
    auto state = ctx.app().states().get<BridgeState>();
    if (!state) return Err(kNotInitialised);
    // Taken before the move below, after which path no longer holds a dependable value.
    bool ready = path.has_value();
    state->set_workspace_path(std::move(path));
    log::debug(kTarget, std::string("bridge: ready=") + (ready ? "true" : "false"));
    return Json(nullptr);
  });
  // The front-end's documents list changed: the listing kept for agents is out of date.
  table.add("bridge_documents_changed", Run::Sync, [](CommandContext& ctx) -> Result<Json> {
    // The handle is fetched on each call rather than at registration, since the commands can be
    // registered before the bridge has put its state in place.
    auto state = ctx.app().states().get<BridgeState>();
    if (!state) return Err(kNotInitialised);
    state->documents_listing.changed();
    return Json(nullptr);
  });
  table.add("bridge_status_snapshot", Run::Sync, [](CommandContext& ctx) -> Result<Json> {
    return snapshot(ctx.app().states().get<BridgeState>());
  });
  // Each line pairs a reply type with its operation. The compiler does not check the pairing, so a
  // new operation needs its line here, a resolve specialisation and a schema.
  add_respond<BridgeResponse>(table, Operation::CreateSource);
  add_respond<GetProjectContextResponse>(table, Operation::GetProjectContext);
  add_respond<GetResearchBriefResponse>(table, Operation::GetResearchBrief);
  add_respond<FindPapersResponse>(table, Operation::FindPapers);
  add_respond<ListBitsResponse>(table, Operation::ListBits);
  add_respond<ListSourcesResponse>(table, Operation::ListSources);
  add_respond<ListDocumentsResponse>(table, Operation::ListDocuments);
  add_respond<ListTasksResponse>(table, Operation::ListTasks);
  add_respond<FindReferencesResponse>(table, Operation::FindReferences);
  add_respond<ListResolvedAnnotationsResponse>(table, Operation::ListResolvedAnnotations);
}

}  // namespace tavlin::bridge
