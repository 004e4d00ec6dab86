// The stand-in services server: the language choice, the help (opened with the desktop's
// viewer), the about box and a diagnostics window, for Kestrova and Kivo. It is an in-process
// server (libappservices.so): its dialogs are modal windows of the calling program, whose event
// loop keeps running while they are open, so the gateway goes on reading its sources.
//
// Without a display (the offscreen platform) no dialog waits for anybody: each is written to
// stderr as "[appservices] ..." and closed at once (the language choice keeps the current
// language). The dialogs speak German, English or French: the language choice in the language
// it is asked from, the others in the user's (LC_ALL, LC_MESSAGES or LANG).
// Window thread of the calling program.
#pragma once

#include <QString>

#include <functional>
#include <string>

#include "appservices/app_services.h"

class QDialog;

namespace appservices {

struct Options {
  // The folder that relative help files are looked up in (Windows-1252, as the registry gives
  // it); empty: "Help" beside the calling program's folder (<prefix>/Quillane/Help for
  // <prefix>/Quillane/Bin).
  std::string helpFolder;
  // Runs a dialog modally and returns its result (QDialog::Accepted or Rejected). Empty: exec(),
  // or, without a display, the dialog is written to stderr and rejected. Tests look at the
  // dialog and answer it.
  std::function<int(QDialog&)> runDialog;
  // Opens a document with the desktop's viewer: 0, platform::kNoAssociation or an errno.
  // Empty: platform::openDocument.
  std::function<int(const std::string&)> openDocument;
};

class StandIn final : public IAppServices {
 public:
  explicit StandIn(Options options = {});

  platform::HRESULT ShowAbout(const std::string& program, const std::string& text) override;
  platform::HRESULT ShowHelp(const std::string& helpFile) override;
  platform::HRESULT ShowDiagnostics(const std::string& text) override;
  platform::HRESULT SelectLanguage(int32_t current, int32_t flags, int32_t& chosen) override;

  // Where a help file given as the caller names it ("Kestrova\Index.htm") is looked for: a path
  // of the file system (UTF-8).
  std::string HelpPath(const std::string& helpFile) const;

 private:
  // Runs the dialog; without a display tells plainText and the button it is closed with.
  int run(QDialog& dialog, const QString& plainText, const char* closedWith);

  Options options_;
};

// The names of the ten languages in their own language, in the order of the language table.
QString LanguageName(int index);

}  // namespace appservices
