/*
 * Tests the list dialogs' models for messages, outputs and sources. These cover the item texts,
 * the four list buttons that follow the selection, and the selection after each insert, delete and
 * move. They also check that the models work on copies of the program's arrays and that check
 * boxes become Active flags when the messages are taken back.
 */
#include <gtest/gtest.h>

#include "setup/list_setup.h"
#include "setup_test_support.h"

namespace setup {
namespace {

// Gives each test message its name as both the name and the left trigger.
core::CMessage messageNamed(const std::string& name) {
  core::CMessage message;
  message.Name = name;
  message.LeftTrigger = name;
  return message;
}

// The names in the model's current order, to compare whole orderings after moves and deletes.
std::vector<std::string> namesOf(const MessagesSetupModel& model) {
  std::vector<std::string> names;
  for (int i = 0; i < model.count(); ++i) names.push_back(model.message(i).Name);
  return names;
}

TEST(MessagesSetupModel, ItemTextCutsNameAndTriggers) {
  core::CMessage message;
  message.Name = "A name of more than twenty characters";
  message.LeftTrigger = "FIRE";
  message.MidTrigger = {"Hall", "", "smoke detector 12"};
  const MessagesSetupModel model({message});
  // The name is cut to 20 characters plus "...", then comes a tab and the left trigger. Each
  // non-empty middle trigger follows in brackets, cut to 12 characters plus "...", and the empty
  // one is skipped.
  EXPECT_EQ("A name of more than ...\tFIRE [Hall] [smoke detect...", model.ItemText(0));
}

TEST(MessagesSetupModel, ButtonsFollowTheSelection) {
  MessagesSetupModel model({messageNamed("a"), messageNamed("b"), messageNamed("c")});
  EXPECT_EQ(0, model.selection()) << "the first is selected on opening";
  // The third flag is false only on the first item and the fourth only on the last, and all four
  // are false without a selection.
  EXPECT_EQ((ListButtons{true, true, false, true}), model.Buttons());
  model.Select(1);
  EXPECT_EQ((ListButtons{true, true, true, true}), model.Buttons());
  model.Select(2);
  EXPECT_EQ((ListButtons{true, true, true, false}), model.Buttons());
  model.Select(-1);
  EXPECT_EQ((ListButtons{}), model.Buttons());
  EXPECT_EQ((ListButtons{}), MessagesSetupModel({}).Buttons());
  EXPECT_EQ(-1, MessagesSetupModel({}).selection());
}

TEST(MessagesSetupModel, InsertDeleteAndMoveKeepTheRightSelection) {
  MessagesSetupModel model({messageNamed("a"), messageNamed("b")});
  model.Select(-1);
  // With nothing selected the new message goes to the top. With a selection it goes right after
  // the selected one, and either way it becomes selected.
  model.InsertNew(messageNamed("new"));  // nothing selected: at the top
  EXPECT_EQ((std::vector<std::string>{"new", "a", "b"}), namesOf(model));
  EXPECT_EQ(0, model.selection());
  model.Select(1);
  model.InsertNew(messageNamed("after a"));
  EXPECT_EQ((std::vector<std::string>{"new", "a", "after a", "b"}), namesOf(model));
  EXPECT_EQ(2, model.selection());

  // The selection moves with the item. At the last item (or the first, for MoveUp) nothing
  // changes.
  model.MoveDown();
  EXPECT_EQ((std::vector<std::string>{"new", "a", "b", "after a"}), namesOf(model));
  EXPECT_EQ(3, model.selection());
  model.MoveDown();  // already last
  EXPECT_EQ(3, model.selection());
  model.MoveUp();
  model.MoveUp();
  EXPECT_EQ((std::vector<std::string>{"new", "after a", "a", "b"}), namesOf(model));
  EXPECT_EQ(1, model.selection());

  // After a delete the item that slides into the index is selected. Deleting the last item selects
  // the new last, and emptying the list leaves -1.
  model.DeleteSelected();  // the next one takes the place
  EXPECT_EQ((std::vector<std::string>{"new", "a", "b"}), namesOf(model));
  EXPECT_EQ(1, model.selection());
  model.Select(2);
  model.DeleteSelected();  // the last: the new last one
  EXPECT_EQ(1, model.selection());
  model.DeleteSelected();
  model.DeleteSelected();
  EXPECT_EQ(0, model.count());
  EXPECT_EQ(-1, model.selection());
  EXPECT_EQ((ListButtons{}), model.Buttons()) << "deleting the only one";
}

TEST(MessagesSetupModel, EditKeepsTheCheckBoxAndChecksBecomeActiveFlags) {
  MessagesSetupModel model({messageNamed("a"), messageNamed("b")});
  // The check box is kept apart from the message. ReplaceSelected keeps the box unchecked although
  // the edited message has Active set, and TakeMessages turns the boxes into the Active flags.
  model.SetChecked(1, false);
  model.Select(1);
  core::CMessage edited = messageNamed("edited");
  edited.Active = true;
  model.ReplaceSelected(edited);
  EXPECT_EQ("edited", model.message(1).Name);
  EXPECT_FALSE(model.IsChecked(1));
  EXPECT_EQ(1, model.selection());
  const core::CMessageArray result = model.TakeMessages();
  ASSERT_EQ(2u, result.size());
  EXPECT_TRUE(result[0].Active);
  EXPECT_FALSE(result[1].Active);
}

TEST(OutputsSetupModel, NewIdIsTheSmallestFreeOne) {
  core::COutPortArray outputs;
  for (int32_t id : {1, 2, 4}) {
    outputs.push_back(std::make_unique<core::COutPort>());
    outputs.back()->Id = id;
  }
  OutputsSetupModel model(outputs);
  // The smallest positive id not in use: 1, 2 and 4 give 3, an empty list gives 1, and once id 1
  // is deleted 1 is free again.
  EXPECT_EQ(3, model.NewId());
  EXPECT_EQ(1, OutputsSetupModel(core::COutPortArray{}).NewId());
  model.Select(0);
  model.DeleteSelected();
  EXPECT_EQ(1, model.NewId());
  EXPECT_EQ(0, model.selection()) << "the next one is selected";
  EXPECT_EQ(3u, outputs.size()) << "the dialog works on copies";
}

TEST(SourcesSetupModel, WorksOnCopiesAndInsertsAfterTheSelection) {
  test::useEnglishStrings();
  core::CInPortArray sources;
  core::COutPortArray outputs;
  for (const char* name : {"one", "two"}) {
    sources.push_back(std::make_unique<core::CInPort>());
    sources.back()->Name = name;
    sources.back()->Type = core::CInPort::kFile;
  }
  SourcesSetupModel model(sources, outputs);
  EXPECT_EQ(0, model.ItemText(0).find("one\t"));
  // With two sources and the first selected, the last two buttons are still off.
  EXPECT_EQ((ListButtons{true, true, false, false}), model.Buttons()) << "no reordering";
  auto added = std::make_unique<core::CInPort>();
  added->Name = "three";
  // Inserted after the selected first source, at index 1.
  model.InsertNew(std::move(added));
  EXPECT_EQ(1, model.selection());
  EXPECT_EQ("three", model.item(1).Name);
  model.item(0).Name = "changed";
  // Changing the model's copy leaves the caller's source untouched.
  EXPECT_EQ("one", sources[0]->Name);
  model.Select(2);
  // Deleting the last of three selects the new last, at index 1.
  model.DeleteSelected();
  EXPECT_EQ(1, model.selection());
  EXPECT_EQ(2, model.count());
}

}  // namespace
}  // namespace setup
