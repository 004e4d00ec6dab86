// The host of the ISDN control Quandel in Kestrova's main frame: a hidden child window that
// creates the control by its class id and reads and writes its properties by dispatch id at
// the moment of each call (it keeps no data of its own). Each IncommingCall event of the control
// goes to the handler the frame sets. A failing dispatch call raises platform::ComError, which
// leaves the event handler and so passes no line on.
//
// Window thread only; owned by the main frame, which destroys it first.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/ui/control_window.h"

namespace kestrova {

class CQuandel : public platform::ui::ControlWindow {
 public:
  static const platform::Guid kClassId;  // {682555A3-7E13-11D0-87BB-444553540000}
  static constexpr int32_t kControlId = 1035;

  // The handler of the control's IncommingCall event.
  explicit CQuandel(QWidget* parent, std::function<void()> onIncommingCall);

  // Creates the control in this window: window name "ISDN", a child only (never visible), an
  // empty rectangle, child id 1035. False, with nothing reported, when the control is not
  // registered or cannot be created.
  bool Create();

  bool GetEnabled();
  void SetEnabled(bool enabled);
  int32_t GetListenServices();
  void SetListenServices(int32_t services);
  std::string GetRemovePredial();
  void SetRemovePredial(const std::string& prefix);
  std::string GetCallerNumber();
  std::string GetCalledNumber();
  int32_t GetCallerService();
  bool GetIsInstalled();
  int32_t Connect(const std::string& localNumber, const std::string& connectTo);
  void AboutBox();
};

// The line an incoming call becomes: the caller, "-" and the number called; either may be empty.
std::string IsdnCallText(const std::string& callerNumber, const std::string& calledNumber);

// The process-wide ISDN control present flag: set once the frame has created the control.
bool IsdnControlPresent();
void SetIsdnControlPresent(bool present);

}  // namespace kestrova
