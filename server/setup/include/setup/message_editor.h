// The message editor's model: the values of one message filter as the editor shows them, the
// receivers and groups the paging server offers, and the syntax check that keeps the editor open
// while the receiver or the text holds a faulty expression. Window thread only.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/message.h"
#include "core/sorvane.h"

namespace setup {

// One value per field of a message; the Active flag belongs to the messages list, not here.
struct MessageEditorValues {
  std::string Name;
  std::string LeftTrigger;
  std::array<std::string, core::CMessage::kMidTriggers> MidTrigger;
  bool CaseSensitive = true;
  bool ContinueChecking = false;
  bool PackMessages = false;
  std::string Receiver;
  std::string Text;

  static MessageEditorValues of(const core::CMessage& message);
  // Copies the values into the message (its triggers are not compiled here).
  void applyTo(core::CMessage& message) const;
};

// The drop-down list of the receiver field: sorted, each name once whatever its case.
class ReceiverChoices {
 public:
  // Adds the names of one list reply of the paging server: entries "name[...]" separated by '|'
  // (blanks and tabs at the start of the reply skipped). An entry without '[' names nobody.
  void AddFromReply(std::string_view reply);
  // Adds one name unless the list holds it already (case ignored); empty names are left out.
  void Add(const std::string& name);
  const std::vector<std::string>& items() const { return items_; }

 private:
  std::vector<std::string> items_;
};

// The receiver name of one reply entry: the text before its last '[', without a suffix of a
// '.' and one or two characters ("Service.A1" and "Night.2" name Service and Night).
std::string ReceiverNameOf(std::string_view entry);

// The editor's questions to the paging server when it opens: the receivers, then, once they
// have come, the groups. Each reply goes to onReply on the window thread when it arrives, so the
// editor stays open to the user meanwhile; a server that is missing or fails ends the questions
// and the list keeps what arrived so far. Replies that come after the query has gone (the editor
// closed first) are dropped. Window thread only.
class ReceiverListQuery {
 public:
  using OnReply = std::function<void(const std::string& reply)>;

  ReceiverListQuery(core::PagingQuery pagingServer, OnReply onReply);
  ReceiverListQuery(const ReceiverListQuery&) = delete;
  ReceiverListQuery& operator=(const ReceiverListQuery&) = delete;

  // Asks the first question (nothing without a paging server to ask).
  void Start();

 private:
  struct State;
  static void ask(const std::shared_ptr<State>& state, size_t question);

  std::shared_ptr<State> state_;  // the questions under way hold it weakly
};

// Where the syntax check found a fault: the field, and the character position the check returned.
struct SyntaxFault {
  enum class Field { None, Receiver, Text };
  Field field = Field::None;
  int position = 0;
  bool ok() const { return field == Field::None; }
};

// Checks the receiver, then the text, with a variable store of their own. Name and triggers are
// not checked.
SyntaxFault CheckMessageSyntax(const MessageEditorValues& values);

}  // namespace setup
