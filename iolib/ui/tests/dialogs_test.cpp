// The three dialogs on the real library (its sources linked in) and copies of the simulated
// driver: what the user sees and what reaches the drivers and MIRK.CFG.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QTreeWidget>
#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dialog_host.h"
#include "pendra_fixture.h"
#include "pendra_start.h"
#include "pendra_setup_dlg.h"
#include "platform/text.h"
#include "platform/ui/message_box.h"
#include "service_test_dlg.h"
#include "services_dlg.h"

namespace pendra::ui {
namespace {

using Lines = std::vector<std::vector<std::string>>;

// Collects the three columns of every top-level line as UTF-8 text, in the order the services
// dialog fills them: service name, the driver's display name and its file version. Lines nested
// below a top-level line are not read.
Lines linesOf(QTreeWidget& list) {
  Lines lines;
  for (int i = 0; i < list.topLevelItemCount(); ++i) {
    const QTreeWidgetItem& item = *list.topLevelItem(i);
    lines.push_back({item.text(0).toStdString(), item.text(1).toStdString(), item.text(2).toStdString()});
  }
  return lines;
}

// The recorded message texts are Windows-1252, so each is converted to UTF-8 before the tests
// compare it with German literals such as "ausgewählte".
std::vector<std::string> shownTexts(const platform::ui::ScriptedAnswers& answers) {
  std::vector<std::string> texts;
  for (const auto& shown : answers.shown()) texts.push_back(platform::cp1252ToUtf8(shown.text));
  return texts;
}

// Runs action, which opens a modal dialog of type D; drive gets that dialog while it is open.
template <typename D>
void whileModal(const std::function<void()>& action, const std::function<void(D&)>& drive) {
  // The single-shot timer is queued before action() and only fires once an event loop runs, which
  // is the loop of the modal dialog that action() opens. If the active modal window is not a D,
  // drive is skipped and reached stays false.
  bool reached = false;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    auto* typed = dynamic_cast<D*>(dialog);
    if (typed != nullptr) {
      reached = true;
      drive(*typed);
    }
    // Any modal dialog found is ended with Accepted, even one of another type, so that action()
    // returns instead of waiting for input.
    if (dialog != nullptr) dialog->done(QDialog::Accepted);
  });
  action();
  EXPECT_TRUE(reached) << "the dialog did not open";
}

class DialogsTest : public PendraTest {
 protected:
  DialogHost& host() { return libraryDialogHost(); }
  // One entry per slot, so a free slot shows up as an empty name, as names()[3] does after three
  // services.
  std::vector<std::string> names() {
    std::vector<std::string> all;
    for (size_t slot = 0; slot < DialogHost::kSlots; ++slot) all.push_back(host().serviceName(slot));
    return all;
  }
  // A driver file outside the folder of Pendra32, as a user picks it.
  std::string outsideDriver(const std::string& fileName) {
    // The copy overwrites an earlier one of the same name, so a test can choose the same file name
    // again. The returned path points into this download folder, not into the folder the driver is
    // installed to.
    const std::string dir = dir_ + "/download";
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(SIMIO_IOS_PATH, dir + "/" + fileName, std::filesystem::copy_options::overwrite_existing);
    return dir + "/" + fileName;
  }
};

