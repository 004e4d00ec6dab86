/*
 * Tests CStreamDoc, a fixed ring of text lines written like a terminal. WriteChars moves a cursor,
 * wraps at the column count and drops the oldest line once the ring is full. Views added with
 * AddView learn through OnUpdate which span of which line changed, and throttling or freezing
 * holds those hints back. Freezing also keeps a snapshot that Serialize and the clipboard use. A
 * log file receives everything written as UTF-8 with CRLF, as whole lines even where the display
 * wraps, and subclasses hook into line starts, line ends and the string table used by Printf.
 */
#include "foundation/stream_doc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/testing/temp_dir.h"

using foundation::CStreamDoc;
using foundation::StreamHint;

namespace {

std::vector<std::string> shownLines(const CStreamDoc& doc) {
  std::vector<std::string> lines;
  for (int i = 0; i <= doc.GetLastLine(); ++i) lines.emplace_back(doc.GetDisplayLineText(i));
  return lines;
}

// Decoded form of an update hint, so that expectations can be written as brace lists; the
// defaulted == compares all four fields.
struct Hint {
  int32_t kind, first, end, line;
  bool operator==(const Hint&) const = default;
};

// Lets gtest print a mismatched hint readably instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const Hint& h) {
  return os << "{kind " << h.kind << " span " << h.first << ".." << h.end << " line " << h.line << "}";
}

class HintRecorder : public foundation::StreamViewObserver {
 public:
  // Negative kinds, such as the -2 that follows SetFont or an unfreeze, are recorded without their
  // column fields, so that expectations do not depend on whatever those bits hold.
  void OnUpdate(int32_t hint, int32_t line) override {
    const int32_t kind = StreamHint::kind(hint);
    if (kind < 0) {
      hints.push_back({kind, 0, 0, line});
    } else {
      hints.push_back({kind, StreamHint::firstColumn(hint), StreamHint::endColumn(hint), line});
    }
  }
  std::vector<Hint> hints;
};

// Records every text handed over and reports success, so tests can check both the content and the
// number of copies.
class FakeClipboard : public foundation::StreamClipboard {
 public:
  bool setText(const std::string& text) override {
    texts.push_back(text);
    return true;
  }
  std::vector<std::string> texts;
};

// Binary mode keeps CRLF pairs and UTF-8 bytes exact; a missing file reads as an empty string.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using platform::TempDir;

}  // namespace

// One row of the terminal table: the width of a four-line document, the text fed in, the expected
// display lines and the cursor column afterwards.
struct WriteCase {
  const char* name;
  int columns;
  std::string text;
  std::vector<std::string> lines;
  int column;
};

