// The list dialogs' models: the messages setup (check list with reordering), the sources setup
// and the outputs setup. Each works on copies of the document's objects, which it owns; the
// document takes them back only on OK. Window thread only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/in_port.h"
#include "core/message.h"
#include "core/out_port.h"

namespace setup {

// Which buttons a list dialog enables.
struct ListButtons {
  bool edit = false;
  bool remove = false;
  bool up = false;
  bool down = false;
  bool operator==(const ListButtons&) const = default;
};

// The selection rules the list dialogs share: -1 is no selection.
class ListSelection {
 public:
  int selection() const { return selection_; }
  void Select(int index, int count) { selection_ = index >= 0 && index < count ? index : -1; }
  // Where a new item goes: after the selected one, at the top when none is selected.
  int InsertPosition() const { return selection_ + 1; }
  // After the selected item was removed: the one that took its place, or the new last one.
  void AfterRemove(int count) { selection_ = count == 0 ? -1 : std::min(selection_, count - 1); }
  ListButtons Buttons(int count, bool reorder) const;

 private:
  int selection_ = -1;
};

// Messages setup: each item's check box is the message's Active flag.
class MessagesSetupModel {
 public:
  // Copies of the messages; the first is selected.
  explicit MessagesSetupModel(const core::CMessageArray& messages);

  int count() const { return static_cast<int>(messages_.size()); }
  const core::CMessage& message(int index) const { return messages_[static_cast<size_t>(index)]; }
  // The row text: name, TAB, triggers, each cut.
  std::string ItemText(int index) const { return message(index).DescribeMessage(); }
  bool IsChecked(int index) const { return message(index).Active; }
  void SetChecked(int index, bool checked) { messages_[static_cast<size_t>(index)].Active = checked; }

  int selection() const { return selection_.selection(); }
  void Select(int index) { selection_.Select(index, count()); }
  ListButtons Buttons() const { return selection_.Buttons(count(), true); }

  // A new message after the selection (at the top without one), selected.
  void InsertNew(core::CMessage message);
  // The selected message's fields take those of the edited one; it stays selected.
  void ReplaceSelected(const core::CMessage& edited);
  void DeleteSelected();
  void MoveUp();
  void MoveDown();

  // The dialog's messages, for the document on OK.
  core::CMessageArray TakeMessages() { return std::move(messages_); }

 private:
  core::CMessageArray messages_;
  ListSelection selection_;
};

// Sources setup: no reordering.
class SourcesSetupModel {
 public:
  SourcesSetupModel(const core::CInPortArray& sources, const core::COutPortArray& outputs);

  int count() const { return static_cast<int>(sources_.size()); }
  core::CInPort& source(int index) { return *sources_[static_cast<size_t>(index)]; }
  // Name, TAB, type and parameters.
  std::string ItemText(int index) const { return sources_[static_cast<size_t>(index)]->DescribeSource(true); }
  const core::COutPortArray& outputs() const { return outputs_; }

  int selection() const { return selection_.selection(); }
  void Select(int index) { selection_.Select(index, count()); }
  ListButtons Buttons() const { return selection_.Buttons(count(), false); }

  void InsertNew(std::unique_ptr<core::CInPort> source);
  void DeleteSelected();
  core::CInPortArray TakeSources() { return std::move(sources_); }

 private:
  core::CInPortArray sources_;
  const core::COutPortArray& outputs_;
  ListSelection selection_;
};

// Outputs setup: no reordering; a new output gets the smallest free Id.
class OutputsSetupModel {
 public:
  explicit OutputsSetupModel(const core::COutPortArray& outputs);

  int count() const { return static_cast<int>(outputs_.size()); }
  core::COutPort& output(int index) { return *outputs_[static_cast<size_t>(index)]; }
  std::string ItemText(int index) const { return outputs_[static_cast<size_t>(index)]->DescribeOutput(true); }

  int selection() const { return selection_.selection(); }
  void Select(int index) { selection_.Select(index, count()); }
  ListButtons Buttons() const { return selection_.Buttons(count(), false); }

  // The smallest Id from 1 upward that no output of the list uses.
  int32_t NewId() const;
  void InsertNew(std::unique_ptr<core::COutPort> output);
  void DeleteSelected();
  core::COutPortArray TakeOutputs() { return std::move(outputs_); }

 private:
  core::COutPortArray outputs_;
  ListSelection selection_;
};

}  // namespace setup
