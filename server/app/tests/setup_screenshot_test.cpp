// Renders every setup dialog and the message editor off-screen in German and English into PNGs
// under the build tree (for people to look at), and checks that no label, box or button is
// narrower than its text and that the German umlauts arrive whole.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>

#include <functional>
#include <memory>

#include "app_test_support.h"
#include "io_overview_dlg.h"
#include "keyboard.h"
#include "main_frame.h"
#include "mail_server_dlg.h"
#include "message_editor_dlg.h"
#include "platform/string_table.h"
#include "setup_general_dlg.h"
#include "setup_messages_dlg.h"
#include "setup_outputs_dlg.h"
#include "setup_ports_dlg.h"

namespace kestrova {
namespace {

// Fills every list with two entries, one of each kind (serial and file sources, port and file
// outputs, an active and an inactive message), so each dialog renders with content.
struct SampleConfiguration {
  SampleConfiguration() {
    core::CMessage fire;
    fire.Name = "Fire alarm hall 3";
    fire.LeftTrigger = "FIRE";
    fire.MidTrigger = {"Hall 3", "", ""};
    fire.Receiver = "Smith";
    fire.Text = "Fire in {{$FIELD2}}";
    messages.push_back(fire);
    // Door starts as a copy of fire, then drops the mid triggers and is made inactive.
    core::CMessage door = fire;
    door.Name = "Door bell";
    door.LeftTrigger = "DOOR??";
    door.MidTrigger = {};
    door.Active = false;
    messages.push_back(door);
    outputs.push_back(std::make_unique<core::COutPort>());
    outputs.back()->Name = "Printer";
    outputs.back()->Id = 1;
    outputs.back()->Port = 9;
    outputs.push_back(std::make_unique<core::COutPort>());
    outputs.back()->Name = "Journal";
    outputs.back()->Id = 2;
    outputs.back()->Dest = core::COutPort::kDestFile;
    outputs.back()->File = "/var/log/quillane/alarms.log";
    sources.push_back(std::make_unique<core::CInPort>());
    sources.back()->Name = "Fire panel";
    sources.back()->Type = core::CInPort::kSerial;
    sources.back()->OutId = 1;
    sources.push_back(std::make_unique<core::CInPort>());
    sources.back()->Name = "Drop folder";
    sources.back()->Type = core::CInPort::kFile;
    sources.back()->File = "/srv/alarms/*.txt";
  }
  core::CMessageArray messages;
  core::CInPortArray sources;
  core::COutPortArray outputs;
};

// Widgets whose text is wider than the widget: clipped labels.
std::vector<std::string> clippedTexts(QWidget& dialog) {
  std::vector<std::string> clipped;
  for (QWidget* widget : dialog.findChildren<QWidget*>()) {
    // Hidden widgets take no space and are skipped, as are labels without text.
    if (!widget->isVisible()) continue;
    const bool label = qobject_cast<QLabel*>(widget) != nullptr && !qobject_cast<QLabel*>(widget)->text().isEmpty();
    const bool button = qobject_cast<QAbstractButton*>(widget) != nullptr;
    // A label or button narrower than its size hint cannot show its whole text.
    if ((label || button) && widget->width() < widget->sizeHint().width()) {
      clipped.push_back(widget->objectName().toStdString() + " '" +
                        (label ? qobject_cast<QLabel*>(widget)->text() : qobject_cast<QAbstractButton*>(widget)->text())
                            .toStdString() +
                        "'");
    }
    if (auto* group = qobject_cast<QGroupBox*>(widget)) {
      // A group title needs its text width plus 10 pixels of room.
      if (group->width() < group->fontMetrics().horizontalAdvance(group->title()) + 10) {
        clipped.push_back("group '" + group->title().toStdString() + "'");
      }
    }
  }
  return clipped;
}

// Joins the title and every label, button and group title with "|", so one search covers all
// visible texts.
QString allTexts(QWidget& dialog) {
  QString texts = dialog.windowTitle();
  for (QLabel* label : dialog.findChildren<QLabel*>()) texts += "|" + label->text();
  for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) texts += "|" + button->text();
  for (QGroupBox* group : dialog.findChildren<QGroupBox*>()) texts += "|" + group->title();
  return texts;
}

TEST(SetupScreenshots, EveryDialogInGermanAndEnglishShowsItsTextsWhole) {
  const SampleConfiguration sample;
  test::RecordingPagingServer paging;
  paging.reply = "Smith[1]|Service.A1[2]|Night.2[3]";
  using Factory = std::function<std::unique_ptr<QDialog>()>;
  // Factories, so each language pass builds its dialogs anew after setLanguage.
  const std::vector<std::pair<const char*, Factory>> dialogs = {
      {"message_editor",
       [&] {
         auto dialog = std::make_unique<CEditMessageDlg>(nullptr, paging.query());
         dialog->SetValues(setup::MessageEditorValues::of(sample.messages[0]));
         dialog->OnInitDialog();
         return std::unique_ptr<QDialog>(std::move(dialog));
       }},
      {"general", [] { return std::make_unique<CSetupGeneralDlg>(nullptr, setup::GeneralSetupValues::of({})); }},
      {"messages", [&] { return std::make_unique<CSetupMessagesDlg>(nullptr, sample.messages, paging.query()); }},
      {"sources", [&] { return std::make_unique<CSetupPortsDlg>(nullptr, sample.sources, sample.outputs); }},
      {"source_editor",
       [&] {
         return std::make_unique<CEditPortDlg>(nullptr, setup::SourceEditorValues::of(*sample.sources[0], sample.outputs),
                                               sample.outputs);
       }},
      {"outputs", [&] { return std::make_unique<CSetupOutputsDlg>(nullptr, sample.outputs); }},
      {"output_editor", [] { return std::make_unique<CEditOutputDlg>(nullptr, setup::OutputEditorValues::ofNew()); }},
      {"mail_server", [] { return std::make_unique<CMailServerDlg>(nullptr, setup::MailServerValues{}); }},
      {"overview",
       [&] { return std::make_unique<CIoOverviewDlg>(nullptr, sample.outputs.DescribeIoOverview(sample.sources)); }},
  };
  struct Language {
    platform::StringTable::LanguageId id;
    const char* name;
  };
  bool umlautsSeen = false;
  for (const Language language : {Language{platform::StringTable::kGerman, "de"},
                                  Language{platform::StringTable::kEnglish, "en"}}) {
    platform::strings().setLanguage(language.id);
    for (const auto& [name, make] : dialogs) {
      std::unique_ptr<QDialog> dialog = make();
      // Layout and painting settle only after show and a few rounds of events, so the grab sees
      // the final sizes.
      dialog->adjustSize();
      dialog->show();
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      // KESTROVA_TEST_OUTPUT_DIR is a compile-time string; each dialog and language gets its own
      // PNG.
      const QString path =
          QStringLiteral(KESTROVA_TEST_OUTPUT_DIR "/setup_%1_%2.png").arg(QLatin1String(name), QLatin1String(language.name));
      ASSERT_TRUE(dialog->grab().toImage().save(path)) << path.toStdString();
      EXPECT_EQ(std::vector<std::string>{}, clippedTexts(*dialog)) << name << " " << language.name;
      const QString texts = allTexts(*dialog);
      // U+FFFD or "Ã" in a text shows that UTF-8 was read as another encoding.
      EXPECT_FALSE(texts.contains(QChar(0xFFFD)) || texts.contains(QStringLiteral("Ã"))) << name;
      if (language.id == platform::StringTable::kGerman) {
        // At least one German dialog must show ü or ä, or the umlaut check above proves nothing.
        umlautsSeen |= texts.contains(QStringLiteral("ü")) || texts.contains(QStringLiteral("ä"));
      }
      dialog->hide();
    }
  }
  // Restores English, since the string table is shared by all tests.
  platform::strings().setLanguage(platform::StringTable::kEnglish);
  EXPECT_TRUE(umlautsSeen);
}

// Grants every right without recording; the frame only needs to be built.
class GrantAll : public FrameCommands {
 public:
  bool CheckRight(int) override { return true; }
  void SetupPassword() override {}
  void OnFrameClosed() override {}
};

// Saves under the test output directory; a failed save fails the test without stopping it, and the
// image is returned unchanged.
QImage saved(const QImage& image, const char* name) {
  const QString path = QStringLiteral(KESTROVA_TEST_OUTPUT_DIR "/%1.png").arg(QLatin1String(name));
  EXPECT_TRUE(image.save(path)) << path.toStdString();
  return image;
}

// Where the operator starts: the source editor opens with the focus on the name.
TEST(SetupScreenshots, TheSourceEditorOpensWithTheFocusOnTheName) {
  const SampleConfiguration sample;
  CEditPortDlg editor(nullptr, setup::SourceEditorValues::of(*sample.sources[0], sample.outputs), sample.outputs);
  editor.adjustSize();
  // Shown as the active window, so that keyboard focus is real when it is read.
  test::showActive(editor);
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ("1016", test::focusedId());
  saved(editor.grab().toImage(), "source_editor_focus");
  editor.hide();
}

// The French menu bar with "Affichage" open: Alt+H opens it, Alt+A is "Aide" alone.
TEST(SetupScreenshots, TheFrenchMenuBarWithItsViewMenuOpen) {
  platform::strings().setLanguage(platform::StringTable::kFrench);
  test::ConfigFolder folder;
  core::CKestrovaDoc document(folder.files());
  GrantAll commands;
  CMainFrame frame(document, commands, "KestrovaAppClass:Shot");
  // A fixed size, so the frame and its menu fit the picture.
  frame.resize(560, 260);
  frame.show();
  test::activate(frame);
  // Alt+H has to open the view menu itself, not "Aide", whose key is A.
  QTest::keyClick(&frame, Qt::Key_H, Qt::AltModifier);
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  ASSERT_NE(nullptr, menu) << "Alt+H opened no menu";
  // The "&" before h marks the key Alt+H uses.
  EXPECT_EQ("Affic&hage", frame.menuBar()->actions().at(3)->text().toStdString());
  EXPECT_EQ(frame.menuBar()->actions().at(3)->menu(), menu);
  // The open menu is a window of its own: drawn into the frame's picture where it stands.
  QImage picture = frame.grab().toImage();
  QPainter painter(&picture);
  // The popup's position is on the screen; mapFromGlobal turns it into frame coordinates.
  painter.drawImage(frame.mapFromGlobal(menu->pos()), menu->grab().toImage());
  painter.end();
  saved(picture, "main_menu_fr_affichage");
  // The menu is closed and English restored so that no later test starts with an open popup or in
  // French.
  menu->close();
  frame.hide();
  platform::strings().setLanguage(platform::StringTable::kEnglish);
}

}  // namespace
}  // namespace kestrova
