// Reply records, query reading and the state's cache, without a server.
#include <gtest/gtest.h>

#include "bridge/queries.h"
#include "bridge/replies.h"
#include "bridge/state.h"

namespace tavlin::bridge {
namespace {

// Checks the bridge's pure parts by calling them directly: reading front-end replies, turning them
// into HTTP answers, mapping error codes, parsing queries, and the bookkeeping of cached and
// pending requests. Most tests walk a table of inputs and compare results or error texts exactly,
// so a reworded message fails here. No coroutine or socket is involved; the registry test
// therefore sees only what its calls return and how many entries remain.
TEST(ReplyRecords, are_read_strictly_by_their_operation) {
  struct Case {
    Operation op;
    const char* json;
    const char* error;  // nullptr: reads
  };
  // Strictness differs by operation: a null workspace_id is refused for ListBits but accepted for
  // CreateSource, which may also omit annotations. Unknown extra fields are ignored, as the error
  // reply with bits shows. A reply may also be an array with the status first and the fields in
  // record order. The status is not counted, so the four items of the short FindPapers array are
  // reported as length 3, and an empty array fails for lack of a status.
  const std::vector<Case> cases = {
      {Operation::ListBits, R"({"status":"success","workspace_id":"ws-1","bits":[]})", nullptr},
      {Operation::ListBits, R"({"status":"success","workspace_id":"ws-1"})", "missing field `bits`"},
      {Operation::ListBits, R"({"status":"success","workspace_id":null,"bits":[]})",
       "workspace_id: invalid type: null, expected a string"},
      {Operation::ListBits, R"({"workspace_id":"w","bits":[]})", "missing field `status`"},
      {Operation::ListBits, R"({"status":"Error","code":"c","message":"m","retryable":true})",
       "unknown variant `Error`, expected `success` or `error`"},
      {Operation::ListBits, R"({"status":"ok"})", "unknown variant `ok`, expected `success` or `error`"},
      {Operation::ListBits, R"({"status":1})", "invalid type: integer `1`, expected variant identifier"},
      {Operation::FindPapers, "null", "invalid type: null, expected internally tagged enum FindPapersResponse"},
      {Operation::ListBits, R"({"status":"error","code":"c","message":"m"})", "missing field `retryable`"},
      {Operation::ListBits, R"({"status":"error","code":"c","message":"m","retryable":true,"bits":5})", nullptr},
      {Operation::CreateSource, R"({"status":"success","source_id":"s","workspace_id":null,"path":"p"})", nullptr},
      {Operation::CreateSource, R"({"status":"success","source_id":"s","path":"p","annotations":[{"quote":"q"}]})",
       "annotations[0]: missing field `status`"},
      {Operation::GetResearchBrief,
       R"({"status":"success","document_id":"d","document_path":"p","document_title":"t","body":"b","inquiry":{},"research_conventions":"r","annotations":[],"linked_sources":[],"open_tasks":[],"margin":"","generated_at":"g"})",
       "missing field `inquiry_support`"},
      {Operation::GetProjectContext, R"({"status":"success","exists":false,"reason":"unknown_folder"})", nullptr},
      {Operation::GetProjectContext, R"({"status":"success","exists":"no"})",
       "exists: invalid type: string \"no\", expected a boolean"},
      {Operation::ListDocuments, R"({"status":"success","workspace_id":"w","documents":[]})", nullptr},
      {Operation::FindPapers, R"(["success","w",[],false,[]])", nullptr},
      {Operation::FindPapers, R"(["success","w",[],false])",
       "invalid length 3, expected struct variant FindPapersResponse::Success with 4 elements"},
      {Operation::ListTasks, R"(["error","c","m",true])", nullptr},
      {Operation::ListTasks, "[]", "invalid length 0, expected internally tagged enum ListTasksResponse"},
  };
  for (const auto& c : cases) {
    // Names the failing JSON in the output, since every row shares the same assertions.
    SCOPED_TRACE(c.json);
    auto r = read_reply(c.op, Json::parse(c.json));
    if (c.error) {
      // A fatal check is needed because error() is read next; it also ends the whole table at the
      // first row that reads by mistake.
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    } else {
      EXPECT_TRUE(r.ok()) << r.error();
    }
  }
}

TEST(ReplyRecords, success_bodies_keep_the_record_order_and_presence_rules) {
  auto create = read_reply(Operation::CreateSource,
                           Json::parse(R"({"annotations":[{"status":"orphaned","quote":"q"}],"path":"p","source_id":"s","status":"success"})"));
  ASSERT_TRUE(create.ok());
  auto answer = reply_to_http(Operation::CreateSource, *create);
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.content_type, "application/json");
  // The absent workspace_id is written as null, not left out.
  EXPECT_EQ(answer.body, R"({"source_id":"s","workspace_id":null,"path":"p","annotations":[{"quote":"q","status":"orphaned"}]})");

