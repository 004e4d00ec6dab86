// The identifiers of the Quandel control that containers rely on: its type library, interfaces,
// classes and ProgIDs, the dispatch ids of its members and events, and the enumerations the type
// library carries for containers.
#pragma once

#include <cstdint>

#include "platform/com.h"
#include "platform/dispatch.h"

namespace quandel {

inline const platform::Guid LIBID_QUANDELLib = platform::guidFromString("{682555A0-7E13-11D0-87BB-444553540000}");
inline const platform::Guid DIID__DQuandel = platform::guidFromString("{682555A1-7E13-11D0-87BB-444553540000}");
inline const platform::Guid DIID__DQuandelEvents = platform::guidFromString("{682555A2-7E13-11D0-87BB-444553540000}");
inline const platform::Guid CLSID_Quandel = platform::guidFromString("{682555A3-7E13-11D0-87BB-444553540000}");
inline const platform::Guid CLSID_QuandelPropPage = platform::guidFromString("{682555A4-7E13-11D0-87BB-444553540000}");

inline constexpr char kQuandelProgId[] = "Quillane.QuandelCtrl.1";
inline constexpr char kQuandelPropPageProgId[] = "QUANDEL.QuandelPropPage.1";
inline constexpr char kTypeLibHelpText[] = "Quillane Quandel";
inline constexpr char kTypeLibVersion[] = "1.0";

// _DQuandel
inline constexpr int32_t DISPID_Enabled = platform::DISPID_ENABLED;
inline constexpr int32_t DISPID_ListenServices = 1;
inline constexpr int32_t DISPID_RemovePredial = 2;
inline constexpr int32_t DISPID_CallerNumber = 3;
inline constexpr int32_t DISPID_CalledNumber = 4;
inline constexpr int32_t DISPID_CallerService = 5;
inline constexpr int32_t DISPID_IsInstalled = 6;
inline constexpr int32_t DISPID_Connect = 7;
inline constexpr int32_t DISPID_ConnectTimeout = 8;
inline constexpr int32_t DISPID_AboutBox = platform::DISPID_ABOUTBOX;

// _DQuandelEvents
inline constexpr int32_t DISPID_IncommingCall = 1;

// enumCIP
enum enumCIP : int32_t {
  ISDN_CIP_Unknown = 0,
  ISDN_CIP_SpeechAnalog = 1,
  ISDN_CIP_Data64k = 2,
  ISDN_CIP_SpeechDigital = 4,
  ISDN_CIP_Video = 6,
  ISDN_CIP_Data56k = 8,
  ISDN_CIP_Telephony = 16,
  ISDN_CIP_FaxGroup2or3 = 17,
  ISDN_CIP_FaxGroup4 = 18,
};

// enumServices
enum enumServices : int32_t {
  ISDN_SERVICES_Unknown = 0x1FFF02E8,
  ISDN_SERVICES_Speech = 0x32,
  ISDN_SERVICES_Data = 0x104,
  ISDN_SERVICES_FaxGroup = 0x60000,
};

// Registration of the control class: recompose on resize, can't link inside, inside-out,
// activate when visible, set client site first.
inline constexpr uint32_t kQuandelMiscStatus = 0x20191;
inline constexpr int kQuandelToolBitmap = 1;

// ConnectTimeout's results besides the end codes it adds to.
inline constexpr int32_t kConnectReleased = 10006;
inline constexpr int32_t kConnectFirstCallFailed = 10000;
inline constexpr int32_t kConnectSecondCallFailed = 20000;
inline constexpr int32_t kConnectDefaultTimeout = 30;

}  // namespace quandel