// GONE has no driver file, so its line shows "<Fehler>" and the host marks slot 1 as failed.
// Neither driver supplies a version, so the third column stays empty.
TEST_F(DialogsTest, ServicesDialogListsServicesAndMarksDriversThatFail) {
  addDriver("SIMA", "Name=Door contacts");
  writeFile("SIMA.HLP", "help");
  start({"SIMA", "GONE"});
  CServicesDlg dialog(host());
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Einstellungen I/O-Services");
  const Lines expected{{"SIMA", "Door contacts", ""}, {"GONE", "<Fehler>", ""}};
  EXPECT_EQ(linesOf(dialog.list()), expected);
  EXPECT_FALSE(host().failed(0));
  EXPECT_TRUE(host().failed(1));
  EXPECT_EQ(dialog.list().currentIndex().row(), 0);
  for (const auto& [id, text] : std::vector<std::pair<int, std::string>>{
           {1, "Schließen"}, {6, "Ein&stellungen..."}, {3, "&Hinzufügen..."}, {4, "Ent&fernen"}, {1018, "&Hilfe"},
           {5, "&Eigenschaften"}, {7, "&Test"}}) {
    EXPECT_EQ(dialog.button(id).text().toStdString(), text) << id;
  }
  // Order of the buttons read: Eigenschaften (5), Test (7), Hilfe (1018), Entfernen (4). Help
  // depends on the help file: SIMA.HLP exists, but no help file is written for GONE.
  const auto enabled = [&] {
    return std::vector<bool>{dialog.button(5).isEnabled(), dialog.button(7).isEnabled(),
                             dialog.button(1018).isEnabled(), dialog.button(4).isEnabled()};
  };
  EXPECT_EQ(enabled(), (std::vector<bool>{false, true, true, true})) << "no own dialog; help file exists";
  dialog.list().setCurrentItem(dialog.list().topLevelItem(1));
  EXPECT_EQ(enabled(), (std::vector<bool>{false, true, false, true}));
  // With no line selected, none of the four buttons may act.
  dialog.list().setCurrentItem(nullptr);
  EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false, false}));
}

TEST_F(DialogsTest, PropertiesShowTheDriversOwnDialogWhenItHasOne) {
  // ConfigDialog=1 gives the simulated driver a dialog of its own, and ConfigCalls counts how
  // often the dialog is shown.
  addDriver("SIMA", "ConfigDialog=1");
  addDriver("SIMB");
  start({"SIMA", "SIMB"});
  CServicesDlg dialog(host());
  EXPECT_TRUE(dialog.button(5).isEnabled());
  dialog.button(5).click();
  EXPECT_EQ(setting("SIMA", "ConfigCalls"), "1");
  emit dialog.list().itemDoubleClicked(dialog.list().topLevelItem(0), 0);
  EXPECT_EQ(setting("SIMA", "ConfigCalls"), "2") << "a double click is Properties";
  EXPECT_EQ(host().serviceState(0), 3) << "the driver is freed again";

  dialog.list().setCurrentItem(dialog.list().topLevelItem(1));
  EXPECT_FALSE(dialog.button(5).isEnabled()) << "SIMB has no dialog of its own";
  // Calling the handler directly bypasses the disabled button, so the handler must itself refuse a
  // driver without a dialog: ConfigCalls is never written.
  dialog.OnProperties();
  EXPECT_EQ(setting("SIMB", "ConfigCalls"), "<missing>");
}

TEST_F(DialogsTest, AddingInstallsTheChosenDriverAndTakesTheFirstFreeSlot) {
  addDriver("SIMA");
  start({"SIMA"});
  platform::ui::ScriptedAnswers answers;
  CServicesDlg dialog(host());
  std::string chosen = outsideDriver("door.ios");
  dialog.setFileChooser([&](QWidget*) { return chosen; });

  // The chooser returns a path outside the Pendra folder. The driver is copied in with its
  // extension in upper case (door.IOS), while the service keeps the chosen name and takes slot 1,
  // the first free slot after SIMA.
  dialog.OnAdd();
  EXPECT_TRUE(std::filesystem::exists(path("door.IOS")));
  EXPECT_EQ(names()[1], "door.ios");
  EXPECT_EQ(dialog.list().currentIndex().row(), 1);
  EXPECT_EQ(linesOf(dialog.list())[1][1], "Simulated I/O");

  // Adding the same file a second time only reports that the service is already installed.
  dialog.OnAdd();  // the same again
  chosen = outsideDriver("SIMA.IOS");
  // The scripted No answers the question whether the existing SIMA driver should be replaced. The
  // file keeps its write time, yet "SIMA.IOS" still takes slot 2.
  answers.answer(platform::ui::IDNO);  // keep the driver that is there
  const auto before = std::filesystem::last_write_time(path("SIMA.IOS"));
  dialog.OnAdd();
  // A path to a file that does not exist gives the read error. The empty choice that follows
  // counts as cancelled and shows no message at all.
  chosen = dir_ + "/download/nothing.ios";
  dialog.OnAdd();
  chosen = "";
  dialog.OnAdd();  // cancelled: nothing at all
  EXPECT_EQ(shownTexts(answers),
            (std::vector<std::string>{"Der Treiber wurde erfolgreich installiert.",
                                      "Der ausgewählte Service ist bereits installiert.",
                                      "Ein Treiber für den ausgewählten Service existiert bereits. Soll dieser "
                                      "Treiber mit dem neuen ersetzt werden ?",
                                      "Die Datei des Treibers konnte nicht gelesen werden."}));
  EXPECT_EQ(std::filesystem::last_write_time(path("SIMA.IOS")), before) << "No: not copied";
  EXPECT_EQ((std::vector<std::string>{names()[0], names()[1], names()[2], names()[3]}),
            (std::vector<std::string>{"SIMA", "door.ios", "SIMA.IOS", ""}));
}

