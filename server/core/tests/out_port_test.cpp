#include "core/out_port.h"

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "commlib/serial.h"
#include "core/in_port.h"
#include "expr/data_value_storage.h"
#include "in_port_fixture.h"
#include "platform/printer_port.h"
#include "platform/unique_fd.h"

namespace {

using core::COutPort;
using in_port_test::PortTest;

class OutputTest : public PortTest {
 protected:
  std::unique_ptr<COutPort> fileOutput(const std::string& file, int32_t fileMode = 1) {
    auto output = std::make_unique<COutPort>();
    output->Name = "Copy";
    output->Id = 1;
    output->Dest = COutPort::kDestFile;
    output->File = file;
    output->FileMode = fileMode;
    output->SetEnvironment(&variables_, &prompt_);
    return output;
  }
  std::unique_ptr<COutPort> portOutput(int32_t port) {
    auto output = std::make_unique<COutPort>();
    output->Name = "Printer";
    output->Id = 2;
    output->Port = port;
    output->Mode = 0;
    output->SetEnvironment(&variables_, &prompt_);
    return output;
  }
  static bool write(COutPort& output, const std::string& bytes, const core::CInPort* source = nullptr) {
    return output.WriteOutput(bytes.data(), static_cast<int32_t>(bytes.size()), source);
  }

