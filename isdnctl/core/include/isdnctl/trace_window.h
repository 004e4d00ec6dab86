// Trace by window messages: the ISDN control's diagnostic output goes to the trace viewer's main
// window, found by its title "Kivo", not through the trace pipe. A client only: without a viewer
// every call does nothing.
//
// Messages (over platform/winmsg): WM_USER+100 with wParam a command and lParam its value
// (2 query, reply the viewer's trace mask; 6 one text character; 7 a received and 8 a sent data
// byte; 9 the category of the following line), and WM_COPYDATA {dwData 4, the text and its NUL}.
//
// Used from the control's window thread only; every send waits until the viewer has handled it
// (at most kTraceWindowTimeoutMs, after which the viewer counts as gone until the next query).
#pragma once

#include <cstdint>
#include <string_view>

namespace quandel {

inline constexpr const char* kTraceWindowTitle = "Kivo";
inline constexpr uint32_t kTraceWindowMessage = 0x0400 + 100;  // WM_USER + 100
inline constexpr int kTraceWindowTimeoutMs = 2000;
inline constexpr size_t kTraceWindowPrintfLimit = 4000;

// Trace mask bits the control tests.
inline constexpr uint32_t kTraceMaskData = 0x01;  // data bytes of B3 connections
inline constexpr uint32_t kTraceMaskIsdn = 0x20;  // CAPI trace lines
inline constexpr uint32_t kTraceCategoryIsdn = 32;

// Looks the viewer window up again and asks for its trace mask: the mask, or 0 when no viewer
// runs (the window is then forgotten, so the sends that follow do nothing).
uint32_t TraceWindowQuery();
// Sends a text block (the viewer window kept by the last query); a viewer that answers 0 gets
// the text once more, one character per message.
void TraceWindowText(std::string_view text);
// printf-style into 4000 characters (longer output is cut), then TraceWindowText.
void TraceWindowPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A data byte: sent (command 8) or received (command 7).
void TraceWindowByte(bool sent, uint8_t byte);
// The category of the line that follows (command 9).
void TraceWindowLevel(uint32_t value);

}  // namespace quandel