TEST_F(DialogsTest, AddingRefusesATwentyFirstService) {
  std::vector<std::string> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back("S" + std::to_string(i));
  // None of the twenty names has a driver file, so the list holds twenty lines, each of them a
  // failed one.
  start(twenty);
  platform::ui::ScriptedAnswers answers;
  CServicesDlg dialog(host());
  const std::string chosen = outsideDriver("extra.ios");
  dialog.setFileChooser([&](QWidget*) { return chosen; });
  dialog.OnAdd();
  EXPECT_EQ(shownTexts(answers).back(), "Es ist bereits die maximale Anzahl Treiber installiert.");
  EXPECT_EQ(dialog.list().topLevelItemCount(), 20);
}

TEST_F(DialogsTest, RemovingMovesTheLaterServicesUp) {
  addDriver("SIMA");
  addDriver("SIMB");
  addDriver("SIMC");
  start({"SIMA", "SIMB", "SIMC"});
  platform::ui::ScriptedAnswers answers;
  CServicesDlg dialog(host());
  // The middle line is removed and the Yes answer deletes SIMB.IOS. SIMC moves up into slot 1 and
  // stays selected at row 1.
  dialog.list().setCurrentItem(dialog.list().topLevelItem(1));
  answers.answer(platform::ui::IDYES);
  dialog.OnRemove();
  EXPECT_FALSE(std::filesystem::exists(path("SIMB.IOS")));
  EXPECT_EQ((std::vector<std::string>{names()[0], names()[1], names()[2]}),
            (std::vector<std::string>{"SIMA", "SIMC", ""}));
  EXPECT_EQ(dialog.list().currentIndex().row(), 1);
  ASSERT_EQ(answers.shown().size(), 1u);
  EXPECT_EQ(platform::cp1252ToUtf8(answers.shown()[0].text), "Soll der Treiber von der Festplatte gelöscht werden ?.");
  // The delete question defaults to No.
  EXPECT_EQ(platform::ui::defaultAnswer(answers.shown()[0].type), platform::ui::IDNO);

  // No answer is scripted, so the default No applies. After the last line is removed, the
  // selection moves to the line before it.
  dialog.OnRemove();  // the last line: answered No by default, the file stays
  EXPECT_TRUE(std::filesystem::exists(path("SIMC.IOS")));
  EXPECT_EQ(names()[0], "SIMA");
  EXPECT_EQ(names()[1], "");
  EXPECT_EQ(dialog.list().currentIndex().row(), 0);
}

