// Kivo's view: the scroll-back view of the trace document. It owns the trace-pipe server, whose
// readers hand every message to the window thread, and the trace logic those messages and the
// window messages of other programs reach; it carries the clear, copy and print commands and
// leaves the whole buffer in the exit dump (KIVO.TXT in the data folder's "log") when it goes.
// Window thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/ui/stream_view.h"
#include "platform/window_endpoint.h"
#include "traceview/kivo_trace_handler.h"
#include "traceview/trace_pipe_server.h"
#include "traceview/trace_window.h"

class CKivoApp;
class CKivoDoc;

namespace kivo {

class CKivoView : public foundation::CStreamView {
 public:
  CKivoView(CKivoDoc& document, CKivoApp& app, QWidget* parent = nullptr);
  ~CKivoView() override;

  CKivoDoc& document() const { return document_; }
  KivoTraceHandler& handler() { return handler_; }
  TracePipeServer& pipeServer() { return server_; }

  // The font and width from the settings; starts the trace-pipe listener once.
  void OnInitialUpdate();
  // A trace window message from another program: WM_TRACECOMMAND (wParam command, lParam value)
  // or WM_COPYDATA (lParam the kind, the payload its data). 0 for anything else.
  int64_t OnWindowMessage(const platform::WindowMessage& message);

  void OnClearScreen();
  // The lines in sight, or the whole buffer, to the clipboard.
  void OnCopyScreen();
  void OnCopyBuffer();
  // Saves the buffer to KIVO.TXT in the temporary folder and prints that file.
  void OnFilePrint();
  // The exit dump, then the listener and its readers end. Runs once; the destructor calls it too.
  void OnDestroy();
  static std::string ExitDumpPath();

 private:
  CKivoDoc& document_;
  CKivoApp& app_;
  KivoTraceHandler handler_;
  WindowThreadBridge bridge_;
  TracePipeServer server_;
  foundation::QtStreamClipboard clipboard_;
  std::string printFile_;
  bool destroyed_ = false;
};

}  // namespace kivo
