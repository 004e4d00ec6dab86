// Kestrova's DDE service "Kestrova": besides the framework's "System" topic it offers the topic
// "Signal", whose execute command [MessageId(text)] hands text to the document as one line of
// the source "DDE", and whose numeric item "Result" tells a client whether the last command was
// taken (1) or not (0).
//
// Owned by the application and used on the window thread, which created the DDE instance and
// receives its callbacks.
#pragma once

#include <functional>
#include <string>

#include "foundation/dde_server.h"

namespace kestrova {

// The item "Result": 0 or 1.
class CMsgResultItem : public CDDENumericItem {
 public:
  ~CMsgResultItem() override;
};

class CMsgSignalTopic : public CDDETopic {
 public:
  // Where a taken command's text goes (the document's OnDdeSignal).
  using Signal = std::function<void(const std::string& text)>;

  CMsgSignalTopic(CMsgResultItem& result, Signal signal) : result_(result), signal_(std::move(signal)) {}
  ~CMsgSignalTopic() override;

  // CF_TEXT or CF_UNICODETEXT "[messageid(" text ")]", any case, blanks around it ignored:
  // Result 1 and true once the text is handed on; any other command leaves Result 0 and is
  // not processed.
  bool Execute(uint32_t fmt, const void* data, int len) override;

 private:
  CMsgResultItem& result_;
  Signal signal_;
};

class CKestrovaDdeServer : public CDDEServer {
 public:
  explicit CKestrovaDdeServer(CMsgSignalTopic::Signal signal);
  ~CKestrovaDdeServer() override;

  // Adds the topic "Signal" with its item "Result".
  bool OnCreated() override;

  CMsgSignalTopic& signalTopic() { return topic_; }
  CMsgResultItem& resultItem() { return result_; }

 private:
  // The item before the topic: the topic is destroyed first and takes its items off.
  CMsgResultItem result_;
  CMsgSignalTopic topic_;
};

}  // namespace kestrova