TEST_F(DialogsTest, TestDialogDrivesTheSimulatedDriver) {
  // The 40 inputs are shown in 16 rows at a time. At slider value 1, row 0 is labelled "2" and row
  // 15 is labelled "17", so the maximum is 40 - 16 = 24, which puts input 40 in the last row.
  addDriver("SIMA", "InputCount=40\nOutputCount=8");
  start({"SIMA"});
  CServicesDlg services(host());
  whileModal<CServiceTestDlg>([&] { services.OnTest(); }, [&](CServiceTestDlg& test) {
    EXPECT_EQ(test.findChild<QLabel*>("1018")->text(), "40");
    EXPECT_EQ(test.findChild<QLabel*>("1019")->text(), "8");
    EXPECT_EQ(test.stateText().text(), "unbekannt");
    EXPECT_TRUE(test.slider().isEnabled());
    EXPECT_EQ(test.slider().maximum(), 24);
    EXPECT_EQ(test.timer().interval(), 500);

    // The state shows "unbekannt" until the first tick has read the driver, and "bereit" after it.
    setInput("SIMA", 2, true);
    test.OnTimer();
    EXPECT_TRUE(test.input(2).isChecked()) << "an input set in the state file shows";
    EXPECT_FALSE(test.input(1).isChecked());
    EXPECT_EQ(test.stateText().text(), "bereit");

    test.output(3).click();
    EXPECT_EQ(output("SIMA", 3), 1) << "a clicked output reaches the driver";
    setSetting("SIMA", "InputCount", "40");
    // On each tick, Automatik writes every input to the output of the same number. Output 3 was
    // clicked on earlier but returns to 0 because input 3 is off.
    test.automatic().setChecked(true);
    test.OnTimer();
    EXPECT_EQ(output("SIMA", 2), 1) << "Automatik copies the input to its output";
    EXPECT_EQ(output("SIMA", 3), 0);

    test.slider().setValue(1);
    EXPECT_EQ(test.label(0).text(), "2");
    EXPECT_EQ(test.label(15).text(), "17");
    test.automatic().setChecked(false);
    test.OnTimer();
    EXPECT_TRUE(test.input(1).isChecked()) << "input 2 now in the second row";
    // The outputs scroll with the slider too: at value 1, row 4 is output 5.
    test.impulse().setChecked(true);
    test.output(4).click();
    EXPECT_EQ(output("SIMA", 5), 1) << "an impulse sets the output at once";
  });
  // Ending the modal test dialog closes the driver and frees it again.
  EXPECT_EQ(setting("SIMA", "Open"), "0") << "closed after the test";
  EXPECT_EQ(host().serviceState(0), 3) << "and freed";
}

TEST_F(DialogsTest, TestReportsADriverThatDoesNotLoadOrOpen) {
  // OpenResult=7 makes the open fail. The message then gives the driver's reason after a CRLF.
  // GONE cannot be loaded at all, which is a separate message.
  addDriver("SIMA", "OpenResult=7\nState=4");
  start({"SIMA", "GONE"});
  platform::ui::ScriptedAnswers answers;
  CServicesDlg services(host());
  services.OnTest();
  services.list().setCurrentItem(services.list().topLevelItem(1));
  services.OnTest();
  EXPECT_EQ(shownTexts(answers),
            (std::vector<std::string>{"Der Testbetrieb konnte nicht gestartet werden\r\nUngültige Konfiguration.",
                                      "Der Service konnte nicht geladen werden"}));
}

TEST_F(DialogsTest, SetupDialogShowsAndStoresTheInputTimes) {
  start({}, "[Settings]\nInputDelayTime=2000\nInputMonoTime=750\n");
  CServicesDlg services(host());
  whileModal<CPendraSetupDlg>([&] { services.OnSettings(); }, [&](CPendraSetupDlg& setup) {
    EXPECT_EQ(setup.windowTitle().toStdString(), "Pendra Einstellungen");
    EXPECT_EQ(setup.parentWidget(), nullptr);
    // 2000 is the second of the delay list's four entries. 750 is not an entry in the hold list,
    // so no index is selected and the edit text shows the value.
    EXPECT_EQ(setup.delayBox().currentIndex(), 1);
    EXPECT_EQ(setup.holdBox().currentIndex(), -1);
    EXPECT_EQ(setup.holdBox().currentText(), "750");
    EXPECT_EQ(setup.delayBox().count(), 4);
  });
  const struct {
    const char* delay;
    const char* hold;
    int storedDelay;
    int storedHold;
  } cases[] = {{"0x3E8", "010", 1000, 8}, {"70000", "-5", 60000, 60000}, {"abc", "99999999999", 0, 60000}};
  for (const auto& c : cases) {
    CPendraSetupDlg setup(host());
    setup.delayBox().setEditText(c.delay);
    setup.holdBox().setEditText(c.hold);
    setup.findChild<QPushButton*>("1")->click();
    EXPECT_EQ(PendraGetInputDelayTime(), c.storedDelay) << c.delay;
    EXPECT_EQ(PendraGetInputMonoTime(), c.storedHold) << c.hold;
    EXPECT_EQ(read("MIRK.CFG", "Settings", "InputDelayTime"), std::to_string(c.storedDelay));
  }
  CPendraSetupDlg cancelled(host());
  cancelled.delayBox().setEditText("5");
  // Button 2 cancels. The delay stays 0, the value the "abc" case stored, so nothing was written.
  cancelled.findChild<QPushButton*>("2")->click();
  EXPECT_EQ(PendraGetInputDelayTime(), 0);
}