  expr::CDataValueStorage variables_;
};

// ---- Files ------------------------------------------------------------------------------------

TEST_F(OutputTest, AppendsToAFileAndClosesItAfterEachWriteInFileMode) {
  for (const int32_t fileMode : {0, 1}) {
    const std::string file = path("copy" + std::to_string(fileMode) + ".txt");
    { std::ofstream(file) << "old:"; }
    auto output = fileOutput(file, fileMode);
    ASSERT_TRUE(output->OpenOutput());
    EXPECT_TRUE(write(*output, "AB"));
    EXPECT_EQ(output->IsOpen(), fileMode == 0);
    EXPECT_TRUE(write(*output, "C"));
    EXPECT_EQ(readFile(file), "old:ABC");
  }
}

TEST_F(OutputTest, NamesTheFileAfterTheReadingSourcesFile) {
  auto output = fileOutput(path("{{$INFILE}}.copy"), 0);
  EXPECT_TRUE(output->HasFileExpression());
  core::CInPort first;
  first.File = "first";
  core::CInPort second;
  second.File = "second";
  EXPECT_TRUE(write(*output, "1a", &first));
  EXPECT_TRUE(write(*output, "2a", &second));
  EXPECT_TRUE(write(*output, "1b", &first));
  EXPECT_EQ(readFile(path("first.copy")), "1a1b");
  EXPECT_EQ(readFile(path("second.copy")), "2a");
  EXPECT_EQ(output->currentFileName(), path("first.copy"));
  std::string infile;
  ASSERT_TRUE(variables_.GetValue("$INFILE", infile));
  EXPECT_EQ(infile, "first");
}

TEST_F(OutputTest, ShowsAFileThatCannotBeOpenedOnceNotForEveryByte) {
  const std::string file = path("missing-folder/copy.txt");
  auto output = fileOutput(file);
  EXPECT_FALSE(output->HasFileExpression());
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(write(*output, "x"));
  ASSERT_EQ(prompt_.texts.size(), 1u);
  EXPECT_EQ(prompt_.texts[0],
            "The currently selected file for message output (" + file + ") could not be opened or created.");
  EXPECT_EQ(prompt_.types[0], core::UserPrompt::kIconError);
  // Activation asks again, and is told again, with the system's reason for its red line.
  EXPECT_FALSE(output->OpenOutput());
  EXPECT_EQ(prompt_.texts.size(), 2u);
  EXPECT_EQ(output->openFailure(), "No such file or directory");
  std::filesystem::create_directories(path("missing-folder"));
  EXPECT_TRUE(write(*output, "ok"));
  EXPECT_EQ(readFile(file), "ok");
}

// The reading end of a FIFO, opened without waiting for a writer.
platform::UniqueFd openReader(const std::string& fifo) {
  return platform::UniqueFd(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

std::string drain(int fd) {
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  return text;
}

// A file output and a printer port mapped to a FIFO are devices that may go away: a FIFO that
// nobody reads (at the open, or once its reader went) makes the output wait for a reader, said
// once, without a message box; what comes meanwhile is dropped and counted, the FIFO is looked
// at again at most once a second, and once a reader is there the count is said and the bytes
// go out. A reader that stops reading costs bytes, never a wait.
TEST_F(OutputTest, AFifoWithoutAReaderWaitsForOneAndNeverHoldsTheCaller) {
  ::signal(SIGPIPE, SIG_IGN);  // as the programs have it
  const std::string fifo = path("copy.fifo");
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  mapPort("LPT1", fifo);
  struct Case {
    const char* what;
    std::unique_ptr<COutPort> output;
    std::string described;
  };
  Case cases[2] = {
      {"file", fileOutput(fifo, 0), "Copy=File " + fifo.substr(0, 30) + (fifo.size() > 30 ? "..." : "")},
      {"printer port", portOutput(9), "Printer=Port LPT1:"},
  };
  cases[1].output->FileMode = 0;
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    COutPort& output = *c.output;
    const std::string noReader = "Message destination \"" + c.described + "\": no program reads from its FIFO. What it "
                                 "should get is dropped until one does; Kestrova looks again at most once a second while "
                                 "bytes come.";
    const auto back = [&](int dropped) {
      return "Message destination \"" + c.described + "\" has a reader again: " + std::to_string(dropped) +
             " bytes were dropped while it had none.";
    };
    const auto texts = [&] {
      std::vector<std::string> said;
      for (const core::LogNotice& notice : output.TakeNotices()) {
        EXPECT_EQ(notice.color, 0x0000FF);
        said.push_back(notice.text);
      }
      return said;
    };
    EXPECT_FALSE(output.OpenOutput());  // a blocking open would wait here for good
    EXPECT_TRUE(output.awaitsReader());
    EXPECT_EQ(texts(), std::vector<std::string>{noReader});
    EXPECT_FALSE(write(output, "FIRE 1\r\n"));  // looked at again only after a second
    elapse(1000);
    EXPECT_FALSE(write(output, "FIRE 2\r\n"));
    EXPECT_TRUE(texts().empty()) << "said once";

    platform::UniqueFd reader = openReader(fifo);
    ASSERT_TRUE(reader.valid());
    EXPECT_FALSE(write(output, "FIRE 3\r\n"));  // within the second
    elapse(1000);
    EXPECT_TRUE(write(output, "FIRE 4\r\n"));
    EXPECT_FALSE(output.awaitsReader());
    EXPECT_EQ(texts(), std::vector<std::string>{back(24)});
    EXPECT_EQ(drain(reader.get()), "FIRE 4\r\n");

    // The reader stops reading: the pipe fills and the bytes beyond it are dropped at once. The
    // clock runs meanwhile, so that a wait for a printer's time-out would end.
    std::atomic<bool> writing{true};
    uint32_t waited = 0;
    std::thread clock([&] {
      while (writing) {
        ticks_.advance(1);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
    const uint32_t before = ticks_.ticks();
    int dropped = 0;
    for (int i = 0; i < 80; ++i) dropped += write(output, std::string(1024, 'x')) ? 0 : 1;
    waited = ticks_.ticks() - before;
    writing = false;
    clock.join();
    EXPECT_GT(dropped, 0);
    EXPECT_LT(waited, COutPort::kPrinterTimeoutMs);
    EXPECT_TRUE(texts().empty()) << "a slow reader is a reader";
    drain(reader.get());

    // The reader goes away: the write that meets no reader fails, and the output waits again.
    reader.reset();
    EXPECT_FALSE(write(output, "FIRE 5\r\n"));
    EXPECT_FALSE(write(output, "FIRE 6\r\n"));
    EXPECT_EQ(texts(), std::vector<std::string>{noReader});
    reader = openReader(fifo);
    elapse(1000);
    EXPECT_TRUE(write(output, "FIRE 7\r\n"));
    EXPECT_EQ(texts(), std::vector<std::string>{back(16)});
    EXPECT_EQ(drain(reader.get()), "FIRE 7\r\n");
    EXPECT_TRUE(prompt_.texts.empty()) << "no message box for a FIFO without a reader";
    output.Close();
  }
}

// ---- Serial ports -----------------------------------------------------------------------------

TEST_F(OutputTest, CopiesBytesToASerialPort) {
  platform::PseudoTerminal& pty = ptyAsCom(3);
  auto output = portOutput(2);
  ASSERT_TRUE(output->OpenOutput());
  EXPECT_TRUE(write(*output, "ALARM\r\n"));
  EXPECT_EQ(pty.receive(7), "ALARM\r\n");
  // A chunk larger than the free room of the send queue is dropped whole.
  EXPECT_FALSE(write(*output, std::string(COutPort::kSerialQueue + 1, 'x')));
  output->Close();
  EXPECT_FALSE(output->IsOpen());
}

TEST_F(OutputTest, KeepsASerialPortOpenedWithCorrectionsAndClosesIt) {
  platform::PseudoTerminal& pty = ptyAsCom(3);
  auto output = portOutput(2);
  output->DataBit = 9;
  EXPECT_FALSE(output->OpenOutput());
  ASSERT_EQ(prompt_.texts.size(), 1u);
  EXPECT_EQ(prompt_.texts[0],
            "The currently selected port as message output (COM3:) could not be opened.\n"
            "data bits 9 are not possible; the port would use 8");
  EXPECT_EQ(output->openFailure(), "data bits 9 are not possible; the port would use 8");
  const int32_t port = output->serialPort();
  ASSERT_NE(port, 0);
  // The next bytes go out on the port that is open, without a box for each of them.
  EXPECT_TRUE(write(*output, "AB"));
  EXPECT_TRUE(write(*output, "C"));
  EXPECT_EQ(pty.receive(3), "ABC");
  EXPECT_EQ(prompt_.texts.size(), 1u);
  output->Close();
  EXPECT_EQ(SerSendReady(port), 0);
  output->DataBit = 8;
  EXPECT_TRUE(output->OpenOutput());
}

TEST_F(OutputTest, ShowsWhyAPortCouldNotBeOpened) {
  mapPort("COM4", path("no-such-device"));
  mapPort("LPT2", path("no-such-printer"));
  const struct {
    int32_t port;
    std::string text;  // empty: fails without a box
  } cases[] = {
      {3, "The currently selected port as message output (COM4:) could not be opened.\nThe port is not available\n"
          "COM4 is the device " + path("no-such-device") + " (set in the ports file " + path("ports.cfg") + ")."},
      {10, "The currently selected port as message output (LPT2:) could not be opened.\n"
           "LPT2 is the device " + path("no-such-printer") + " (set in the ports file " + path("ports.cfg") + ")."},
      // A port the ports file does not name is its default device.
      {11, "The currently selected port as message output (LPT3:) could not be opened.\n"
           "LPT3 is the device /dev/lp2 (the ports file " + path("ports.cfg") + " does not name it)."},
      {12, ""},
  };
  for (const auto& c : cases) {
    prompt_.texts.clear();
    auto output = portOutput(c.port);
    EXPECT_FALSE(output->OpenOutput()) << c.port;
    EXPECT_EQ(prompt_.texts, c.text.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.text});
  }
}

// ---- Printer ports ----------------------------------------------------------------------------

TEST_F(OutputTest, WritesToAPrinterThatIsReady) {
  mapPort("LPT1", path("lp0"));
  platform::FakePrinterPort printer(path("lp0"));
  auto output = portOutput(9);
  output->FileMode = 0;
  ASSERT_TRUE(output->OpenOutput());
  EXPECT_TRUE(write(*output, "AB"));
  EXPECT_EQ(std::string(printer.received().begin(), printer.received().end()), "AB");
  EXPECT_TRUE(output->IsOpen());
  output->FileMode = 1;
  EXPECT_TRUE(write(*output, "C"));
  EXPECT_FALSE(printer.isOpen());
}

TEST_F(OutputTest, FailsOnAPrinterThatIsNotReady) {
  mapPort("LPT1", path("lp0"));
  platform::FakePrinterPort printer(path("lp0"));
  auto output = portOutput(9);
  output->FileMode = 0;
  ASSERT_TRUE(output->OpenOutput());
  for (const auto& status : {platform::PrinterStatus{.ioError = true}, platform::PrinterStatus{.notSelected = true},
                             platform::PrinterStatus{.paperOut = true}}) {
    printer.setStatus(status);
    EXPECT_FALSE(write(*output, "x"));
  }
  EXPECT_TRUE(printer.received().empty());
  printer.setStatus(platform::PrinterStatus{});
  // A printer that takes nothing is given up after the time-out.
  printer.refuseWrites(true);
  printer.onRefusedWrite([this] { ticks_.advance(COutPort::kPrinterTimeoutMs); });
  EXPECT_FALSE(write(*output, "x"));
  printer.failWrites(true);
  EXPECT_FALSE(write(*output, "x"));
}

// ---- Descriptions -----------------------------------------------------------------------------

TEST_F(OutputTest, DescribesItselfAndTheOverview) {
  auto com = portOutput(0);
  com->Name = "Modem";
  com->Id = 1;
  com->Baud = 2400;
  auto lpt = portOutput(11);
  auto file = fileOutput("/var/log/kestrova/" + std::string(20, 'a'));
  EXPECT_EQ(com->DescribeOutput(false), "Modem=Port COM1: 2400 baud");
  EXPECT_EQ(lpt->DescribeOutput(true), "Printer\tPort LPT3:");
  EXPECT_EQ(file->DescribeOutput(false), "Copy=File /var/log/kestrova/aaaaaaaaaaaa...");

  core::COutPortArray outputs;
  outputs.push_back(std::move(com));
  outputs.push_back(std::move(file));
  EXPECT_EQ(outputs.FindById(1)->Name, "Modem");  // the first with the Id
  EXPECT_EQ(outputs.FindById(7), nullptr);

  core::CInPortArray sources;
  for (const int32_t outId : {1, 0}) {
    auto source = std::make_unique<core::CInPort>();
    source->Name = "S" + std::to_string(outId);
    source->Type = core::CInPort::kDde;
    source->OutId = outId;
    sources.push_back(std::move(source));
  }
  EXPECT_EQ(outputs.DescribeIoOverview(sources),
            "S1=\r\n    --> Modem=Port COM1: 2400 baud\r\n\r\nS0=\r\n    --> <none>\r\n\r\n");
}

}  // namespace
