/*
 * Exercises the INI-style profile store through CProfile, its per-section view CSection, and the
 * free WritePrivateProfileInt, using a real file in a per-test temporary directory. Each case sets
 * exact file bytes, runs reads or writes, and then compares the file's bytes or the values read.
 * Together the cases cover quoting, removal of keys equal to their default, number parsing per
 * locale, long values, name validation, encoding, and whether writes are seen across handles and
 * processes.
 */
#include "foundation/profile.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/locale.h"
#include "platform/testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The fixture gives each test a fresh temporary directory with one config path in it, plus helpers
// that set and read the file's raw bytes.
class CProfileFile : public ::testing::Test {
 protected:
  // Binary mode makes line endings reach the file exactly as given, and any earlier content is
  // replaced.
  void store(const std::string& bytes) const { std::ofstream(file_, std::ios::binary) << bytes; }
  std::string stored() const {
    std::ifstream in(file_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  platform::TempDir temp_{"profile_test"};
  // dir_ refers into temp_, which is declared first, so temp_ is constructed before this reference
  // and file_ are initialised.
  const fs::path& dir_ = temp_.path();
  const std::string file_ = temp_.file("kestrova.cfg");
};

TEST(CProfile, DefaultFileIsTheProgramPathWithCfgExtension) {
  const std::string program = fs::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(CProfile().fileName(), program + ".cfg");  // the test program has no extension
  EXPECT_EQ(CProfile("x.cfg").fileName(), "x.cfg");
}

// Index 0 and negative indexes both leave the name unchanged; only a positive index is appended in
// decimal.
TEST(CSection, IndexAboveZeroIsAppendedToTheName) {
  CProfile profile("unused.cfg");
  EXPECT_EQ(CSection(&profile, "Message", 0).name(), "Message");
  EXPECT_EQ(CSection(&profile, "Message", 12).name(), "Message12");
  EXPECT_EQ(CSection(&profile, "Message", -1).name(), "Message");
}

// Writing the default or a null value removes the key, and CR and LF each become one blank.
// Through CSection, a value with an edge blank or enclosing quotes is wrapped in quotes. The
// CProfile overload leaves a leading blank bare, so reading trims it.
TEST_F(CProfileFile, WriteRulesForDefaultsLineBreaksAndEdgeBlanks) {
  CProfile profile(file_.c_str());
  CSection section(&profile, "S");
  struct Case {
    bool throughSection;
    const char* value;
    const char* def;
    std::optional<std::string> line;  // what the file holds for the key; nullopt: no key
    std::string readBack;             // GetString with the same default
  };
  const std::vector<Case> cases = {
      {false, "5", "5", std::nullopt, "5"},
      {false, "5", "6", "k=5", "5"},
      {false, "a\r\nb", nullptr, "k=a  b", "a  b"},
      {false, "a\rb\nc", nullptr, "k=a b c", "a b c"},
      {false, " x", nullptr, "k= x", "x"},
      {true, " x", nullptr, "k=\" x\"", " x"},
      {true, "x ", nullptr, "k=\"x \"", "x "},
      {true, "\tx", nullptr, "k=\tx", "x"},
      {true, "", nullptr, "k=", ""},
      {true, "5", "5", std::nullopt, "5"},
      {true, " x", " x", "k=\" x\"", " x"},  // the default is compared with the quoted text
      {true, nullptr, "z", std::nullopt, "z"},
      // Reading removes one pair of enclosing quotes: such a value is quoted once more.
      {true, "\"{{$MESSAGE}}\"", "", "k=\"\"{{$MESSAGE}}\"\"", "\"{{$MESSAGE}}\""},
      {true, "'x'", nullptr, "k=\"'x'\"", "'x'"},
      {true, "\"\"", "", "k=\"\"\"\"", "\"\""},
      {true, "\" x\"", nullptr, "k=\"\" x\"\"", "\" x\""},
      {true, "\"x", nullptr, "k=\"x", "\"x"},
      {true, "\"x'", nullptr, "k=\"x'", "\"x'"},
      {true, "a \"b\" c", nullptr, "k=a \"b\" c", "a \"b\" c"},
      {true, "x\n", nullptr, "k=\"x \"", "x "},  // a line break is stored as a blank, an edge one kept
  };
  for (const Case& c : cases) {
    // The file is reset to k=old on each pass, so one case's result cannot affect the next.
    store("[S]\nk=old\n");
    const bool written =
        c.throughSection ? section.WriteString("k", c.value, c.def) : profile.WriteString("S", "k", c.value, c.def);
    EXPECT_TRUE(written);
    EXPECT_EQ(stored(), c.line ? "[S]\n" + *c.line + "\n" : "[S]\n") << (c.value ? c.value : "(null)");
    EXPECT_EQ(profile.GetString("S", "k", c.def), c.readBack) << (c.value ? c.value : "(null)");
  }
}

// Writing a number equal to the given default deletes its key, even one written earlier, while a
// different default writes normally.
TEST_F(CProfileFile, NumbersWrittenEqualToTheirDefaultRemoveTheKey) {
  CProfile profile(file_.c_str());
  CSection section(&profile, "N");
  EXPECT_TRUE(section.WriteInt("i", 5));
  EXPECT_TRUE(section.WriteLong("l", -7));
  EXPECT_TRUE(section.WriteDouble("d", 0.1));
  EXPECT_TRUE(profile.WriteInt("N", "p", 42));
  EXPECT_TRUE(WritePrivateProfileInt("N", "w", -3, file_.c_str()));
  EXPECT_EQ(stored(), "[N]\ni=5\nl=-7\nd=0.1\np=42\nw=-3\n");
  EXPECT_TRUE(section.WriteInt("i", 5, 5));
  EXPECT_TRUE(section.WriteLong("l", 9, 9));
  EXPECT_TRUE(section.WriteDouble("d", 2.5, 2.5));
  EXPECT_TRUE(section.WriteInt("p", 1, 2));
  EXPECT_EQ(stored(), "[N]\np=1\nw=-3\n");
  int out = 0;
  EXPECT_EQ(section.GetInt("i", &out, 5), 5);
  EXPECT_EQ(out, 5);
  // A null file name makes the free writer return false.
  EXPECT_FALSE(WritePrivateProfileInt("N", "w", 1, nullptr));
}

// GetInt takes only leading decimal digits, so 010 is ten and 0x10 stops at zero. GetLong accepts
// 0 and 0x prefixes the way strtol does with base 0. Both clamp to the 32-bit limits and drop one
// pair of quotes. An empty value gives GetInt's default but GetLong's zero.
TEST_F(CProfileFile, GetIntReadsDecimalAndGetLongReadsLikeStrtol) {
  store("[N]\na=010\nb=0x10\nc=abc\nd=\ne=99999999999\nf=-99999999999\ng=-0x10\nh=12abc\ni=\"7\"\n");
  CProfile profile(file_.c_str());
  CSection section(&profile, "N");
  struct Case {
    const char* key;
    int getInt;
    int32_t getLong;
  };
  const std::vector<Case> cases = {
      {"a", 10, 8},
      {"b", 0, 16},
      {"c", 0, 0},
      {"d", -1, 0},
      {"e", INT32_MAX, INT32_MAX},
      {"f", INT32_MIN, INT32_MIN},
      {"g", 0, -16},
      {"h", 12, 12},
      {"i", 7, 7},
      {"missing", -1, -1},
  };
  for (const Case& c : cases) {
    int asInt = 0;
    int32_t asLong = 0;
    EXPECT_EQ(section.GetInt(c.key, &asInt, -1), c.getInt) << c.key;
    EXPECT_EQ(asInt, c.getInt) << c.key;
    section.GetLong(c.key, &asLong, -1);
    EXPECT_EQ(asLong, c.getLong) << c.key;
  }
}

// Under the German locale both 1,5 and 1.5 read as 1.5. Under English the comma ends the number at
// 1, and text gives 0.
TEST_F(CProfileFile, DoublesUseTheUsersSeparatorOnReadAndAPointOnWrite) {
  store("[D]\ncomma=1,5\npoint=1.5\ntext=abc\n");
  CProfile profile(file_.c_str());
  CSection section(&profile, "D");
  struct Case {
    platform::UserLocale locale;
    const char* key;
    double expected;
  };
  const std::vector<Case> cases = {
      {platform::UserLocale::german(), "comma", 1.5},    {platform::UserLocale::german(), "point", 1.5},
      {platform::UserLocale::german(), "missing", 2.25}, {platform::UserLocale::english(), "comma", 1.0},
      {platform::UserLocale::english(), "point", 1.5},   {platform::UserLocale::english(), "text", 0.0},
  };
  for (const Case& c : cases) {
    platform::ScopedUserLocale locale(c.locale);
    double value = -1;
    section.GetDouble(c.key, &value, 2.25);
    EXPECT_DOUBLE_EQ(value, c.expected) << c.key << " " << c.locale.decimalSeparator;
  }

  // Even under the German locale, writing uses a point, with six significant digits and exponent
  // form for very small or large values.
  platform::ScopedUserLocale german(platform::UserLocale::german());
  const std::vector<std::pair<double, std::string>> written = {
      {0.1, "0.1"}, {1e-5, "1e-05"}, {1234567.0, "1.23457e+06"}, {-2.5, "-2.5"}, {100.0, "100"}};
  for (const auto& [value, text] : written) {
    ASSERT_TRUE(section.WriteDouble("w", value));
    EXPECT_EQ(profile.GetString("D", "w", ""), text);
  }
}

TEST_F(CProfileFile, LongValuesAreReadWholeUpToTheLargeBuffer) {
  CProfile profile(file_.c_str());
  // The lengths lie on both sides of 2048 and of 60000, and the last character differs, so a cut
  // at any other place would show.
  for (const size_t length : {2027u, 2028u, 2047u, 2048u, 5000u, 59999u, 60000u, 70000u}) {
    std::string value(length, 'v');
    value.back() = 'e';
    ASSERT_TRUE(profile.WriteString("L", "k", value.c_str(), nullptr));
    const std::string read = profile.GetString("L", "k", "");
    EXPECT_EQ(read.size(), std::min<size_t>(length, 59999)) << length;
    EXPECT_EQ(read, value.substr(0, 59999)) << length;
  }
}

// The output vector starts with a stale entry, to show that it is replaced rather than appended
// to.
TEST_F(CProfileFile, ListsSectionAndKeyNamesInFileOrder) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "[Section" + std::to_string(i) + "]\nk=1\n";  // names beyond 2048 bytes
  text += "[Keys]\nb=1\nA=2\nc=3\n";
  store(text);
  CProfile profile(file_.c_str());
  std::vector<std::string> names = {"stale"};
  ASSERT_EQ(profile.GetSectionNames(names), 301);
  EXPECT_EQ(names.front(), "Section0");
  EXPECT_EQ(names[299], "Section299");
  EXPECT_EQ(names.back(), "Keys");

  // Section lookup ignores case, and key names keep file order and their own case.
  EXPECT_EQ(CSection(&profile, "keys").GetKeyNames(names), 3);
  EXPECT_EQ(names, (std::vector<std::string>{"b", "A", "c"}));
  // A missing section gives zero names and leaves the vector empty.
  EXPECT_EQ(CSection(&profile, "Missing").GetKeyNames(names), 0);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(CProfile((dir_ / "none.cfg").c_str()).GetSectionNames(names), 0);
}

// Names match regardless of case, and deleting a section removes its header together with all its
// keys.
TEST_F(CProfileFile, DeleteRemovesSectionOrKey) {
  store("[A]\nx=1\ny=2\n[B]\nz=3\n");
  CProfile profile(file_.c_str());
  CSection a(&profile, "a");
  EXPECT_TRUE(a.DeleteKey("X"));
  EXPECT_EQ(stored(), "[A]\ny=2\n[B]\nz=3\n");
  EXPECT_TRUE(a.Delete());
  EXPECT_EQ(stored(), "[B]\nz=3\n");
  EXPECT_TRUE(profile.Flush());
}

// Section names with CR, LF or ']', and key names with CR, LF or '=', are refused by both writes
// and deletes, and the file keeps its original bytes.
TEST_F(CProfileFile, RefusesNamesThatWouldInjectLines) {
  const std::string original = "[S]\nk=1\n";
  store(original);
  CProfile profile(file_.c_str());
  CSection injected(&profile, "S]\n[Evil");
  CSection section(&profile, "S");
  EXPECT_FALSE(profile.WriteString("S\r\nEvil", "k", "1", nullptr));
  EXPECT_FALSE(profile.WriteString("S]", "k", "1", nullptr));
  EXPECT_FALSE(injected.WriteInt("k", 1));
  EXPECT_FALSE(injected.Delete());
  EXPECT_FALSE(section.WriteString("k=2\nx", "1", nullptr));
  EXPECT_FALSE(section.WriteInt("k\r", 1));
  EXPECT_FALSE(section.DeleteKey("a=b"));
  EXPECT_EQ(stored(), original);
}

// The Windows-1252 bytes and CRLF line ends come back unchanged, and "MELDUNG" with index 1 finds
// "[Meldung1]".
TEST_F(CProfileFile, OldWindows1252FileReadsThroughTheProfile) {
  store("[Meldung1]\r\nText=T\xFCr offen \x80 5\r\n");
  CProfile profile(file_.c_str());
  std::string text;
  CSection(&profile, "MELDUNG", 1).GetString("text", text, "");
  EXPECT_EQ(text, "T\xFCr offen \x80 5");
}

TEST_F(CProfileFile, TwoProfilesOnOneFileSeeEachOthersWrites) {
  CProfile first(file_.c_str());
  CProfile second(file_.c_str());
  EXPECT_EQ(second.GetString("S", "k", "none"), "none");
  ASSERT_TRUE(first.WriteString("S", "k", "1", nullptr));
  EXPECT_EQ(second.GetString("S", "k", "none"), "1");
  ASSERT_TRUE(second.WriteString("S", "k", "2", nullptr));
  EXPECT_EQ(first.GetString("S", "k", "none"), "2");
  ASSERT_TRUE(CSection(&second, "S").Delete());
  EXPECT_EQ(first.GetString("S", "k", "none"), "none");
}

// Parent and forked child each open their own profile and write 100 keys at the same time into two
// shared sections. Afterwards every key from both must be present.
TEST_F(CProfileFile, SecondProcessWritingAtTheSameTimeLosesNothing) {
  constexpr int kKeys = 100;
  auto writeKeys = [this](const char* prefix) {
    CProfile profile(file_.c_str());
    bool ok = true;
    for (int i = 0; i < kKeys; ++i) {
      const std::string key = prefix + std::to_string(i);
      // The write comes before &&, so it still runs after an earlier failure, and that failure
      // stays remembered.
      ok = profile.WriteInt(i % 2 ? "Odd" : "Even", key.c_str(), i) && ok;
    }
    return ok;
  };
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  // _exit skips atexit handlers and static destructors, and the child reports its result only
  // through the exit status.
  if (child == 0) ::_exit(writeKeys("child") ? 0 : 1);
  EXPECT_TRUE(writeKeys("parent"));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  CProfile profile(file_.c_str());
  for (const char* prefix : {"child", "parent"}) {
    for (int i = 0; i < kKeys; ++i) {
      const std::string key = prefix + std::to_string(i);
      EXPECT_EQ(profile.GetInt(i % 2 ? "Odd" : "Even", key.c_str(), -1), i) << key;
    }
  }
}

}  // namespace