// The keyboard: keys go to the control that has the focus, as the window system sends them.
void typeKeys(const QString& keys) {
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr) << "no control has the keyboard focus";
  for (const QChar c : keys) {
    // ASCII characters are sent as key clicks. Any other character goes as a key event that
    // carries only its text, so it still reaches the control.
    if (c.unicode() < 0x80) {
      QTest::keyClick(focused, c.toLatin1());
    } else {
      QTest::sendKeyEvent(QTest::Click, focused, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
  }
}

void pressKey(Qt::Key key) {
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr) << "no control has the keyboard focus";
  QTest::keyClick(focused, key);
}

// The window must be active before focusWidget() names one of its controls.
void showActive(QWidget& window) {
  window.show();
  window.activateWindow();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

TEST_F(DialogsTest, SetupDialogKeepsTypedTimesThatBeginAnEntry) {
  start({}, "[Settings]\nInputDelayTime=2000\nInputMonoTime=750\n");
  CPendraSetupDlg setup(host());
  showActive(setup);
  ASSERT_EQ(QApplication::focusWidget(), &setup.delayBox()) << "the delay has the focus when the dialog opens";
  // Ctrl+A selects the shown 2000, so the typed digits replace it. Each box's list offers a longer
  // entry, and the test checks that the typed prefix is kept rather than the completion.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);  // over the shown 2000
  typeKeys("500");  // the list offers 5000
  pressKey(Qt::Key_Tab);
  typeKeys("200");  // the list offers 2000
  // Return triggers OK, which closes the dialog and stores both times.
  pressKey(Qt::Key_Return);
  EXPECT_FALSE(setup.isVisible()) << "Return is OK";
  EXPECT_EQ(PendraGetInputDelayTime(), 500);
  EXPECT_EQ(PendraGetInputMonoTime(), 200);
  EXPECT_EQ(read("MIRK.CFG", "Settings", "InputDelayTime"), "500");
  EXPECT_EQ(read("MIRK.CFG", "Settings", "InputMonoTime"), "200");
}

// A driver whose path holds a character outside Windows-1252 would be looked for as "?".
TEST_F(DialogsTest, AddingRefusesADriverPathOutsideWindows1252) {
  start({});
  const std::string chosen = outsideDriver("t\xC3\xBCr\xCE\xA9.ios");  // "türΩ.ios"
  platform::ui::ScriptedAnswers answers;
  CServicesDlg dialog(host());
  // The queued code types the whole path into the line edit of Qt's own file dialog. If the dialog
  // is still open after Return, it is rejected so that OnAdd() can return.
  QTimer::singleShot(0, [&] {
    auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(files, nullptr) << "no file dialog";
    files->activateWindow();
    QApplication::setActiveWindow(files);
    ASSERT_TRUE(QTest::qWaitForWindowActive(files));
    auto* name = files->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setFocus(Qt::TabFocusReason);
    typeKeys(QString::fromStdString(chosen));
    pressKey(Qt::Key_Return);
    if (files->isVisible()) {
      ADD_FAILURE() << "the file dialog took no typed path";
      files->reject();
    }
  });
  dialog.OnAdd();
  ASSERT_EQ(shownTexts(answers).size(), 1u);
  // rfind at position 0 checks that the message begins with this sentence.
  EXPECT_EQ(shownTexts(answers)[0].rfind("Der Pfad der gewählten Datei enthält Zeichen außerhalb", 0), 0u)
      << shownTexts(answers)[0];
  EXPECT_EQ(host().serviceName(0), "") << "no service added";
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/t?r?.IOS"));
}

// ---- PendraConfig: the list kept or read again ----

std::string chosenForConfig;

// The user adds the chosen driver, then closes with "Schließen" (keep) or otherwise.
template <int kept>
int addThenClose(DialogHost* host, HWND__*) {
  platform::ui::ScriptedAnswers quiet;
  CServicesDlg dialog(*host);
  dialog.setFileChooser([](QWidget*) { return chosenForConfig; });
  dialog.OnAdd();
  return kept;
}

TEST_F(DialogsTest, ConfigWritesTheKeptListAndReopensTheManager) {
  addDriver("SIMA");
  open({"SIMA"});
  chosenForConfig = outsideDriver("door.ios");
  configWith(&addThenClose<1>, nullptr);
  EXPECT_EQ(read("MIRK.CFG", "Pendra", "Service1"), "SIMA");
  EXPECT_EQ(read("MIRK.CFG", "Pendra", "Service2"), "door.ios");
  // Only the two kept services are written, so no Service3 entry exists.
  EXPECT_EQ(read("MIRK.CFG", "Pendra", "Service3"), "<missing>");
  EXPECT_EQ(PendraState(), 0) << "open again, now with both services";
  EXPECT_EQ(PendraGetNextService(), 1u << 24);
}

TEST_F(DialogsTest, ConfigClosedOtherwiseReadsTheListAgain) {
  addDriver("SIMA");
  start({"SIMA"});
  chosenForConfig = outsideDriver("door.ios");
  // Returning 0 discards the list: the added service is neither written nor kept in the host,
  // which reads the list again.
  configWith(&addThenClose<0>, nullptr);
  EXPECT_EQ(read("MIRK.CFG", "Pendra", "Service2"), "<missing>");
  EXPECT_EQ(host().serviceName(0), "SIMA");
  EXPECT_EQ(host().serviceName(1), "") << "a service added in the dialog is gone with it";
  EXPECT_EQ(PendraState(), 2) << "it was not open before";
}

// ---- pictures ----

QImage picture(QWidget& widget, const char* file) {
  widget.show();
  // Several rounds of event processing give layout and painting time to finish before the grab.
  // Every picture is also saved to the test output folder.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  QImage image = widget.grab().toImage();
  const QString path = QStringLiteral(PENDRA32UI_TEST_OUTPUT_DIR "/") + file;
  EXPECT_TRUE(image.save(path)) << path.toStdString();
  return image;
}

int darkPixels(const QImage& image, const QRect& area) {
  int dark = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    // QRect's bottom and right are inclusive, so the loops include the last row and column. Pixels
    // with a gray value below 110 count as dark.
    for (int x = area.left(); x <= area.right(); ++x) dark += qGray(image.pixel(x, y)) < 110;
  }
  return dark;
}

