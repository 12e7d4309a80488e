/*
 * Checks how a command name and its JSON arguments become an answer: an unknown name is declined,
 * bad arguments are refused with a message naming the key, and a command's own success or failure
 * comes back as a value. The tests drive dispatch_command through the fixture's call(), against a
 * platform whose local data folder is a scratch directory. Looking for the install record in that
 * directory shows whether a save took place.
 */
#include "core/dispatch.h"

#include <gtest/gtest.h>

#include "core/install_record.h"
#include "identity.h"
#include "tests/support/test_platform.h"

namespace ventrel {
namespace {

using nlohmann::json;

// What the dispatcher gave back for one call, as the page would see it.
struct Answer {
  bool ok = false;
  json value;
};

// gtest builds a new fixture for each test, while successive calls within one test share its
// platform and folder.
class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() { platform_.folders[KnownFolder::local_app_data] = scratch_.path(); }

  // False when the name is not one of ours.
  bool call(const std::string& name, const json& arguments, Answer& answer) {
    std::optional<CommandResult> result = dispatch_command(name, arguments, platform_);
    if (!result) return false;
    // Handled and succeeded are separate results: a refused argument makes call() return true with
    // `answer.ok` false.
    answer.ok = result->ok();
    answer.value = answer_text(*result);
    return true;
  }

  bool record_exists() { return platform_.entry_kind(scratch_ / std::string(identity::kRecordFileName)) != EntryKind::missing; }

  testing::ScratchDir scratch_;
  testing::FolderPlatform platform_;
};

TEST_F(DispatchTest, UnrecognisedNamesAreNotHandledAndNotAnswered) {
  for (const char* name : {"Perform_install", "perform_install ", "PERFORM_INSTALL", "", "get_default_install_pat",
                           "plugin:window|close"}) {
    Answer answer;
    EXPECT_FALSE(call(name, json::object(), answer)) << name;
  }
}

TEST_F(DispatchTest, ArgumentErrorsNameTheFirstBadKeyAndRunNothing) {
  struct Case {
    const char* name;
    json arguments;
    std::string expected;
  };
  const std::string missing_install = "invalid args `installPath` for command `perform_install`: "
                                      "command perform_install missing required key installPath";
  // The first four rows lack the key in different ways: an empty object, another spelling, an
  // array and null; one message covers them all. Where both create_shortcut values have the wrong
  // type, only targetPath is reported, so the order of the checks matters.
  const Case cases[] = {
      {"perform_install", json::object(), missing_install},
      {"perform_install", {{"install_path", "D:\\Apps"}}, missing_install},
      {"perform_install", json::array({"D:\\Apps"}), missing_install},
      {"perform_install", nullptr, missing_install},
      {"create_shortcut", json::object(),
       "invalid args `targetPath` for command `create_shortcut`: command create_shortcut missing required key "
       "targetPath"},
      {"create_shortcut", {{"targetPath", "x"}},
       "invalid args `shortcutName` for command `create_shortcut`: command create_shortcut missing required key "
       "shortcutName"},
      {"create_shortcut", {{"targetPath", 1}, {"shortcutName", nullptr}},
       "invalid args `targetPath` for command `create_shortcut`: invalid type: number, expected a string"},
      {"save_install_path", {{"installPath", 42}},
       "invalid args `installPath` for command `save_install_path`: invalid type: number, expected a string"},
      {"save_install_path", {{"installPath", nullptr}},
       "invalid args `installPath` for command `save_install_path`: invalid type: null, expected a string"},
      {"save_install_path", {{"installPath", {{"a", 1}}}},
       "invalid args `installPath` for command `save_install_path`: invalid type: object, expected a string"},
  };
  for (const Case& c : cases) {
    Answer answer;
    EXPECT_TRUE(call(c.name, c.arguments, answer));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, json(c.expected)) << c.arguments.dump();
  }
  // Some rows are save_install_path calls, so a save that went ahead despite its bad argument
  // would show up here.
  EXPECT_FALSE(record_exists());
}

