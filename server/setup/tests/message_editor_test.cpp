#include <gtest/gtest.h>

#include "platform/com.h"
#include "setup/message_editor.h"

namespace setup {
namespace {

TEST(ReceiverChoices, ParsesRepliesIntoSortedUniqueNames) {
  struct Case {
    std::vector<std::string> replies;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {{"Smith[1]|Service.A1[2]|Night.2[3]"}, {"Night", "Service", "Smith"}},
      // A receiver and a group of one name (in another case) appear once.
      {{"Meier[1]|Schulz[2]", "MEIER[7]|All[8]"}, {"All", "Meier", "Schulz"}},
      // Blanks and tabs only at the start of the reply are skipped; the last '[' ends the name.
      {{" \t A[b][1]|x[2]|"}, {"A[b]", "x"}},
      // An entry without '[' names nobody; an empty reply adds nothing.
      {{"NoBracket|Ok[1]", ""}, {"Ok"}},
      // One or two characters after a '.' are cut, three are not, nor a name of two characters.
      {{"ab.c[1]|.x[2]|Abc.def[3]|a.b[4]"}, {".x", "a", "ab", "Abc.def"}},
      {{"Meier[0171234567]|Schulz[0172]"}, {"Meier", "Schulz"}},
      // Blanks inside the reply belong to the names; only the last '[' of an entry ends its name.
      {{" \tMeier [x]| Team[a][b]"}, {" Team[a]", "Meier "}},
      {{"Plain|", "|[only]|  "}, {}},
  };
  for (const Case& c : cases) {
    ReceiverChoices choices;
    for (const auto& reply : c.replies) choices.AddFromReply(reply);
    EXPECT_EQ(c.items, choices.items()) << c.replies.front();
  }
}

// A paging server that answers when the test says so, as the sending thread delivers replies:
// each command waits with its completion until deliver().
struct DeferredPagingServer {
  std::vector<std::string> commands;
  std::vector<std::pair<std::string, core::PagingReply>> waiting;

