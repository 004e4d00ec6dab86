// Renders Kestrova's main window off-screen in German, then switched to English and to French
// through the language command, into PNGs under the build tree (for people to look at). The
// menu bar changes with the language; the log and the window's size stay.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFontInfo>
#include <QImage>
#include <QMenuBar>

#include <cstdlib>

#include "app_test_support.h"
#include "appservices/app_services.h"
#include "kestrova_app.h"
#include "kestrova_view.h"
#include "platform/string_table.h"

namespace kestrova {
namespace {

using test::ChoosingServices;

constexpr char kUiFont[] = "DejaVu Sans";
constexpr char kLogFont[] = "DejaVu Sans Mono";

QImage grabbed(CMainFrame& frame, const char* language) {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  QImage picture = frame.grab().toImage();
  const QString path = QStringLiteral(KESTROVA_TEST_OUTPUT_DIR "/kestrova_main_window_%1.png").arg(language);
  EXPECT_TRUE(picture.save(path)) << path.toStdString();
  return picture;
}

TEST(Screenshot, MainWindowInGermanEnglishAndFrench) {
  const QFont uiFont(kUiFont, 9);
  ASSERT_EQ(QFontInfo(uiFont).family(), kUiFont) << "run scripts/setup: it installs the fonts the picture uses";
  const QFont savedFont = QApplication::font();
  QApplication::setFont(uiFont);
  test::ConfigFolder folder;
  folder.write("[Settings]\nLanguage=0\n", "Shot");
  ::setenv("KESTROVA_BOOTSTRAP", folder.bootstrap().c_str(), 1);
  {
    CKestrovaApp app;
    ASSERT_TRUE(app.InitInstance({"-hide", "Shot"}));
    CMainFrame& frame = *app.mainFrame();
    app.GetDocument()->SetFont(kLogFont, 10);
    frame.view().OnInitialUpdate();
    app.GetDocument()->WriteChars("12:00:01 door bell 4711\nFIRE 12;Hall 3;smoke\n");
    frame.resize(640, 300);
    frame.show();

    const QImage german = grabbed(frame, "de");
    int next = 1;
    app.setServicesFactory([&next](std::unique_ptr<appservices::IAppServices>& services) {
      services = std::make_unique<ChoosingServices>(next);
      return platform::S_OK;
    });
    frame.OnCommand(ID_SELECT_LANGUAGE);
    const QImage english = grabbed(frame, "en");
    next = 2;
    frame.OnCommand(ID_SELECT_LANGUAGE);
    const QImage french = grabbed(frame, "fr");

    EXPECT_EQ(frame.menuBar()->actions().at(0)->text().toStdString(), "&Fichier");
    ASSERT_EQ(german.size(), english.size());
    ASSERT_EQ(german.size(), french.size());
    const QRect menu(frame.menuBar()->mapTo(&frame, QPoint(0, 0)), frame.menuBar()->size());
    EXPECT_NE(german.copy(menu), english.copy(menu));
    EXPECT_NE(english.copy(menu), french.copy(menu));
    // The log is drawn the same in every language.
    const QRect log(frame.view().viewport()->mapTo(&frame, QPoint(0, 0)), frame.view().viewport()->size());
    EXPECT_EQ(german.copy(log), french.copy(log));
    app.ExitInstance();
  }
  ::unsetenv("KESTROVA_BOOTSTRAP");
  platform::strings().setLanguage(platform::StringTable::kEnglish);
  QApplication::setFont(savedFont);
}

}  // namespace
}  // namespace kestrova