TEST_F(DispatchTest, BodiesRunWithDecodedTextsAndAnswerOnce) {
  Answer saved;
  EXPECT_TRUE(call("save_install_path", {{"installPath", "D:\\\"Apps\""}, {"extra", 1}}, saved));
  EXPECT_TRUE(saved.ok);
  EXPECT_EQ(saved.value, json("安装路径已保存"));

  // Arguments of an argument-less command are ignored entirely.
  for (const json& arguments : {json::object(), json(7), json({{"installPath", 3}})}) {
    Answer proposed;
    EXPECT_TRUE(call("get_default_install_path", arguments, proposed));
    EXPECT_TRUE(proposed.ok);
    // The path saved above comes back with its backslash and quotes intact, even for the call that
    // passes 3 as installPath.
    EXPECT_EQ(proposed.value, json("D:\\\"Apps\""));
  }
}

TEST_F(DispatchTest, EmptyTextIsAValidArgument) {
  Answer answer;
  call("save_install_path", {{"installPath", ""}}, answer);
  EXPECT_TRUE(answer.ok);
  // The whole text is compared, so this also pins the record's two-space indent and the absence of
  // a final newline.
  EXPECT_EQ(testing::read_all(scratch_ / std::string(identity::kRecordFileName)), "{\n  \"install_path\": \"\"\n}");
}

TEST_F(DispatchTest, NulInATextArgumentIsRefusedBeforeAnythingIsTouched) {
  std::string docs = scratch_ / "docs";
  ASSERT_TRUE(platform_.create_directories(docs + platform_.separator() + identity::kReleaseFolder));
  // Cut at its NUL, the install path in the first row below would be `docs` itself. This file in
  // the release folder there would reveal an install that went ahead.
  std::string mine = docs + platform_.separator() + identity::kReleaseFolder + platform_.separator() + "mine";
  testing::write_all(mine, "mine");
  platform_.folders[KnownFolder::desktop] = docs;
  // As the page sends them: JSON text with the escape \u0000.
  std::string escaped_docs = json(docs).dump();
  // dump() escapes the path and wraps it in quotes; only the quotes are dropped, because the rows
  // below paste the text into a JSON string of their own.
  escaped_docs = escaped_docs.substr(1, escaped_docs.size() - 2);
  struct Case {
    std::string name;
    std::string arguments;
    std::string message;
  };
  const Case cases[] = {
      {"perform_install", R"({"installPath":")" + escaped_docs + R"(\u0000/x"})", "安装路径无效: 含有空字符 (U+0000)"},
      {"save_install_path", R"({"installPath":"D:\\Apps\u0000x"})", "安装路径无效: 含有空字符 (U+0000)"},
      {"create_shortcut", R"({"targetPath":")" + escaped_docs + R"(\u0000","shortcutName":"Tovani"})",
       "快捷方式目标路径无效: 含有空字符 (U+0000)"},
      {"create_shortcut", R"({"targetPath":"D:\\x.exe","shortcutName":"mine\u0000"})", "快捷方式名称无效: 含有空字符 (U+0000)"},
  };
  for (const Case& c : cases) {
    Answer answer;
    EXPECT_TRUE(call(c.name, json::parse(c.arguments), answer));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, json(c.message)) << c.arguments;
  }
  EXPECT_EQ(testing::read_all(mine), "mine");
  EXPECT_FALSE(record_exists());
  EXPECT_EQ(platform_.entry_kind(docs + platform_.separator() + identity::kFolderName), EntryKind::missing);
}

TEST_F(DispatchTest, BodyFailureIsAnsweredAsErrorText) {
  // Undoes the constructor's setup: the argument is valid, but with no local data folder known the
  // save itself fails.
  platform_.folders.clear();
  Answer answer;
  call("save_install_path", {{"installPath", "D:\\Apps"}}, answer);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, json("无法获取本地数据目录"));
}

}  // namespace
}  // namespace ventrel