  core::PagingQuery query() {
    return [this](std::string command, core::PagingReply done) {
      commands.push_back(command);
      waiting.emplace_back(std::move(command), std::move(done));
    };
  }
  // Answers the oldest waiting command.
  void deliver(platform::HRESULT hr, const std::string& reply) {
    ASSERT_FALSE(waiting.empty());
    auto [command, done] = std::move(waiting.front());
    waiting.erase(waiting.begin());
    if (done) done(hr, reply);
  }
};

TEST(ReceiverListQuery, AsksForReceiversThenGroupsAndKeepsWhatArrivedWhenTheServerFails) {
  std::vector<std::string> commands;
  int calls = 0;
  auto server = [&](std::unique_ptr<core::ISorvane>& sorvane) -> platform::HRESULT {
    struct Answer : core::ISorvane {
      std::vector<std::string>* commands;
      int call;
      platform::HRESULT Execute(const std::string& command, std::string& reply) override {
        commands->push_back(command);
        if (call > 0) return platform::E_FAIL;
        reply = "Smith[1]|Jones[2]";
        return 0;
      }
    };
    auto answer = std::make_unique<Answer>();
    answer->commands = &commands;
    answer->call = calls++;
    sorvane = std::move(answer);
    return 0;
  };
  ReceiverChoices choices;
  ReceiverListQuery query(core::ImmediatePagingQuery(server), [&](const std::string& r) { choices.AddFromReply(r); });
  query.Start();
  EXPECT_EQ((std::vector<std::string>{"[GetValue(Setup.Receivers)]", "[GetValue(Setup.Groups)]"}), commands);
  EXPECT_EQ((std::vector<std::string>{"Jones", "Smith"}), choices.items());

  // No paging server: the groups are not asked for after the receivers failed.
  DeferredPagingServer missing;
  ReceiverChoices none;
  ReceiverListQuery unanswered(missing.query(), [&](const std::string& r) { none.AddFromReply(r); });
  unanswered.Start();
  missing.deliver(platform::HRESULT(0x80040154), "");
  EXPECT_EQ((std::vector<std::string>{"[GetValue(Setup.Receivers)]"}), missing.commands);
  EXPECT_TRUE(missing.waiting.empty());
  EXPECT_TRUE(none.items().empty());

  ReceiverListQuery nobody({}, [](const std::string&) { ADD_FAILURE() << "nothing to ask"; });
  nobody.Start();
}

TEST(ReceiverListQuery, AsksForTheGroupsOnlyOnceTheReceiversHaveComeAndDropsRepliesAfterItsEnd) {
  DeferredPagingServer paging;
  std::vector<std::string> replies;
  auto query = std::make_unique<ReceiverListQuery>(paging.query(), [&](const std::string& r) { replies.push_back(r); });
  query->Start();
  EXPECT_EQ((std::vector<std::string>{"[GetValue(Setup.Receivers)]"}), paging.commands) << "nothing waits for it";
  EXPECT_TRUE(replies.empty());
  paging.deliver(platform::S_OK, "Smith[1]");
  EXPECT_EQ((std::vector<std::string>{"Smith[1]"}), replies);
  EXPECT_EQ((std::vector<std::string>{"[GetValue(Setup.Receivers)]", "[GetValue(Setup.Groups)]"}), paging.commands);

  query.reset();  // the editor closed while the groups were on their way
  paging.deliver(platform::S_OK, "Night[2]");
  EXPECT_EQ((std::vector<std::string>{"Smith[1]"}), replies);
  EXPECT_EQ(2u, paging.commands.size());
}

TEST(CheckMessageSyntax, ReportsTheFirstFaultyFieldAndPosition) {
  MessageEditorValues values;
  EXPECT_TRUE(CheckMessageSyntax(values).ok()) << "empty receiver and text";
  values.Receiver = "Smith";
  values.Text = "Fire in {{$FIELD1}}";
  EXPECT_TRUE(CheckMessageSyntax(values).ok());

  values.Text = "Fire in {{1 +}}";
  SyntaxFault fault = CheckMessageSyntax(values);
  EXPECT_EQ(SyntaxFault::Field::Text, fault.field);
  EXPECT_GT(fault.position, 8);
  EXPECT_LE(fault.position, static_cast<int>(values.Text.size()));

  values.Receiver = "{{(}}";  // the receiver is checked first
  fault = CheckMessageSyntax(values);
  EXPECT_EQ(SyntaxFault::Field::Receiver, fault.field);
  EXPECT_GT(fault.position, 0);

  values.Name = "{{(}}";  // name and triggers are never checked
  values.LeftTrigger = "{{(}}";
  values.Receiver = "A typed receiver that no list offers";
  values.Text.clear();
  EXPECT_TRUE(CheckMessageSyntax(values).ok());
}

TEST(MessageEditorValues, CopyAllFieldsButActiveBothWays) {
  core::CMessage message;
  message.Name = "Fire";
  message.LeftTrigger = "F?";
  message.MidTrigger = {"a", "", "c"};
  message.CaseSensitive = false;
  message.ContinueChecking = true;
  message.PackMessages = true;
  message.Receiver = "Smith";
  message.Text = "t";
  message.Active = false;
  const MessageEditorValues values = MessageEditorValues::of(message);
  core::CMessage copy;
  values.applyTo(copy);
  EXPECT_EQ(message.Name, copy.Name);
  EXPECT_EQ(message.LeftTrigger, copy.LeftTrigger);
  EXPECT_EQ(message.MidTrigger, copy.MidTrigger);
  EXPECT_EQ(message.CaseSensitive, copy.CaseSensitive);
  EXPECT_EQ(message.ContinueChecking, copy.ContinueChecking);
  EXPECT_EQ(message.PackMessages, copy.PackMessages);
  EXPECT_EQ(message.Receiver, copy.Receiver);
  EXPECT_EQ(message.Text, copy.Text);
  EXPECT_TRUE(copy.Active);

  const MessageEditorValues fresh;  // a new message
  EXPECT_TRUE(fresh.CaseSensitive);
  EXPECT_FALSE(fresh.ContinueChecking || fresh.PackMessages);
}

}  // namespace
}  // namespace setup