TEST(CStreamDoc, WritesLikeATerminal) {
  // Tab stops fall every 8 columns: from column 5 the tab fills columns 5 to 7, x lands at 8 and
  // the cursor ends at 9. From column 78 of 80 it fills to 80, and the cursor stays at the width
  // without wrapping. In the same way, ten characters in ten columns leave the cursor at column 10
  // on the same line, so the line feed after them makes one new line, not an extra empty one.
  const std::vector<WriteCase> cases = {
      {"plain text", 10, "abc", {"abc"}, 3},
      {"line feed", 10, "ab\ncd", {"ab", "cd"}, 2},
      {"full line then line feed gives no empty line", 10, "0123456789\n", {"0123456789", ""}, 0},
      {"wrap at the width", 10, "0123456789XY", {"0123456789", "XY"}, 2},
      {"backspace blanks the cell", 10, "abc\b", {"ab "}, 2},
      {"backspace then overwrite", 10, "ab\bc", {"ac"}, 2},
      {"backspace at column 0 does nothing", 10, "\bx", {"x"}, 1},
      {"tab at column 5 writes 3 blanks", 80, "12345\tx", {"12345   x"}, 9},
      {"tab at column 78 of 80 writes 2 blanks", 80, std::string(78, 'a') + "\t", {std::string(78, 'a') + "  "}, 80},
      {"carriage return overwrites", 10, "hello\rj", {"jello"}, 1},
      {"escape and other controls are stored", 10, "a\x1b[1\x07", {"a\x1b[1\x07"}, 5},
      {"Windows-1252 bytes are stored as they are", 10, "\xe4\x80\xff", {"\xe4\x80\xff"}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Four lines are enough because no case produces more than two.
    CStreamDoc doc(4, c.columns);
    doc.WriteChars(c.text.c_str());
    EXPECT_EQ(shownLines(doc), c.lines);
    EXPECT_EQ(doc.GetCurrentColumn(), c.column);
  }
}

TEST(CStreamDoc, FullRingDropsItsOldestLine) {
  CStreamDoc doc(4, 10);
  doc.WriteChars("1\n2\n3\n4\n5\n");  // line count + 1 line feeds
  // Five line feeds make six lines in a four-line ring, so "1" and "2" are gone; "3" sits in slot
  // 2, which becomes the head.
  EXPECT_EQ(doc.GetHead(), 2);
  EXPECT_EQ(doc.GetLastLine(), 3);
  EXPECT_EQ(shownLines(doc), (std::vector<std::string>{"3", "4", "5", ""}));

  // Once the ring is full, the last display line stays at 3 while the contents slide; "11" has no
  // line feed, so it is the cursor line.
  doc.WriteChars("6\n7\n8\n9\n10\n11");
  EXPECT_EQ(doc.GetLastLine(), 3);
  EXPECT_EQ(shownLines(doc), (std::vector<std::string>{"8", "9", "10", "11"}));
}

TEST(CStreamDoc, LineAttributeGoesToTheCurrentAndEveryNewLine) {
  CStreamDoc doc(4, 10);
  doc.WriteChars("a\n");
  doc.SetLineAttribute(0x00FF00);
  doc.WriteChars("b\nc");
  EXPECT_EQ(doc.GetDisplayLineAttribute(0), 0);
  EXPECT_EQ(doc.GetDisplayLineAttribute(1), 0x00FF00);
  EXPECT_EQ(doc.GetDisplayLineAttribute(2), 0x00FF00);
  EXPECT_EQ(doc.GetLineAttribute(2), 0x00FF00);
  // Display indexes outside the shown range give attribute 0 and an empty text instead of failing.
  EXPECT_EQ(doc.GetDisplayLineAttribute(99), 0);
  EXPECT_STREQ(doc.GetDisplayLineText(-1), "");
}

// lines sets the ring size, which matters only for the full-ring row.
struct HintCase {
  const char* name;
  int lines;
  std::string before;  // written before the views listen
  std::string text;
  std::vector<Hint> hints;
};

TEST(CStreamDoc, TellsViewsWhichSpanOfWhichLineChanged) {
  const std::vector<HintCase> cases = {
      {"text", 4, "", "ab", {{0, 0, 2, 0}}},
      {"text after text", 4, "ab", "cd", {{0, 2, 4, 0}}},
      {"line feed", 4, "", "ab\nc", {{1, 0, 2, 0}, {0, 0, 1, 1}}},
      {"wrap", 4, "", "0123456789X", {{1, 0, 10, 0}, {0, 0, 1, 1}}},
      {"backspace", 4, "abc", "\b", {{1, 2, 3, 0}, {0, 2, 2, 0}}},
      {"carriage return", 4, "abc", "\rx", {{1, 0, 3, 0}, {0, 0, 1, 0}}},
      {"full ring", 2, "a\n", "b\nc", {{2, 0, 1, 1}, {0, 0, 1, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Ten columns in every row, so the wrap row breaks after column 9.
    CStreamDoc doc(c.lines, 10);
    doc.WriteChars(c.before.c_str());
    HintRecorder views;
    doc.AddView(&views);
    doc.WriteChars(c.text.c_str());
    EXPECT_EQ(views.hints, c.hints);
  }
}

TEST(CStreamDoc, SendsRedrawFontAndAttributeHints) {
  CStreamDoc doc(4, 10);
  HintRecorder views;
  doc.AddView(&views);
  doc.WriteChars("abc");
  views.hints.clear();

  // Each call yields one hint. The attribute change repaints the current line's span 0..3 as kind
  // 0, SetFont sends kind -2, and ResetBuffer sends kind 3 after clearing the lines and taking 20
  // columns.
  doc.SetLineAttribute(0xFF);
  doc.SetFont("Courier New", 12);
  doc.ResetBuffer(20);
  EXPECT_EQ(views.hints, (std::vector<Hint>{{0, 0, 3, 0}, {-2, 0, 0, 0}, {3, 0, 0, 0}}));
  EXPECT_EQ(doc.GetColumnCount(), 20);
  EXPECT_EQ(doc.GetFontFace(), "Courier New");
  EXPECT_EQ(doc.GetFontSize(), 12);
  EXPECT_EQ(shownLines(doc), (std::vector<std::string>{""}));

  // A removed view is no longer called, so the count stays at the three hints above.
  doc.RemoveView(&views);
  doc.WriteChars("x");
  EXPECT_EQ(views.hints.size(), 3u);
}

TEST(CStreamDoc, ThrottleRedrawsOncePerNLinesOrAfterFiveSeconds) {
  // The document's time comes from ticks, which start at 1000 and only move when advanced, so the
  // five-second window below is exact.
  platform::FakeTickSource ticks(1000);
  CStreamDoc doc(100, 10);
  doc.SetUpdateThrottle(3);
  EXPECT_EQ(doc.GetUpdateThrottle(), 3);
  HintRecorder views;
  doc.AddView(&views);

  // With a throttle of 3, lines produce no span hints; the third line feed brings a single kind 3
  // redraw instead.
  doc.WriteChars("a\nb\n");
  EXPECT_TRUE(views.hints.empty()) << "no span hints while throttled";
  doc.WriteChars("c\n");
  EXPECT_EQ(views.hints, (std::vector<Hint>{{3, 0, 0, 0}}));

  views.hints.clear();
  ticks.advance(5000);  // still inside the window that began at the last redraw
  doc.WriteChars("d\n");
  EXPECT_TRUE(views.hints.empty());
  // One more tick puts the next line more than 5000 ms after the last redraw, so that line alone
  // triggers the redraw although only two lines have come.
  ticks.advance(1);
  doc.WriteChars("e\n");
  EXPECT_EQ(views.hints, (std::vector<Hint>{{3, 0, 0, 0}}));
}

TEST(CStreamDoc, LastLineGrowsWithEveryNewLineWhetherOrNotViewsAreUpdated) {
  for (const bool frozenInstead : {false, true}) {
    SCOPED_TRACE(frozenInstead ? "frozen" : "throttled");
    CStreamDoc doc(10, 10);
    if (frozenInstead) {
      doc.SetFrozen(true);
    } else {
      doc.SetUpdateThrottle(100);
    }
    doc.WriteChars("a\nb\n");
    // In the throttled branch this call changes nothing. Either way the last line has counted both
    // line feeds, leaving the cursor on an empty third line.
    doc.SetFrozen(false);
    EXPECT_EQ(doc.GetLastLine(), 2);
    EXPECT_EQ(shownLines(doc), (std::vector<std::string>{"a", "b", ""}));
  }
}

TEST(CStreamDoc, FrozenFullRingShowsAndSavesItsSnapshotWhileWritingGoesOn) {
  CStreamDoc doc(3, 10);
  doc.WriteChars("1\n2\n3\n4");  // full: shows 2, 3, 4
  HintRecorder views;
  doc.AddView(&views);
  // Frozen while the ring is full, so the snapshot stays "2", "3", "4" while four more lines move
  // the live ring on to "5", "6", "7".
  doc.SetFrozen(true);
  ASSERT_TRUE(doc.IsFrozen());

  doc.WriteChars("\n5\n6\n7");
  EXPECT_TRUE(views.hints.empty());
  EXPECT_EQ(shownLines(doc), (std::vector<std::string>{"2", "3", "4"}));
  std::ostringstream saved;
  doc.Serialize(saved);
  // Serialize writes the snapshot with a CRLF after every line, including the last.
  EXPECT_EQ(saved.str(), "2\r\n3\r\n4\r\n");
  FakeClipboard clipboard;
  doc.SetClipboard(&clipboard);
  doc.CopyToClipboard();
  EXPECT_EQ(clipboard.texts, (std::vector<std::string>{"2\r\n3\r\n4\r\n"}));

  // No hints went out while the document was frozen; unfreezing shows the live ring and sends the
  // two hints checked below.
  doc.SetFrozen(false);
  EXPECT_EQ(shownLines(doc), (std::vector<std::string>{"5", "6", "7"}));
  EXPECT_EQ(views.hints, (std::vector<Hint>{{-2, 0, 0, 0}, {3, 0, 10, 3}}));
}

TEST(CStreamDoc, CopiesRingIndexRangesToTheClipboard) {
  CStreamDoc doc(4, 10);
  doc.CopyToClipboard();  // without a clipboard: nothing happens
  FakeClipboard clipboard;
  doc.SetClipboard(&clipboard);
  doc.WriteChars("a\n\xe9\nc");
  // Ranges are ring indexes. (1,1) copies only the second line, a single index copies from there
  // to the last line, and a start of -1 behaves like 0, so (-1,0) gives the first line. Copies end
  // each line in CRLF and keep the single-byte text as stored, unlike Serialize.
  doc.CopyToClipboard(1, 1);
  doc.CopyToClipboard(1);
  doc.CopyToClipboard(-1, 0);
  EXPECT_EQ(clipboard.texts, (std::vector<std::string>{"\xe9\r\n", "\xe9\r\nc\r\n", "a\r\n"}));
}

TEST(CStreamDoc, SerializeStoresTheTextAsUtf8) {
  CStreamDoc doc(4, 10);
  // Each byte above 0x7F becomes a multi-byte UTF-8 sequence: two bytes each for the first two and
  // three for the last. The unterminated cursor line is saved too, with its own CRLF.
  doc.WriteChars("gr\xfc\xdf\n\x80");
  std::ostringstream saved;
  doc.Serialize(saved);
  EXPECT_EQ(saved.str(), "gr\xc3\xbc\xc3\x9f\r\n\xe2\x82\xac\r\n");
}

TEST(CStreamDoc, LogFileReceivesEverythingWrittenAsUtf8WithCrLf) {
  TempDir dir;
  const auto path = dir.path() / "log.txt";
  {
    // The existing file is appended to, not truncated, so its old line stays first.
    std::ofstream existing(path, std::ios::binary);
    existing << "old\r\n";
  }
  CStreamDoc doc(2, 10);
  ASSERT_TRUE(doc.SetLogFile(path.c_str()));
  doc.WriteChars("a\tb\xe9\n0123456789");  // the log also keeps what the full ring drops
  doc.WriteChars("X\nz\n9876543210\ny");  // a full line's line feed still ends it in the log
  // The tab reaches the log as the blanks it expands to. A line that wrapped on screen
  // ("0123456789" then "X") is one line in the log, and only a line feed writes CRLF, so the final
  // "y" has none.
  const std::string logged = "old\r\na       b\xc3\xa9\r\n0123456789X\r\nz\r\n9876543210\r\ny";
  EXPECT_EQ(readFile(path), logged);

  // An empty name turns logging off and still reports success; later text leaves the file
  // unchanged.
  EXPECT_TRUE(doc.SetLogFile(""));
  doc.WriteChars("not logged");
  EXPECT_EQ(readFile(path), logged);
}

TEST(CStreamDoc, LogFileThatCannotBeOpenedIsRefused) {
  TempDir dir;
  CStreamDoc doc(2, 10);
  // The parent directory does not exist, so opening fails and no log name is kept.
  EXPECT_FALSE(doc.SetLogFile((dir.path() / "missing" / "log.txt").c_str()));
  EXPECT_EQ(doc.GetLogFile(), "");
}

TEST(CStreamDoc, UnwritableLogKeepsTextPendingThenStopsPastTenThousandCharacters) {
  TempDir dir;
  const auto folder = dir.path() / "logs";
  std::filesystem::create_directory(folder);
  const auto path = folder / "log.txt";
  CStreamDoc doc(2, 100);
  ASSERT_TRUE(doc.SetLogFile(path.c_str()));
  std::filesystem::remove_all(folder);  // the folder goes away while logging

  // The 4001 characters cannot be written yet and stay pending; the first write after the folder
  // returns opens the file and puts them first, in order.
  doc.AppendText(std::string(4000, 'a') + "\n");
  std::filesystem::create_directory(folder);
  doc.WriteChars("b\n");
  EXPECT_EQ(readFile(path), std::string(4000, 'a') + "\r\nb\r\n") << "pending text arrives once the file opens";

  std::filesystem::remove_all(folder);
  // 9000 pending characters are still within the limit. The 2000 more push the total to 11000,
  // past 10000, so logging is given up and the name is cleared.
  doc.AppendText(std::string(9000, 'c'));
  EXPECT_EQ(doc.GetLogFile(), path.string());
  doc.AppendText(std::string(2000, 'd'));
  EXPECT_EQ(doc.GetLogFile(), "") << "logging stops past 10000 pending characters";

  std::filesystem::create_directory(folder);
  // The new log starts with nothing pending: the dropped c and d text never reaches the file, and
  // the earlier file went with its folder.
  ASSERT_TRUE(doc.SetLogFile(path.c_str()));
  doc.WriteChars("e");
  EXPECT_EQ(readFile(path), "e") << "a new log starts afresh";
}

TEST(CStreamDoc, LineStartHookWritesOnceAtTheStartOfEachLine) {
  class Stamped : public CStreamDoc {
   public:
    using CStreamDoc::CStreamDoc;
    // The hook writes through WriteChars itself, and the expected "> a" shows that its own text
    // does not start the hook again.
    void OnLineStart() override { WriteChars("> "); }
    void OnLineComplete() override { ++completed; }
    int completed = 0;
  };
  TempDir dir;
  const auto path = dir.path() / "log.txt";
  Stamped doc(4, 10);
  ASSERT_TRUE(doc.SetLogFile(path.c_str()));
  // The hook runs at the first character written on a line, not at the line feed, so the empty
  // third line and the cursor line stay bare. The tab after "> b"'s prefix runs from column 2 to
  // column 8.
  doc.WriteChars("a\n\tb\n\n");
  EXPECT_EQ(shownLines(doc), (std::vector<std::string>{"> a", ">       b", "", ""}));
  EXPECT_EQ(doc.completed, 3);
  EXPECT_EQ(readFile(path), "> a\r\n>       b\r\n\r\n");
}

// A line wider than the view is shown in several lines, each with what the line-start hook
// writes, but the log file holds it as written: whole, with the hook's text once.
TEST(CStreamDoc, WrappedLineReachesTheLogWholeWithItsLineStartTextOnce) {
  class Stamped : public CStreamDoc {
   public:
    using CStreamDoc::CStreamDoc;
    void OnLineStart() override { WriteChars("> "); }
  };
  TempDir dir;
  const auto path = dir.path() / "log.txt";
  Stamped doc(8, 10);
  ASSERT_TRUE(doc.SetLogFile(path.c_str()));
  // Each wrapped screen line starts again with "> ", which takes two of the ten columns, so 20
  // characters need three screen lines of 8, 8 and 4.
  doc.WriteChars("0123456789ABCDEFGHIJ\n");  // two wraps
  doc.WriteChars("01234567");                // a wrap between two writes
  doc.WriteChars("89AB\n");
  doc.WriteChars("abcdefgh\n");              // exactly full: no wrap
  doc.WriteChars("x\n");
  EXPECT_EQ(shownLines(doc), (std::vector<std::string>{"> 01234567", "> 89ABCDEF", "> GHIJ", "> 01234567", "> 89AB",
                                                       "> abcdefgh", "> x", ""}));
  // The log holds each written line once, with the hook's prefix only at its true start, and with
  // the pieces joined even where the wrap fell between two calls.
  EXPECT_EQ(readFile(path), "> 0123456789ABCDEFGHIJ\r\n> 0123456789AB\r\n> abcdefgh\r\n> x\r\n");
}

TEST(CStreamDoc, PrintfAndAppendTextWriteTheWholeText) {
  CStreamDoc doc(3, 80);
  doc.Printf("%d-%s|", 42, "x");
  EXPECT_EQ(shownLines(doc), (std::vector<std::string>{"42-x|"}));

  CStreamDoc wide(200, 80);
  std::string text;
  for (int i = 0; i < 100; ++i) text += std::string(30, static_cast<char>('A' + i % 26)) + "\n";
  text[1000] = '\0';  // a NUL inside the text is skipped, not the end of it
  wide.AppendText(text);
  EXPECT_EQ(wide.GetLastLine(), 100);
  EXPECT_EQ(std::string(wide.GetDisplayLineText(32)), std::string(9, 'G') + std::string(20, 'G'));
  EXPECT_EQ(std::string(wide.GetDisplayLineText(99)), std::string(30, 'V'));
}

// AppendLine writes in one go what AppendText of its texts and a line feed would write: the same
// lines, attributes, log file and line hooks, whatever the texts hold.
TEST(CStreamDoc, AppendLineWritesWhatAppendTextAndALineFeedWrite) {
  class Hooked : public CStreamDoc {
   public:
    using CStreamDoc::CStreamDoc;
    void OnLineStart() override {
      if (nested) AppendLine("[", "]");  // a line of its own from inside a write
    }
    void OnLineComplete() override { ++completed; }
    bool nested = false;
    int completed = 0;
  };
  const std::string longText = std::string(2500, 'x');
  struct Case {
    std::string first, second;
  } cases[] = {
      {"", "STATUS 042;zone 5;all quiet"},
      {"Message to 0171: ", "Fire alarm Hall 3"},
      {"", ""},
      {"a\tb", "c\nd"},
      {std::string("nul\0inside", 11), "x"},
      {"", longText},
      {longText.substr(0, 1999), "y"},
  };
  // With nested set, every line start writes a whole extra line from inside the hook, so both
  // write paths must handle that re-entry the same way.
  for (bool nested : {false, true}) {
    for (const Case& c : cases) {
      TempDir dir;
      Hooked together(50, 40), apart(50, 40);
      together.nested = apart.nested = nested;
      ASSERT_TRUE(together.SetLogFile((dir.path() / "together.txt").c_str()));
      ASSERT_TRUE(apart.SetLogFile((dir.path() / "apart.txt").c_str()));
      // Two rounds with different attributes check that AppendLine gives its line the attribute
      // set just before it, as AppendText does.
      for (int round = 0; round < 2; ++round) {
        together.SetLineAttribute(round + 1);
        together.AppendLine(c.first, c.second);
        apart.SetLineAttribute(round + 1);
        apart.AppendText(c.first);
        apart.AppendText(c.second);
        apart.AppendText("\n");
      }
      // A short label for failure messages, because the long texts would flood them.
      const std::string what = c.first.substr(0, 20) + "|" + c.second.substr(0, 20);
      EXPECT_EQ(shownLines(apart), shownLines(together)) << what;
      for (int i = 0; i <= apart.GetLastLine(); ++i)
        EXPECT_EQ(apart.GetDisplayLineAttribute(i), together.GetDisplayLineAttribute(i)) << what;
      EXPECT_EQ(apart.completed, together.completed) << what;
      EXPECT_EQ(readFile(dir.path() / "apart.txt"), readFile(dir.path() / "together.txt")) << what;
    }
  }
}

TEST(CStreamDoc, PrintfTakesItsFormatFromTheStringTableById) {
  class Tabled : public CStreamDoc {
   public:
    using CStreamDoc::CStreamDoc;

   protected:
    // Only id 4100 has a format; every other id gets an empty one.
    std::string LoadFormat(uint32_t id) const override { return id == 4100 ? "Port COM%d: %s\n" : ""; }
  };
  Tabled doc(3, 80);
  doc.Printf(4100u, 3, "open failed");
  doc.Printf(4101u, 7);  // no text for the id: nothing is written
  // The format's own line feed leaves an empty cursor line behind the text.
  EXPECT_EQ(shownLines(doc), (std::vector<std::string>{"Port COM3: open failed", ""}));

  // The base class finds no format for the id, so nothing is written.
  CStreamDoc plain(3, 80);
  plain.Printf(4100u, 3, "x");
  EXPECT_EQ(shownLines(plain), (std::vector<std::string>{""}));
}

TEST(CStreamDoc, WriteTextPutsAttributeCharactersUnderTheText) {
  CStreamDoc doc(4, 10);
  doc.WriteChars("\n");
  // The text ends up on the line before the cursor line and the attribute characters on the cursor
  // line, column for column. The tab expands to six blanks in both, and columns without an
  // attribute character are blanks, so both lines are 9 wide.
  doc.WriteText("ab\tc", "12");
  EXPECT_EQ(shownLines(doc), (std::vector<std::string>{"ab      c", "12       "}));
}

TEST(CStreamDoc, OutOfRangeSizesAreBroughtIntoRange) {
  // Zero lines are raised to one, and 1000 columns are cut to kMaxColumns.
  CStreamDoc doc(0, 1000);
  EXPECT_EQ(doc.GetLineCount(), 1);
  EXPECT_EQ(doc.GetColumnCount(), CStreamDoc::kMaxColumns);
  doc.WriteChars("a\nb\nc");
  // With one line, the ring keeps only the cursor line.
  EXPECT_EQ(shownLines(doc), (std::vector<std::string>{"c"}));
  // Ring index 5 lies beyond the single line and gives an empty text.
  EXPECT_STREQ(doc.GetLineText(5), "");
}
