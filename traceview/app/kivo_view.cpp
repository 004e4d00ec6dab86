#include "kivo_view.h"

#include <QMetaObject>

#include <algorithm>
#include <cstdio>

#include "foundation/com_registry.h"
#include "foundation/file_utils.h"
#include "foundation/path_utils.h"
#include "platform/copy_data.h"
#include "traceview/kivo_app.h"
#include "traceview/kivo_doc.h"

namespace kivo {

CKivoView::CKivoView(CKivoDoc& document, CKivoApp& app, QWidget* parent)
    : CStreamView(document, parent),
      document_(document),
      app_(app),
      handler_(document, app),
      // A reader's message runs on the window thread: the reader posts a wake-up to this view.
      bridge_(handler_,
              [this] { QMetaObject::invokeMethod(this, [this] { bridge_.dispatchPending(); }, Qt::QueuedConnection); }),
      server_(bridge_) {
  document_.SetClipboard(&clipboard_);
  server_.setTraceMask(app_.GetTraceMask());
  app_.onTraceMaskChanged = [this](uint32_t mask) { server_.setTraceMask(mask); };
}

CKivoView::~CKivoView() {
  app_.onTraceMaskChanged = nullptr;
  OnDestroy();
  document_.SetClipboard(nullptr);
}

void CKivoView::OnInitialUpdate() {
  const KivoSettings& s = app_.settings();
  document_.SetFont("CourierNew", s.UseSmallFont ? 8 : 10);
  document_.ResetBuffer(s.UseLongLines ? CKivoDoc::kLongColumns : CKivoDoc::kColumns);
  CStreamView::OnInitialUpdate();
  server_.start();
}

int64_t CKivoView::OnWindowMessage(const platform::WindowMessage& message) {
  if (message.message == WM_TRACECOMMAND) {
    return handler_.OnTraceCommand(static_cast<uint32_t>(message.wParam), static_cast<uint32_t>(message.lParam));
  }
  if (const auto block = platform::copyDataOf(message)) {
    const auto* data = reinterpret_cast<const uint8_t*>(block->bytes.data());
    return handler_.OnCopyData(block->dwData, {data, block->bytes.size()}) ? 1 : 0;
  }
  return 0;
}

void CKivoView::OnClearScreen() { handler_.OnClear(); }

void CKivoView::OnCopyScreen() {
  int first = 0;
  int last = 0;
  GetVisibleLineRange(first, last);
  last = std::min(last, document_.GetLastLine());
  // The view counts lines from the oldest one, the clipboard copy takes ring indices: once the
  // ring has wrapped the two differ, and the lines in sight are the ones meant.
  const int lines = document_.GetLineCount();
  const int head = document_.GetHead();
  document_.CopyToClipboard((head + first) % lines, (head + last) % lines);
}

void CKivoView::OnCopyBuffer() { document_.CopyToClipboard(-1, -1); }

void CKivoView::OnFilePrint() {
  const std::string folder = GetTempDirectory();
  if (folder.empty()) return;
  if (printFile_.empty()) printFile_ = CombinePathExt(folder, "KIVO", "TXT");
  // Others may write the temporary folder: a link planted under the name is not followed.
  if (document_.SaveToOwnFile(printFile_) == 0) ShellOpenDocument(printFile_.c_str(), 1);
}

std::string CKivoView::ExitDumpPath() { return CombinePathExt(CKivoApp::GetDataFolder("log"), "KIVO", "TXT"); }

void CKivoView::OnDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  const std::string dump = ExitDumpPath();
  if (!document_.SaveTo(dump)) std::fprintf(stderr, "Kivo: the exit dump %s could not be written\n", dump.c_str());
  // Readers waiting for the window thread return at once; then they and the listener end.
  bridge_.close();
  server_.stop();
  if (!printFile_.empty()) RemoveFile(printFile_);
}

}  // namespace kivo
