/*
 * Copies a message's fields to and from the editor's values, builds the sorted receiver list from
 * the paging server's replies, and checks the receiver and text syntax. ReceiverListQuery asks its
 * questions one at a time: each reply's callback passes the reply to onReply and only then asks
 * the next question, holding the shared State weakly so that the chain stops once the query is
 * gone.
 */
#include "setup/message_editor.h"

#include <algorithm>

#include "expr/data_value_storage.h"
#include "platform/com.h"
#include "platform/text.h"

namespace setup {
namespace {

// The order of a sorted combo box: case ignored, then byte order so that equal-looking names
// keep one place.
bool sortsBefore(const std::string& a, const std::string& b) {
  const std::string upperA = platform::toUpper1252(a);
  const std::string upperB = platform::toUpper1252(b);
  // "alpha" and "Alpha" compare equal in upper case, so byte order decides and "Alpha" comes
  // first.
  return upperA != upperB ? upperA < upperB : a < b;
}

}  // namespace

MessageEditorValues MessageEditorValues::of(const core::CMessage& message) {
  MessageEditorValues values;
  values.Name = message.Name;
  values.LeftTrigger = message.LeftTrigger;
  values.MidTrigger = message.MidTrigger;
  values.CaseSensitive = message.CaseSensitive;
  values.ContinueChecking = message.ContinueChecking;
  values.PackMessages = message.PackMessages;
  values.Receiver = message.Receiver;
  values.Text = message.Text;
  return values;
}

void MessageEditorValues::applyTo(core::CMessage& message) const {
  message.Name = Name;
  message.LeftTrigger = LeftTrigger;
  message.MidTrigger = MidTrigger;
  message.CaseSensitive = CaseSensitive;
  message.ContinueChecking = ContinueChecking;
  message.PackMessages = PackMessages;
  message.Receiver = Receiver;
  message.Text = Text;
}

std::string ReceiverNameOf(std::string_view entry) {
  const size_t bracket = entry.rfind('[');
  if (bracket == std::string_view::npos) return {};
  std::string name(entry.substr(0, bracket));
  const size_t n = name.size();
  // Cuts ".x" or ".xy" only when a character stays before the dot: "Night.2" becomes Night,
  // "Service.A1" becomes Service, while ".2" is kept.
  if (n >= 3 && name[n - 2] == '.') {
    name.resize(n - 2);
  } else if (n >= 4 && name[n - 3] == '.') {
    name.resize(n - 3);
  }
  return name;
}

void ReceiverChoices::Add(const std::string& name) {
  if (name.empty()) return;
  const std::string upper = platform::toUpper1252(name);
  for (const std::string& item : items_) {
    if (platform::toUpper1252(item) == upper) return;
  }
  // upper_bound with sortsBefore keeps the items in the combo box's sorted order.
  items_.insert(std::upper_bound(items_.begin(), items_.end(), name, sortsBefore), name);
}

void ReceiverChoices::AddFromReply(std::string_view reply) {
  while (!reply.empty() && (reply.front() == ' ' || reply.front() == '\t')) reply.remove_prefix(1);
  while (!reply.empty()) {
    const size_t bar = reply.find('|');
    Add(ReceiverNameOf(reply.substr(0, bar)));
    // Without another '|' the rest was the last entry; a trailing '|' leaves nothing and ends the
    // loop, and an empty entry between two bars has no '[' and adds nothing.
    reply = bar == std::string_view::npos ? std::string_view{} : reply.substr(bar + 1);
  }
}

struct ReceiverListQuery::State {
  core::PagingQuery pagingServer;
  OnReply onReply;
};

ReceiverListQuery::ReceiverListQuery(core::PagingQuery pagingServer, OnReply onReply)
    : state_(std::make_shared<State>(State{std::move(pagingServer), std::move(onReply)})) {}

void ReceiverListQuery::Start() {
  if (state_->pagingServer) ask(state_, 0);
}

void ReceiverListQuery::ask(const std::shared_ptr<State>& state, size_t question) {
  static constexpr const char* kQuestions[] = {core::kReceiversQuery, core::kGroupsQuery};
  if (question >= std::size(kQuestions)) return;
  state->pagingServer(kQuestions[question], [weak = std::weak_ptr<State>(state), question](platform::HRESULT hr,
                                                                                          const std::string& reply) {
    const std::shared_ptr<State> state = weak.lock();
    // The editor has closed; or no paging server: the user types the receiver.
    if (!state || platform::failed(hr)) return;
    state->onReply(reply);
    // The next question goes out only after this reply was handled, so groups follow receivers,
    // and a failed receivers question means groups are never asked.
    ask(state, question + 1);
  });
}

SyntaxFault CheckMessageSyntax(const MessageEditorValues& values) {
  expr::CDataValueStorage variables;
  // A nonzero position is a fault; the receiver is checked first, so when both fields are faulty
  // only the receiver's is reported.
  if (const int position = variables.CheckExpressionSyntax(values.Receiver); position != 0) {
    return {SyntaxFault::Field::Receiver, position};
  }
  if (const int position = variables.CheckExpressionSyntax(values.Text); position != 0) {
    return {SyntaxFault::Field::Text, position};
  }
  return {};
}

}  // namespace setup