// Maps the child into the top window's coordinates, which are also the coordinates of the grabbed
// image.
QRect areaOf(QWidget& top, QWidget& child) { return QRect(child.mapTo(&top, QPoint(0, 0)), child.size()); }

TEST_F(DialogsTest, ScreenshotsOfTheThreeDialogs) {
  addDriver("SIMA", "Name=Door contacts\nInputCount=24\nOutputCount=16");
  start({"SIMA", "GONE"});
  CServicesDlg services(host());
  const QImage list = picture(services, "pendra_services_dialog.png");
  EXPECT_GT(darkPixels(list, areaOf(services, *services.list().viewport())), 50) << "the lines are drawn";

  CPendraSetupDlg setup(host());
  const QImage times = picture(setup, "pendra_setup_dialog.png");
  EXPECT_GT(darkPixels(times, areaOf(setup, setup.delayBox())), 10);

  // The test dialog is built directly rather than through OnTest(), so the test loads and opens
  // slot 0 itself and closes and frees it at the end.
  ASSERT_TRUE(host().loadDriver(0));
  ASSERT_EQ(host().serviceOpen(0), 0);
  setInput("SIMA", 0, true);
  PendraSetOutput(1, 1);
  CServiceTestDlg test(host(), 0);
  test.OnTimer();
  const QImage live = picture(test, "pendra_test_dialog.png");
  // Output 1 is on and output 2 is off. Because of its check mark, the box that is on should
  // contain more dark pixels.
  EXPECT_GT(darkPixels(live, areaOf(test, test.output(1))), darkPixels(live, areaOf(test, test.output(2))))
      << "the set output shows its check mark";
  EXPECT_GT(darkPixels(live, areaOf(test, test.input(0))), darkPixels(live, areaOf(test, test.input(2))))
      << "the input that is on shows its dot";
  host().serviceClose(0);
  host().freeDriver(0);
}

}  // namespace
}  // namespace pendra::ui