  auto tasks = read_reply(Operation::ListTasks, Json::parse(R"(["error","c","m",true])"));
  ASSERT_TRUE(tasks.ok());
  // The array form of an error comes out as an ordinary object, with the status replaced by ok set
  // to false.
  EXPECT_EQ(reply_to_http(Operation::ListTasks, *tasks).body, R"({"ok":false,"code":"c","message":"m","retryable":true})");
}

TEST(ErrorCodes, map_to_statuses_by_route) {
  struct Case {
    const char* code;
    unsigned read_status;
    unsigned create_status;
  };
  // An unknown document or a missing active one is a 404 for reads only; the create route gives
  // them 500 like any code it does not know. Codes are matched by case, so BRIDGE_DISABLED falls
  // through to 500, as does the empty code.
  for (const auto& c : std::vector<Case>{{"bridge_disabled", 503, 503},
                                         {"tavlin_starting", 503, 503},
                                         {"no_workspace_open", 503, 503},
                                         {"tavlin_unavailable", 503, 503},
                                         {"validation_failed", 422, 422},
                                         {"unknown_document", 404, 500},
                                         {"no_active_document", 404, 500},
                                         {"internal_error", 500, 500},
                                         {"BRIDGE_DISABLED", 500, 500},
                                         {"", 500, 500}}) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(read_error_code_to_status(c.code), c.read_status);
    EXPECT_EQ(create_source_error_code_to_status(c.code), c.create_status);
  }
}

TEST(Queries, are_read_decoded_and_checked) {
  const std::vector<QueryParam> params{{"query", ParamKind::Text}, {"limit", ParamKind::Count}};
  // One query covers several rules: a plus and %20 both decode to a space, %2B7 decodes to +7 and
  // counts as 7, and an unlisted name may repeat. The empty pair between the two ampersands and
  // the name without a value are accepted.
  auto q = read_query("query=a+b%20c&limit=%2B7&other=1&other=2&&flag", params);
  ASSERT_TRUE(q.ok()) << q.error();
  EXPECT_EQ(q->texts.at("query"), "a b c");
  EXPECT_EQ(q->count("limit"), 7u);
  EXPECT_EQ(read_query("limit=", params).error(), "cannot parse integer from empty string");
  // This is one above the largest 32-bit unsigned value, which the next check shows is still
  // accepted.
  EXPECT_EQ(read_query("limit=4294967296", params).error(), "number too large to fit in target type");
  EXPECT_EQ(read_query("limit=4294967295", params)->count("limit"), 4294967295u);
  // Names are decoded before they are compared: %6d is m, so both pairs name limit.
  EXPECT_EQ(read_query("li%6dit=1&limit=2", params).error(), "duplicate field `limit`");
  EXPECT_EQ(read_query("query=%E3%80%80x%E3%80%80", params)->trimmed("query"), "x");  // ideographic spaces
  // A value that is blank after trimming counts as absent, not as an empty text.
  EXPECT_EQ(read_query("query=%20%09", params)->trimmed("query"), std::nullopt);
}

TEST(Queries, providers_keep_first_mention_order) {
  struct Case {
    std::optional<std::string> raw;
    std::vector<std::string> providers;
    const char* error;
  };
  // An absent or blank value selects both providers in default order. Otherwise the caller's order
  // is kept, repeats are dropped and empty items are skipped, so arxiv,,openalex still gives two.
  // A value with commas but no names is an error, unlike a blank one, and names are matched by
  // case.
  const std::vector<Case> cases = {
      {std::nullopt, {"arxiv", "openalex"}, nullptr},
      {" ", {"arxiv", "openalex"}, nullptr},
      {"openalex, arxiv", {"openalex", "arxiv"}, nullptr},
      {"arxiv,arxiv", {"arxiv"}, nullptr},
      {"arxiv,,openalex", {"arxiv", "openalex"}, nullptr},
      {"Arxiv", {}, "Unknown provider `Arxiv`. Known providers: arxiv, openalex."},
      {",", {}, "`providers` must name at least one of: arxiv, openalex."},
      {" , ,", {}, "`providers` must name at least one of: arxiv, openalex."},
  };
  for (const auto& c : cases) {
    // An absent value has no text to print, so the trace needs a placeholder to tell it from the
    // blank row.
    SCOPED_TRACE(c.raw.value_or("<absent>"));
    auto r = parse_providers(c.raw);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, c.providers);
    }
  }
}

