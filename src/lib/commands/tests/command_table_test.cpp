// The program's command table: every command the program serves is found under its exact
// name with its way of running, and the managed states the commands take are registered.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "lib/commands/command_table.h"
#include "lib/headless.h"

namespace tavlin {
namespace {

struct Command {
  const char* name;
  Run run;
};

constexpr Run S = Run::Sync;
constexpr Run A = Run::Async;

// Every command of the program, in the table's sections.
const Command kCommands[] = {
    // Credentials (off the main thread: a locked keyring may wait for its unlock prompt) and the
    // hosted-service address.
    {"get_api_key", A}, {"has_api_key", A}, {"set_api_key", A}, {"delete_api_key", A},
    {"get_azure_api_key", A}, {"has_azure_api_key", A}, {"set_azure_api_key", A}, {"delete_azure_api_key", A},
    {"get_access_code", A}, {"has_access_code", A}, {"set_access_code", A}, {"delete_access_code", A},
    {"get_zotero_api_key", A}, {"has_zotero_api_key", A}, {"set_zotero_api_key", A}, {"delete_zotero_api_key", A},
    {"get_zotero_user_id", A}, {"has_zotero_user_id", A}, {"set_zotero_user_id", A}, {"delete_zotero_user_id", A},
    {"get_unpaywall_email", A}, {"has_unpaywall_email", A}, {"set_unpaywall_email", A},
    {"delete_unpaywall_email", A}, {"get_sync_server_url", S},
    // Workspace watcher and self-writes.
    {"start_workspace_watcher", S}, {"stop_workspace_watcher", S}, {"register_self_write", S},
    // The main window's close, held while writes are queued.
    {"set_close_guard", S}, {"close_guard_release", S},
    // Capture window and shortcut.
    {"show_capture", S}, {"register_capture_shortcut", S}, {"unregister_capture_shortcut", S},
    // Catalogues, Zotero, PDF cache and extraction.
    {"arxiv_search", A}, {"arxiv_get", A}, {"openalex_search", A}, {"openalex_get", A}, {"crossref_resolve", A},
    {"unpaywall_lookup", A}, {"zotero_list_libraries", A}, {"zotero_pull_items", A},
    {"zotero_pull_item_children", A}, {"zotero_fetch_attachment", A}, {"connector_fetch_image", A}, {"connector_fetch_pdf", A},
    {"extract_pdf", A}, {"cancel_extract_pdf", S},
    // Model gateway.
    {"get_backend_mode", S}, {"set_backend_mode", A}, {"call_llm_stream", A}, {"cancel_llm_stream", S},
    // Writing assistant.
    {"list_installed_skills", A},  // reads the skill folders off the main thread
    // Account and sign-in.
    {"auth_start_signin", A}, {"auth_cancel_signin", A}, {"auth_signout", A}, {"auth_get_session", A},
    {"auth_get_bearer", A},
    // Agent bridge.
    {"bridge_set_ready", S}, {"bridge_documents_changed", S}, {"bridge_status_snapshot", S}, {"bridge_respond_create_source", S},
    {"bridge_respond_get_project_context", S}, {"bridge_respond_get_research_brief", S},
    {"bridge_respond_find_papers", S}, {"bridge_respond_list_bits", S}, {"bridge_respond_list_sources", S},
    {"bridge_respond_list_documents", S}, {"bridge_respond_list_tasks", S}, {"bridge_respond_find_references", S},
    {"bridge_respond_list_resolved_annotations", S},
};

// Commands whose module has not landed yet. When a module lands, its names leave this list,
// and from then on the test requires them.
const std::set<std::string> kNotYetServed = {};

TEST(CommandTable, every_command_the_program_serves_is_found_under_its_exact_name) {
  const CommandTable& table = command_table();
  for (const auto& c : kCommands) {
    const auto* entry = table.find(c.name);
    if (!entry) {
      EXPECT_TRUE(kNotYetServed.count(c.name)) << c.name << " answers \"" << command_not_found_text(c.name) << "\"";
      continue;
    }
    EXPECT_EQ(entry->run, c.run) << c.name;
  }
}

TEST(CommandTable, the_table_serves_no_command_outside_the_list) {
  std::set<std::string> known;
  for (const auto& c : kCommands) known.insert(c.name);
  for (const auto& name : command_table().names()) EXPECT_TRUE(known.count(name)) << name;
}

TEST(CommandTable, names_match_exactly_and_anything_else_is_not_found) {
  HeadlessApp app(&command_table());
  for (const char* name : {"Has_api_key", " has_api_key", "has_api_key ", "has_api_keys", "has_api_ke", "", "nope"}) {
    EXPECT_EQ(command_table().find(name), nullptr) << name;
    auto answer = app.call(name);
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error(), "Command " + std::string(name) + " not found");
  }
}

TEST(CommandTable, the_states_of_start_up_and_set_up_are_there_for_the_commands_that_take_them) {
  HeadlessApp app(&command_table());
  ASSERT_TRUE(register_startup_states(app.states()));
  register_setup_states(app.states());
  // Signed out: no session and no bearer token, rather than a missing state.
  auto session = app.call("auth_get_session");
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(*session, Json(nullptr));
  auto mode = app.call("get_backend_mode");
  ASSERT_TRUE(mode) << mode.error();
  auto cancel = app.call("cancel_llm_stream", Json{{"streamId", "none"}});
  EXPECT_TRUE(cancel) << cancel.error();
}

TEST(CommandTable, without_the_set_up_states_sign_in_commands_say_which_state_is_missing) {
  HeadlessApp app(&command_table());
  auto session = app.call("auth_get_session");
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(),
            "state not managed for field `state` on command `auth_get_session`. You must call `.manage()` before "
            "using this command");
}

}  // namespace
}  // namespace tavlin
