// Trace by window messages: the ISDN control's diagnostic output goes to the trace viewer's main
// window, found by its title "Kivo", not through the trace pipe. A client only: without a viewer
// every call does nothing.
//
// Messages (over platform/winmsg): WM_USER+100 with wParam a command and lParam its value
// (2 query, reply the viewer's trace mask; 6 one text character; 7 a received and 8 a sent data
// byte; 9 the category of the following line), and WM_COPYDATA {dwData 4, the text and its NUL}.
//
// The calls come from the control's window thread, which is the gateway's: it must never wait
// for the viewer. So every message goes through a queue of at most kTraceWindowQueueBound
// messages to a thread of this client's own, which sends them one after another and waits for
// each answer (at most kTraceWindowTimeoutMs). The mask a query returns is the viewer's last
// answer (0 until it has answered once, and while no viewer runs). A viewer that does not
// answer in time counts as stalled: what waits and what comes meanwhile is dropped and counted,
// and once it answers a query again it first gets one marker line (kTraceWindowDroppedFormat).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quandel {

inline constexpr const char* kTraceWindowTitle = "Kivo";
inline constexpr uint32_t kTraceWindowMessage = 0x0400 + 100;  // WM_USER + 100
inline constexpr int kTraceWindowTimeoutMs = 2000;
inline constexpr size_t kTraceWindowPrintfLimit = 4000;
inline constexpr size_t kTraceWindowQueueBound = 256;
inline constexpr char kTraceWindowDroppedFormat[] =
    "*** trace: %u lines and %llu data bytes dropped while the viewer did not answer ***\n";

// Trace mask bits the control tests.
inline constexpr uint32_t kTraceMaskData = 0x01;  // data bytes of B3 connections
inline constexpr uint32_t kTraceMaskIsdn = 0x20;  // CAPI trace lines
inline constexpr uint32_t kTraceCategoryIsdn = 32;

// Has the viewer window looked up again and asked for its trace mask (unless a query still
// waits); returns the mask of the last answer, 0 while no viewer is known. Never waits.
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
// Waits until every message queued so far has been answered or dropped, at most timeoutMs;
// true when nothing waits any more. For tests, and for an orderly end that wants its last lines.
bool TraceWindowFlush(int timeoutMs);

}  // namespace quandel