// The result is dereferenced unchecked, so this JSON has to stay a valid create-source success;
// workspace_id may be missing there. The id serves as a marker to tell which stored reply a lookup
// returned.
BridgeResponse success(const std::string& id) {
  return *read_reply_as<BridgeResponse>(Operation::CreateSource,
                                        Json{{"status", "success"}, {"source_id", id}, {"path", "p"}});
}

TEST(IdempotencyCache, evicts_by_insertion_order_and_compares_keys_exactly) {
  IdempotencyCache cache;
  // Fills the cache exactly to kCapacity with k0 to k63, so the next new key has to evict one.
  for (int i = 0; i < 64; ++i) cache.put({"/ws", "k" + std::to_string(i)}, success("s" + std::to_string(i)));
  EXPECT_TRUE(cache.get({"/ws", "k0"}));  // a lookup does not protect it
  // Storing k1 again keeps the size at 64 and moves it behind k63, leaving k0 and then k2 as the
  // oldest.
  cache.put({"/ws", "k1"}, success("again"));  // a re-stored key becomes the newest
  // The 65th key pushes out k0, although it was looked up a moment ago.
  cache.put({"/ws", "k64"}, success("s64"));
  EXPECT_EQ(cache.size(), 64u);
  EXPECT_FALSE(cache.get({"/ws", "k0"}));
  EXPECT_EQ(cache.get({"/ws", "k1"})->success["source_id"], "again");
  // Now k2 is the oldest and goes. Had k1 kept its first position, it would have been evicted here
  // instead.
  cache.put({"/ws", "k65"}, success("s65"));
  EXPECT_FALSE(cache.get({"/ws", "k2"}));
  EXPECT_TRUE(cache.get({"/ws", "k1"}));
  // Case, a leading space and the workspace each make a different key; nothing is folded or
  // trimmed.
  EXPECT_FALSE(cache.get({"/ws", "K1"}));
  EXPECT_FALSE(cache.get({"/ws", " k1"}));
  EXPECT_FALSE(cache.get({"/other", "k1"}));
  // The empty id is an ordinary key and takes a slot like the others.
  cache.put({"/ws", ""}, success("empty"));
  EXPECT_TRUE(cache.get({"/ws", ""}));
}

TEST(Correlations, resolve_once_drop_wakes_and_registries_are_separate) {
  BridgeState state("t", "v", 1);
  // Nobody waits on the receiver here, so resolving only stores the value in the channel and has
  // no coroutine to wake.
  auto [id, receiver] = state.list_bits.register_pending();
  // The id is known to one registry only, so the same id under another operation finds nothing and
  // leaves the pending entry in place.
  EXPECT_FALSE(state.list_tasks.resolve(id, ListTasksResponse{}));
  EXPECT_TRUE(state.list_bits.resolve(id, ListBitsResponse{}));
  // The first resolve erased the entry, so a second answer reports that nothing was waiting.
  EXPECT_FALSE(state.list_bits.resolve(id, ListBitsResponse{}));
  // A well-formed id that was not registered is turned down in the same way.
  EXPECT_FALSE(state.list_bits.resolve("6f1c2a52-6d0e-4c3b-9a55-0b6c0f1d2e3f", ListBitsResponse{}));
  auto [id2, receiver2] = state.list_bits.register_pending();
  EXPECT_NE(id, id2);
  state.list_bits.drop_pending(id2);
  // Dropping an id twice is harmless: the second call finds no entry and returns.
  state.list_bits.drop_pending(id2);
  // One request left by being resolved and the other by being dropped, so neither path leaks an
  // entry.
  EXPECT_EQ(state.list_bits.size(), 0u);
}

}  // namespace
}  // namespace tavlin::bridge
