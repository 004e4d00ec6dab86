/*
 * Checks the source and output editor values in both directions. The checks cover the baud text
 * conversion, OutId fallback to none, keeping unshown MailFields bits, the defaults of a new
 * record, the index mapping of stored serial values and the socket port validation. They also
 * check the port item lists and the sorted output choices.
 */
#include <gtest/gtest.h>

#include "setup/port_editors.h"
#include "setup_test_support.h"

namespace setup {
namespace {

TEST(SourceEditorValues, ConvertsBaudAndOutputAndKeepsWhatItDoesNotShow) {
  test::useEnglishStrings();
  core::COutPortArray outputs;
  outputs.push_back(std::make_unique<core::COutPort>());
  outputs.back()->Id = 4;
  outputs.back()->Name = "Printer";
  core::CInPort source;
  source.Type = core::CInPort::kSerial;
  source.OutId = 7;  // names no output
  // Bit 0x20 has no check box and must survive `applyTo`, and 0x1 shows as Subject.
  source.MailFields = 0x20 | 0x1;
  SourceEditorValues values = SourceEditorValues::of(source, outputs);
  EXPECT_EQ(0, values.OutId) << "shown as <none>";
  EXPECT_TRUE(values.MailSubject);
  // Read with base 0, so the hex text becomes 9600.
  values.Serial.Baud = "0x2580";
  values.MailSubject = false;
  values.MailTo = true;
  values.applyTo(source);
  EXPECT_EQ(0, source.OutId) << "stored as 0";
  EXPECT_EQ(9600, source.Baud);
  EXPECT_EQ(0x20 | 0x8, source.MailFields);

  source.OutId = 4;
  values = SourceEditorValues::of(source, outputs);
  EXPECT_EQ(4, values.OutId);

  struct Baud {
    const char* text;
    int32_t value;
  };
  // "010" is read as octal and gives 8, text without digits gives 0, and the leading blank is
  // skipped while the trailing one is ignored.
  for (const Baud& b : {Baud{"19200", 19200}, Baud{"010", 8}, Baud{"fast", 0}, Baud{" 2400 ", 2400}}) {
    EXPECT_EQ(b.value, BaudOf(b.text)) << b.text;
  }
}

TEST(SourceEditorValues, NewSourceAndListIndexes) {
  core::CInPort source;
  SourceEditorValues::ofNew().applyTo(source);
  EXPECT_EQ(core::CInPort::kSerial, source.Type);
  EXPECT_EQ(0, source.Port);
  EXPECT_EQ(9600, source.Baud);
  EXPECT_EQ(8, source.DataBit);
  EXPECT_EQ(0, source.Parity);
  EXPECT_EQ(1, source.StopBit);
  EXPECT_EQ(1, source.Mode);
  EXPECT_EQ(0, source.Protocol);
  EXPECT_EQ(0, source.SocketPort);
  EXPECT_EQ(0, source.MailFields);
  EXPECT_EQ(0, source.OutId);

  source.Type = core::CInPort::kMailbox;
  source.Port = 8;
  source.DataBit = 7;
  source.Parity = 2;
  source.StopBit = 2;
  source.Mode = 2;
  source.Protocol = 1;
  SourceEditorValues values = SourceEditorValues::of(source, {});
  // Stored values become list positions: kMailbox is kTypes entry 3, DataBit 7 is entry 2 of 5 to
  // 8, StopBit 2 is entry 1 of 1 and 2, and Mode 2 shows as Handshake 2.
  EXPECT_EQ(3, values.TypeIndex);
  EXPECT_EQ(8, values.Port);
  EXPECT_EQ(2, values.Serial.DataBits);
  EXPECT_EQ(2, values.Serial.Parity);
  EXPECT_EQ(1, values.Serial.StopBits);
  EXPECT_EQ(2, values.Serial.Handshake);
  EXPECT_EQ(1, values.Protocol);

  // kDde is not in kTypes, so it shows as -1 and is written back unchanged.
  source.Type = core::CInPort::kDde;  // no radio button: the type stays
  values = SourceEditorValues::of(source, {});
  EXPECT_EQ(-1, values.TypeIndex);
  values.applyTo(source);
  EXPECT_EQ(core::CInPort::kDde, source.Type);
}

TEST(SourceEditorValues, SocketPortMustBeAnInteger) {
  SourceEditorValues values;
  // Leading blanks, a sign and trailing blanks are accepted. Empty text, letters, trailing
  // non-blanks, a decimal point and values beyond int32 are not.
  for (const char* good : {"25", " 2000", "-1", "110 "}) {
    values.SocketPort = good;
    EXPECT_TRUE(values.SocketPortValid()) << good;
  }
  for (const char* bad : {"", "x", "25a", "1.5", "99999999999"}) {
    values.SocketPort = bad;
    EXPECT_FALSE(values.SocketPortValid()) << bad;
  }
}

TEST(OutputEditorValues, NewOutputStoresAValidSerialRecord) {
  core::COutPort output;
  OutputEditorValues::ofNew().applyTo(output);
  // Index 9 of the output list is LPT1, the first entry after the nine COM ports.
  EXPECT_EQ(9, output.Port) << "LPT1";
  EXPECT_EQ(core::COutPort::kDestPort, output.Dest);
  EXPECT_EQ(9600, output.Baud);
  EXPECT_EQ(8, output.DataBit);
  EXPECT_EQ(0, output.Parity);
  EXPECT_EQ(1, output.StopBit);
  EXPECT_EQ(1, output.Mode);
  EXPECT_EQ(0, output.FileMode);

  OutputEditorValues values = OutputEditorValues::of(output);
  // The default DataBit 8 is entry 3 of the list 5, 6, 7, 8.
  EXPECT_EQ(3, values.Serial.DataBits);
  values.ToFile = true;
  values.CloseFileEveryMessage = true;
  values.Port = 2;
  values.Serial.Parity = 4;
  values.applyTo(output);
  EXPECT_EQ(core::COutPort::kDestFile, output.Dest);
  EXPECT_EQ(1, output.FileMode);
  EXPECT_EQ(2, output.Port);
  EXPECT_EQ(4, output.Parity);
}

TEST(PortEditors, ValueListsAndSerialListsOnlyForComPorts) {
  test::useEnglishStrings();
  EXPECT_EQ(9u, SourcePortItems().size());
  EXPECT_EQ("LPT3", OutputPortItems().back());
  EXPECT_TRUE(SerialListsEnabled(0));
  EXPECT_TRUE(SerialListsEnabled(8));
  EXPECT_FALSE(SerialListsEnabled(9));
  EXPECT_FALSE(SerialListsEnabled(-1));
}

TEST(OutputChoices, NoneAndEachOutputSorted) {
  test::useEnglishStrings();
  core::COutPortArray outputs;
  for (auto [name, id] : {std::pair{"Zeta", 2}, std::pair{"alpha", 5}}) {
    outputs.push_back(std::make_unique<core::COutPort>());
    outputs.back()->Name = name;
    outputs.back()->Id = id;
  }
  // The no-output entry sorts first, "alpha" comes before "Zeta" without regard to case, and each
  // output's text starts with its name followed by '='.
  const std::vector<OutputChoice> choices = OutputChoices(outputs);
  ASSERT_EQ(3u, choices.size());
  EXPECT_EQ("<none>", choices[0].text);
  EXPECT_EQ(0, choices[0].id);
  EXPECT_EQ(0, choices[1].text.find("alpha="));
  EXPECT_EQ(5, choices[1].id);
  EXPECT_EQ(2, choices[2].id);
}

}  // namespace
}  // namespace setup
