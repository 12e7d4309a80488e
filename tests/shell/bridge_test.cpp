/*
 * Drives the bridge that carries calls from the installer's page to native code, with a fake
 * window and a scratch folder in place of the real ones. A page message takes three steps: accept
 * checks its key, origin and frame and yields a PageCall, call runs that by name and returns an
 * Answer, and reply_text wraps the Answer for the page. Many tests start at call, since key and
 * origin play no part there, and read the outcome with reply_value. What reached the window is
 * judged from the fake's event list, which grows over a whole test unless cleared. The last tests
 * cover the random key and the script that plants it in the page.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/install_record.h"
#include "identity.h"
#include "shell/bridge.h"
#include "shell/scripts.h"
#include "tests/support/test_platform.h"

namespace ventrel {
namespace {

using nlohmann::json;

constexpr char kOrigin[] = "ventrel://localhost";
constexpr char kKey[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Records what the built-in commands asked of the window; dialogs answer as scripted.
class FakeUi : public NativeUi {
 public:
  // Kept in call order and compared as a whole, so an extra, missing or reordered window call
  // fails a test.
  std::vector<std::string> events;
  // No value plays the user cancelling the dialog; otherwise these are the picked paths.
  std::optional<std::vector<std::string>> chosen;
  bool confirmed = false;
  OpenDialogOptions last_open;
  MessageOptions last_message;
  // Left at its default it counts as success, which the in-scope cases of the URL test rely on.
  Status open_result;

  void close_window() override { events.push_back("close"); }
  void minimize_window() override { events.push_back("minimize"); }
  void start_dragging() override { events.push_back("start_dragging"); }
  void toggle_maximize() override { events.push_back("toggle_maximize"); }
  std::optional<std::vector<std::string>> open_dialog(const OpenDialogOptions& options) override {
    events.push_back("open");
    last_open = options;
    return chosen;
  }
  void message_dialog(const MessageOptions& options) override {
    events.push_back("message");
    last_message = options;
  }
  bool confirm_dialog(const MessageOptions& options) override {
    events.push_back("confirm");
    last_message = options;
    return confirmed;
  }
  Status open_url(const std::string& url) override {
    // Recorded before the result is returned, so an open that fails still shows as having reached
    // the window.
    events.push_back("open_url " + url);
    return open_result;
  }
};

class BridgeTest : public ::testing::Test {
 protected:
  // This body runs after the bridge member is built, so the folder has to be looked up when a
  // command runs, not when the bridge is constructed.
  BridgeTest() { platform.folders[KnownFolder::local_app_data] = scratch.path(); }

  std::string record_path() { return scratch / std::string(identity::kRecordFileName); }

  // Declaration order matters: the bridge is initialised from ui and platform, so it comes after
  // them and is destroyed before them, and the scratch folder outlives all three.
  testing::ScratchDir scratch;
  testing::FolderPlatform platform;
  FakeUi ui;
  Bridge bridge{ui, kKey, kOrigin, "ventrel", platform};
};

TEST_F(BridgeTest, RefusedCallsAnswerTheirError) {
  struct Case {
    std::string name, error;
  };
  // Two refusals are told apart: a "plugin:" name that is not granted answers "not allowed by
  // ACL", while a plain unknown name, or a granted one without a handler, answers "not found". The
  // name is pasted in as it came, so the empty name leaves two blanks in its message.
  const Case cases[] = {
      {"plugin:window|maximize", "Command plugin:window|maximize not allowed by ACL"},
      {"plugin:opener|open_path", "Command plugin:opener|open_path not allowed by ACL"},
      {"plugin:shell|execute", "Command plugin:shell|execute not allowed by ACL"},
      {"plugin:", "Command plugin: not allowed by ACL"},
      {"no_such_command", "Command no_such_command not found"},
      {"", "Command  not found"},
      // Granted, but not offered by this shell.
      {"plugin:dialog|save", "Command plugin:dialog|save not found"},
      {"plugin:window|is_maximized", "Command plugin:window|is_maximized not found"},
      {"plugin:opener|reveal_item_in_dir", "Command plugin:opener|reveal_item_in_dir not found"},
  };
  for (const Case& c : cases) {
    Answer answer = bridge.call(c.name, json::object());
    EXPECT_FALSE(answer.ok()) << c.name;
    EXPECT_EQ(Bridge::reply_value(answer), json(c.error)) << c.name;
  }
  EXPECT_TRUE(ui.events.empty());
}

TEST_F(BridgeTest, OwnCommandsReachTheDispatcherWithoutTheTable) {
  // The default is the platform's local_app_data folder with nothing appended, which the fixture
  // pointed at the scratch folder.
  Answer path = bridge.call("get_default_install_path", json::object());
  EXPECT_TRUE(path.ok());
  EXPECT_EQ(Bridge::reply_value(path), json(scratch.path()));

  Answer saved = bridge.call("save_install_path", json{{"installPath", "/opt/apps"}});
  EXPECT_TRUE(saved.ok()) << Bridge::reply_value(saved);
  // Only the path is searched for, so this test does not depend on the layout of the record.
  EXPECT_NE(testing::read_all(record_path()).find("/opt/apps"), std::string::npos);

  // The dispatcher's own argument check answers, so the call got there.
  Answer install = bridge.call("perform_install", json::object());
  EXPECT_FALSE(install.ok());
  EXPECT_EQ(Bridge::reply_value(install), json("invalid args `installPath` for command `perform_install`: command perform_install "
                                "missing required key installPath"));
}

TEST_F(BridgeTest, WindowCommands) {
  for (const char* command : {"close", "minimize", "start_dragging", "internal_toggle_maximize"}) {
    Answer answer = bridge.call(std::string("plugin:window|") + command, json{{"label", "main"}});
    EXPECT_TRUE(answer.ok()) << command;
    // A command with nothing to return succeeds with null.
    EXPECT_TRUE(Bridge::reply_value(answer).is_null()) << command;
  }
  EXPECT_EQ(ui.events, (std::vector<std::string>{"close", "minimize", "start_dragging", "toggle_maximize"}));
  // The label has to name this window: "other" is refused, and the count staying at 4 shows that
  // the window was not closed a second time.
  EXPECT_FALSE(bridge.call("plugin:window|close", json{{"label", "other"}}).ok());
  EXPECT_EQ(ui.events.size(), 4u);
}

TEST_F(BridgeTest, FolderPicker) {
  // With multiple false the page gets the one path as a bare string, not as an array of one.
  ui.chosen = std::vector<std::string>{"/home/user/Apps"};
  Answer picked = bridge.call("plugin:dialog|open",
                              json{{"options", {{"directory", true}, {"multiple", false}, {"defaultPath", "/home"}}}});
  EXPECT_TRUE(picked.ok());
  EXPECT_EQ(Bridge::reply_value(picked), json("/home/user/Apps"));
  EXPECT_TRUE(ui.last_open.directory);
  EXPECT_FALSE(ui.last_open.multiple);
  EXPECT_EQ(ui.last_open.default_path, "/home");

  ui.chosen = std::vector<std::string>{"/a", "/b"};
  Answer several = bridge.call("plugin:dialog|open", json{{"options", {{"directory", true}, {"multiple", true}}}});
  EXPECT_EQ(Bridge::reply_value(several), json({"/a", "/b"}));
  // The "/home" of the call before must not linger: each call's options start afresh.
  EXPECT_FALSE(ui.last_open.default_path.has_value());

  // Cancelling is a success with a null value, so the page can tell it from an error.
  ui.chosen.reset();
  Answer cancelled = bridge.call("plugin:dialog|open", json{{"options", {{"directory", true}}}});
  EXPECT_TRUE(cancelled.ok());
  EXPECT_TRUE(Bridge::reply_value(cancelled).is_null());

  // A string where a boolean belongs is an error rather than being read as true. The three events
  // are those of the three calls above, so no dialog opened for this one.
  Answer wrong = bridge.call("plugin:dialog|open", json{{"options", {{"directory", "yes"}}}});
  EXPECT_FALSE(wrong.ok());
  EXPECT_EQ(ui.events.size(), 3u);
}

TEST_F(BridgeTest, MessageAndConfirm) {
  Answer shown = bridge.call("plugin:dialog|message", json{{"message", "你好"}});
  EXPECT_TRUE(shown.ok());
  EXPECT_TRUE(Bridge::reply_value(shown).is_null());
  EXPECT_EQ(ui.last_message.message, "你好");
  // No title was sent, so the dialog falls back to "ventrel", the name the fixture gave the
  // bridge.
  EXPECT_EQ(ui.last_message.title, "ventrel");

  ui.confirmed = true;
  Answer yes = bridge.call("plugin:dialog|confirm", json{{"message", "继续?"}, {"title", "t"}, {"kind", "warning"}});
  EXPECT_EQ(Bridge::reply_value(yes), json(true));
  EXPECT_EQ(ui.last_message.title, "t");
  EXPECT_EQ(ui.last_message.kind, MessageKind::warning);
  ui.confirmed = false;
  EXPECT_EQ(Bridge::reply_value(bridge.call("plugin:dialog|confirm", json{{"message", "x"}})), json(false));

  // A message dialog without its text is refused and leaves no event, hence just the three in the
  // list below.
  EXPECT_FALSE(bridge.call("plugin:dialog|message", json::object()).ok());
  EXPECT_EQ(ui.events, (std::vector<std::string>{"message", "confirm", "confirm"}));
}

TEST_F(BridgeTest, OpenUrlOnlyWithinItsScope) {
  struct Case {
    std::string url;
    bool in_scope;
  };
  const Case cases[] = {
      {"https://example.com/download", true}, {"http://example.com", true},  {"HTTPS://EXAMPLE.COM", true},
      {"mailto:someone@example.com", true},   {"tel:+861234", true},         {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},          {"ftp://example.com", false},  {"https:", false},
      {"no scheme", false},                    {"ventrel://localhost/", false},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so the count below is 1 or 0 for that URL alone.
    ui.events.clear();
    Answer answer = bridge.call("plugin:opener|open_url", json{{"url", c.url}});
    EXPECT_EQ(answer.ok(), c.in_scope) << c.url;
    EXPECT_EQ(ui.events.size(), c.in_scope ? 1u : 0u) << c.url;
  }
  // A failure in the window itself reaches the page as its plain text, in the same way as a
  // refusal.
  ui.open_result = Error{"no browser"};
  Answer failed = bridge.call("plugin:opener|open_url", json{{"url", "https://example.com"}});
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(Bridge::reply_value(failed), json("no browser"));
}

TEST_F(BridgeTest, MessagesCarryIdFlagAndValue) {
  // The flag is true for the main frame; false stands for a sub-frame.
  CallSource page{kOrigin, true};
  std::optional<PageCall> call = bridge.accept(
      json{{"id", 7}, {"cmd", "get_default_install_path"}, {"args", json::object()}, {"key", kKey}}.dump(), page);
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->name, "get_default_install_path");
  // Replies are parsed before comparing, so the order of their keys does not matter. The id comes
  // back unchanged, which lets the page match a reply to its call.
  EXPECT_EQ(json::parse(Bridge::reply_text(*call, bridge.call(call->name, call->arguments))),
            (json{{"id", 7}, {"ok", true}, {"value", scratch.path()}}));

  // A call without arguments gets an empty object.
  call = bridge.accept(json{{"id", 8}, {"cmd", "plugin:window|maximize"}, {"key", kKey}}.dump(), page);
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->arguments, json::object());
  // An error travels in the same "value" field as a result; only "ok" tells them apart.
  EXPECT_EQ(json::parse(Bridge::reply_text(*call, bridge.call(call->name, call->arguments))),
            (json{{"id", 8}, {"ok", false}, {"value", "Command plugin:window|maximize not allowed by ACL"}}));

  // An event answers no call, so it carries a name and payload but no id.
  EXPECT_EQ(json::parse(Bridge::event_text("unpack_progress", json{{"share", 0.5}})),
            (json{{"event", "unpack_progress"}, {"payload", {{"share", 0.5}}}}));
}

TEST_F(BridgeTest, AcceptingRunsNothing) {
  // Checking a call is apart from running it: the queue decides when and on which thread.
  std::optional<PageCall> call = bridge.accept(
      json{{"id", 1}, {"cmd", "save_install_path"}, {"args", {{"installPath", "/x"}}}, {"key", kKey}}.dump(),
      {kOrigin, true});
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->arguments, (json{{"installPath", "/x"}}));
  // Running this command writes the record file, so its absence shows that accept only checked the
  // message.
  EXPECT_EQ(platform.entry_kind(record_path()), EntryKind::missing);
  EXPECT_TRUE(ui.events.empty());
}

TEST(BridgeNames, BuiltinsAndWindowGestures) {
  struct Case {
    const char* name;
    bool builtin, gesture;
  };
  // The route is read from the name alone, without a bridge. Closing is built in but no gesture,
  // and the "plugin:" prefix is case-sensitive.
  const Case cases[] = {
      {"plugin:window|minimize", true, true},         {"plugin:window|start_dragging", true, true},
      {"plugin:window|internal_toggle_maximize", true, true}, {"plugin:window|close", true, false},
      {"plugin:dialog|open", true, false},             {"plugin:dialog|message", true, false},
      {"perform_install", false, false},               {"Plugin:window|minimize", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CallRoute::of(c.name).builtin, c.builtin) << c.name;
    EXPECT_EQ(CallRoute::of(c.name).window_gesture, c.gesture) << c.name;
  }
}

TEST_F(BridgeTest, CallsWithoutKeyOrFromElsewhereAreRefused) {
  // A null key leaves the field out altogether; taking json rather than a string lets a case send
  // a number as the key.
  auto message = [](json key) {
    json call = {{"id", 1}, {"cmd", "save_install_path"}, {"args", {{"installPath", "/x"}}}};
    if (!key.is_null()) call["key"] = key;
    return call.dump();
  };
  struct Case {
    std::string name, message;
    CallSource source;
  };
  // Down to the sub-frame, each case spoils one thing in an otherwise good message. The wrong key
  // keeps its 64 characters and the short one has 63, so content and length are both tried. The
  // look-alike origin begins with the real one, so a mere prefix comparison would let it in.
  const Case cases[] = {
      {"no key", message(nullptr), {kOrigin, true}},
      {"wrong key", message(std::string(kKey).replace(0, 1, "f")), {kOrigin, true}},
      {"short key", message(std::string(kKey).substr(1)), {kOrigin, true}},
      {"key of another type", message(1), {kOrigin, true}},
      {"foreign origin", message(kKey), {"https://example.com", true}},
      {"look-alike origin", message(kKey), {"ventrel://localhost.example.com", true}},
      {"sub-frame", message(kKey), {kOrigin, false}},
      {"not JSON", "save_install_path", {kOrigin, true}},
      {"no name", json{{"id", 1}, {"key", kKey}}.dump(), {kOrigin, true}},
  };
  for (const Case& c : cases) EXPECT_FALSE(bridge.accept(c.message, c.source).has_value()) << c.name;
  // The same message with nothing spoiled is accepted, so the refusals above come from what each
  // case changed.
  EXPECT_TRUE(bridge.accept(message(kKey), {kOrigin, true}).has_value());
}

// The answer to the window's ping passes the checks a call passes, and is no call.
TEST_F(BridgeTest, PongsFromOurPageOnly) {
  const std::string pong = json{{"pong", true}, {"key", kKey}}.dump();
  struct Case {
    std::string name, message;
    CallSource source;
    bool pong;
  };
  // A good key and origin are not enough: a real call is no pong, and neither is the ping's own
  // text sent back.
  const Case cases[] = {
      {"our page's", pong, {kOrigin, true}, true},
      {"without the key", json{{"pong", true}}.dump(), {kOrigin, true}, false},
      {"with a wrong key", json{{"pong", true}, {"key", std::string(kKey).replace(0, 1, "f")}}.dump(),
       {kOrigin, true}, false},
      {"from another origin", pong, {"https://example.com", true}, false},
      {"from a sub-frame", pong, {kOrigin, false}, false},
      {"the ping itself", Bridge::ping_text(), {kOrigin, true}, false},
      {"a call", json{{"id", 1}, {"cmd", "get_default_install_path"}, {"key", kKey}}.dump(), {kOrigin, true}, false},
      {"not JSON", "pong", {kOrigin, true}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(bridge.is_pong(c.message, c.source), c.pong) << c.name;
  // The reverse holds too: a valid pong is never taken for a call.
  EXPECT_FALSE(bridge.accept(pong, {kOrigin, true}).has_value());
}

TEST(CallKey, FreshRandomHexPerDraw) {
  // A set drops duplicates, so it reaches four entries only when all four draws differ. With 64
  // hex digits, or 256 bits, a chance repeat is not a practical concern.
  std::set<std::string> keys;
  for (int i = 0; i < 4; ++i) {
    std::string key = new_call_key();
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 4u);
}

TEST(InitScript, CarriesKeyOriginAndTransport) {
  std::string script = page_init_script(kKey, kOrigin, "(s) => (t) => sendSomewhere(t, s)");
  EXPECT_NE(script.find(std::string("const key = \"") + kKey + "\";"), std::string::npos);
  EXPECT_NE(script.find("!== \"ventrel://localhost\")"), std::string::npos);
  // The transport is a function that takes settle and returns the sender. The parentheses around
  // it matter: without them "(settle)" would become part of the arrow function's body and be
  // applied to the result of sendSomewhere.
  EXPECT_NE(script.find("const send = ((s) => (t) => sendSomewhere(t, s))(settle);"), std::string::npos);
  // No placeholder may survive anywhere in the script, so one that occurs twice has to be filled
  // in both places.
  EXPECT_EQ(script.find("__KEY__"), std::string::npos);
  EXPECT_EQ(script.find("__ORIGIN__"), std::string::npos);
  EXPECT_EQ(script.find("__TRANSPORT__"), std::string::npos);
}

}  // namespace
}  // namespace ventrel
