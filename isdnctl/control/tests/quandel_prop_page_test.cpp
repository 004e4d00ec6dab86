/*
 * Tests the property page that edits a listen-services mask. Opening it from a value checks rows
 * and shows that value as decimal text, and check-box changes rebuild the text. In a property
 * frame loaded from the registered module, the Apply button follows edits, and ApplyAll writes the
 * value to the control or fails on text that does not parse.
 */
#include "isdnctl/quandel_prop_page.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "platform/self_registration.h"
#include "platform/ui/property_frame.h"
#include "quandel_fixture.h"

namespace quandel {
namespace {

using platform::S_OK;

// Reads each row's check state in order, so a test can compare the whole list with one vector.
std::vector<bool> checkedRows(QuandelPropPageWidget& page) {
  std::vector<bool> rows;
  for (int i = 0; i < page.List().count(); ++i) rows.push_back(page.List().item(i)->checkState() == Qt::Checked);
  return rows;
}

TEST(PropPage, OpeningChecksTheRowsTheMaskSelects) {
  struct Case {
    int32_t value;
    bool all;
    std::vector<bool> rows;
  };
  // The rows fit a row being checked when the value shares a bit with that row's mask, as the
  // clicks test shows them. 0x8 falls in row 0's mask and 0x2 in row 1's 0x12. 0x100 falls in row
  // 2's 0x104. The value 1 checks every row and All Services.
  const Case cases[] = {
      {1, true, {true, true, true, true}},
      {0x104, false, {false, false, true, false}},
      {0x2, false, {false, true, false, false}},
      {0x2 | 0x100, false, {false, true, true, false}},
      {0x8, false, {true, false, false, false}},
  };
  for (const Case& c : cases) {
    QuandelPropPageWidget page;
    page.SetValue(c.value);
    EXPECT_EQ(c.all, page.AllServices().isChecked()) << c.value;
    EXPECT_EQ(c.rows, checkedRows(page)) << c.value;
    EXPECT_EQ(QString::number(c.value), page.Edit().text());
    // Setting a value in code must not mark the page; the frame test relies on this to find Apply
    // disabled on opening.
    EXPECT_FALSE(page.Modified());
  }
}

TEST(PropPage, ClicksComputeTheMask) {
  QuandelPropPageWidget page;
  page.SetValue(0x104);
  page.List().item(3)->setCheckState(Qt::Checked);  // as a click on the check box does
  EXPECT_EQ("393476", page.Edit().text());             // 0x104 | 0x60000
  EXPECT_TRUE(page.Modified());
  page.List().item(2)->setCheckState(Qt::Unchecked);
  page.List().item(3)->setCheckState(Qt::Unchecked);
  EXPECT_EQ("2", page.Edit().text());  // nothing checked: speech
  // The fallback value shares a bit with row 1's mask 0x12, so row 1 comes back checked.
  EXPECT_EQ((std::vector<bool>{false, true, false, false}), checkedRows(page));

  page.AllServices().click();
  EXPECT_EQ("1", page.Edit().text());
  EXPECT_EQ((std::vector<bool>{true, true, true, true}), checkedRows(page));
  page.List().setCurrentRow(2);  // a selection change leaves "All Services"
  EXPECT_FALSE(page.AllServices().isChecked());
  // All four rows are still checked with All Services cleared, so the text is the union of every
  // row's mask.
  EXPECT_EQ(std::to_string(0x1FFF02E8 | 0x12 | 0x104 | 0x60000), page.Edit().text().toStdString());
}

using PropertyFrameTest = testing::ControlFixture;

// The page in its frame, opened from the registered module, edits the control; the picture is
// left in the build folder for people to look at.
TEST_F(PropertyFrameTest, PageAppliesToTheControlAndIsDrawn) {
  ASSERT_EQ(S_OK, platform::registerServer(QUANDEL_MODULE_PATH));
  CQuandelCtrl& control = place();
  control.SetListenServices(0x104);
  platform::ui::PropertyFrame frame(nullptr, "Quandel Properties", {&control}, control.GetPages());
  ASSERT_EQ(1, frame.PageCount());
  frame.show();
  // Several passes of the event loop let the shown frame lay out and load its page before its
  // children are searched.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();

  // The page comes from the module: reach its controls by their ids.
  auto* list = frame.findChild<QListWidget*>(QStringLiteral("204"));
  auto* edit = frame.findChild<QLineEdit*>(QStringLiteral("205"));
  ASSERT_TRUE(list && edit);
  // 260 is 0x104 written in decimal.
  EXPECT_EQ(QStringLiteral("260"), edit->text());
  EXPECT_FALSE(frame.ApplyButton().isEnabled());
  // Checking row 1 adds its mask 0x12, which ApplyAll writes to the control below.
  list->item(1)->setCheckState(Qt::Checked);
  EXPECT_TRUE(frame.ApplyButton().isEnabled());
  const QImage picture = frame.grab().toImage();
  const QString path = QStringLiteral(QUANDEL_TEST_OUTPUT_DIR "/quandel_property_page.png");
  ASSERT_TRUE(picture.save(path)) << path.toStdString();
  EXPECT_GT(picture.width(), 100);

  EXPECT_TRUE(frame.ApplyAll());
  EXPECT_EQ(0x104 | 0x12, control.GetListenServices());
  EXPECT_FALSE(frame.ApplyButton().isEnabled());
  edit->setText("twelve");
  QTest::keyClick(edit, Qt::Key_End);
  QTest::keyClick(edit, Qt::Key_S);  // an edit by the user marks the page
  EXPECT_TRUE(frame.ApplyButton().isEnabled());
  // The text "twelves" does not parse, so ApplyAll fails and the control keeps its last applied
  // value.
  EXPECT_FALSE(frame.ApplyAll());
  EXPECT_EQ(0x104 | 0x12, control.GetListenServices());
  ASSERT_EQ(S_OK, platform::unregisterServer(QUANDEL_MODULE_PATH));
}

}  // namespace
}  // namespace quandel
