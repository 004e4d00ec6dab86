// A line published with PublishLine is held until it is needed: every reader must see exactly
// what writing "$MESSAGE", the array "$MSGFIELD" and "$INPORT" at once would have given.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "expr/data_value_storage.h"
#include "foundation/list_utils.h"

using expr::CDataValueStorage;

namespace {

// Placed in the string before GetValue so that an absent name reads differently from one holding
// the empty text; the model also returns it for absent names.
constexpr const char* kUnset = "<unset>";

// The names looked at: the line's own, element names the array is never written with, and names
// next to them that the line must leave alone.
const std::vector<std::string> kProbes = {
    "$MESSAGE",      "$INPORT",         "$MSGFIELD",      "$MSGFIELD[0]",   "$MSGFIELD[1]",
    "$MSGFIELD[2]",  "$MSGFIELD[3]",    "$MSGFIELD[4]",   "$MSGFIELD[5]",   "$MSGFIELD[6]",
    "$MSGFIELD[01]", "$MSGFIELD[1][1]", "$MSGFIELD[+1]",  "$MSGFIELD[ 1]",  "$MSGFIELD[1]x",
    "$MSGFIELD[",    "$MSGFIELDS[1]",   "$MSG[1]",        "x",              "x[1]",
    "$MSGFIELD[99999999999999999999]",
};

// The result of GetValue is ignored: a name reads as kUnset exactly when GetValue leaves the
// string it was given as it was.
std::string get(CDataValueStorage& store, const std::string& name) {
  std::string value = kUnset;
  store.GetValue(name, value);
  return value;
}

// What the store held before lines were held: plain variables, the line written at once.
struct Model {
  // Name to value; a name that is not a key is unset.
  std::map<std::string, std::string> variables;

  // True for the array's name followed by '[' and anything after it, so "$MSGFIELD[01]",
  // "$MSGFIELD[1]x" and "$MSGFIELD[" are elements of "$MSGFIELD" while "$MSGFIELD" itself and
  // "$MSGFIELDS[1]" are not; the size check keeps variable[array.size()] inside the string.
  static bool isElement(const std::string& variable, const std::string& array) {
    return variable.size() > array.size() && variable[array.size()] == '[' && variable.starts_with(array);
  }
  // Erases every element-shaped name and keeps the array's plain name, so "$MSGFIELD" survives
  // removing the array "$MSGFIELD".
  void removeArray(const std::string& array) {
    std::erase_if(variables, [&](const auto& entry) { return isElement(entry.first, array); });
  }
  // Elements are numbered from 1: {"p"} gives "$MSGFIELD[1]" = "p"; an empty list leaves only the
  // removal.
  void replaceArray(const std::string& array, const std::vector<std::string>& elements) {
    removeArray(array);
    for (size_t i = 0; i < elements.size(); ++i) variables[array + "[" + std::to_string(i + 1) + "]"] = elements[i];
  }
  // Fields are split only when the line holds a ';', so "plain" or "" sets $MESSAGE and $INPORT
  // and leaves no $MSGFIELD element at all, every earlier one removed.
  void publish(const std::string& line, const std::string& port) {
    variables["$MESSAGE"] = line;
    std::vector<std::string> fields;
    if (line.find(';') != std::string::npos) SplitQuotedList(line, fields, ';', true);
    replaceArray("$MSGFIELD", fields);
    variables["$INPORT"] = port;
  }
  // Mirrors the free get: absent names give kUnset.
  std::string get(const std::string& name) const {
    const auto it = variables.find(name);
    return it == variables.end() ? kUnset : it->second;
  }
};

// Compares every probe, including the near-miss names the line must not touch; context tells which
// store and which step failed.
void expectSame(CDataValueStorage& store, const Model& model, const std::string& context) {
  for (const std::string& name : kProbes) EXPECT_EQ(model.get(name), get(store, name)) << name << " " << context;
}

// The line has four fields, "FIRE 04", "Hall 3; east" with its quotes gone, the empty text and
// "smoke", so the old fifth element must vanish while the third exists as the empty text.
TEST(PublishedLine, EveryReaderSeesTheLineAsIfWrittenAtOnce) {
  CDataValueStorage store;
  store.SetVariable("$MSGFIELD[5]", "old");  // an element the line removes
  store.SetVariable("$MSGFIELD", "kept");   // not an element
  store.PublishLine("FIRE 04;\"Hall 3; east\";;smoke", "COM1");

  EXPECT_EQ("FIRE 04;\"Hall 3; east\";;smoke", get(store, "$MESSAGE"));
  EXPECT_EQ("COM1", get(store, "$INPORT"));
  EXPECT_EQ("Hall 3; east", get(store, "$MSGFIELD[2]"));
  EXPECT_EQ("", get(store, "$MSGFIELD[3]"));
  EXPECT_EQ(kUnset, get(store, "$MSGFIELD[5]"));
  EXPECT_EQ("kept", get(store, "$MSGFIELD"));

  // Each expression reaches the line by another path: a plain read, the parser, EVAL working on a
  // copy of the store, and a length.
  struct Case {
    const char* expression;
    const char* value;
  } cases[] = {
      {"$MSGFIELD[4]", "smoke"},                                  // a plain read
      {"$MSGFIELD[5]", ""},                                       // removed: the empty text
      {"CONCAT($MSGFIELD[1], '/', $INPORT, '/', $MSGFIELD)", "FIRE 04/COM1/kept"},  // the parser
      {"EVAL('CONCAT($$MSGFIELD[4], $$MSGFIELD[5])')", "smoke"},  // a copy of the store
      {"LEN($MESSAGE)", "29"},
  };
  // Every expression must succeed; inside expressions the removed fifth element reads as the empty
  // text, not kUnset, and LEN counts the line with its quotes kept: 7 + 1 + 14 + 2 + 5 = 29.
  for (const Case& c : cases) {
    std::string result = kUnset;
    EXPECT_TRUE(store.Evaluate(c.expression, result)) << c.expression;
    EXPECT_EQ(c.value, result) << c.expression;
  }
  // The removed fifth element expands to nothing, so the text ends right after the port.
  std::string text = "{{$MSGFIELD[1]}} in {{$MSGFIELD[2]}} from {{$INPORT}}{{$MSGFIELD[5]}}";
  store.ExpandTemplate(text, false, 1);
  EXPECT_EQ("FIRE 04 in Hall 3; east from COM1", text);

  // CopyTo must hand over the line as if it had been written; the copy is checked, then the store
  // itself.
  CDataValueStorage copy;
  store.CopyTo(copy);
  Model model;
  // The model starts from the two variables written before the line, then publishes the same line.
  model.variables = {{"$MSGFIELD", "kept"}, {"$MSGFIELD[5]", "old"}};
  model.publish("FIRE 04;\"Hall 3; east\";;smoke", "COM1");
  expectSame(copy, model, "copy");
  expectSame(store, model, "store");
}

// The first line is read, so its five fields exist; the second is never read, and the third, with
// two fields, must leave no trace of either: elements 3 to 6 must be unset.
TEST(PublishedLine, ALaterLineReplacesOneNotYetRead) {
  CDataValueStorage store;
  store.PublishLine("a;b;c;d;e", "COM1");
  EXPECT_EQ("e", get(store, "$MSGFIELD[5]"));
  store.PublishLine("1;2;3;4;5;6", "COM2");  // never read
  store.PublishLine("x;y", "COM3");
  Model model;
  model.publish("x;y", "COM3");
  expectSame(store, model, "held");
  store.SetVariable("$MSGFIELD[2]", "z");  // written now: still the last line's
  model.variables["$MSGFIELD[2]"] = "z";
  expectSame(store, model, "written");
}

// Each case starts from a fresh store holding a stale fourth element, publishes a line of three
// fields that removes it, then makes one change, which must act on the state the line made.
TEST(PublishedLine, ChangesAfterALineComeAfterIt) {
  struct Case {
    const char* what;
    // change works on the store; expected applies the same step to the model.
    void (*change)(CDataValueStorage&);
    void (*expected)(Model&);
  } cases[] = {
      {"set $MESSAGE", [](CDataValueStorage& s) { s.SetVariable("$MESSAGE", "mine"); },
       [](Model& m) { m.variables["$MESSAGE"] = "mine"; }},
      {"set through SetValue", [](CDataValueStorage& s) { s.SetValue("$INPORT", "mine"); },
       [](Model& m) { m.variables["$INPORT"] = "mine"; }},
      {"set an element past the fields", [](CDataValueStorage& s) { s.SetVariable("$MSGFIELD[6]", "six"); },
       [](Model& m) { m.variables["$MSGFIELD[6]"] = "six"; }},
      {"remove $INPORT", [](CDataValueStorage& s) { s.RemoveVariable("$INPORT"); },
       [](Model& m) { m.variables.erase("$INPORT"); }},
      {"remove an element", [](CDataValueStorage& s) { s.RemoveVariable("$MSGFIELD[1]"); },
       [](Model& m) { m.variables.erase("$MSGFIELD[1]"); }},
      {"remove the array", [](CDataValueStorage& s) { s.RemoveArray("$MSGFIELD"); },
       [](Model& m) { m.removeArray("$MSGFIELD"); }},
      {"replace the array", [](CDataValueStorage& s) { s.replaceArray("$MSGFIELD", std::vector<std::string>{"p"}); },
       [](Model& m) { m.replaceArray("$MSGFIELD", {"p"}); }},
      {"assign in an expression", [](CDataValueStorage& s) { std::string r; s.Evaluate("x := $MSGFIELD[2]", r); },
       [](Model& m) { m.variables["x"] = "b"; }},
      {"set another variable", [](CDataValueStorage& s) { s.SetVariable("x", "1"); },
       [](Model& m) { m.variables["x"] = "1"; }},
  };
  for (const Case& c : cases) {
    CDataValueStorage store;
    Model model;
    // Written before the line, so the line must remove it.
    store.SetVariable("$MSGFIELD[4]", "stale");
    model.variables["$MSGFIELD[4]"] = "stale";
    store.PublishLine("a;b;c", "COM1");
    model.publish("a;b;c", "COM1");
    c.change(store);
    c.expected(model);
    expectSame(store, model, c.what);
  }
}

// Element 3 is in the store before the line; once a line without a third field removes it,
// GetValue falls back to the environment variable of the same name, also after a line with no ';'
// that yields no fields; unsetting it leaves the name unset.
TEST(PublishedLine, AnElementTheLineRemovedStillFallsBackToTheEnvironment) {
  CDataValueStorage store;
  store.SetVariable("$MSGFIELD[3]", "old");
  ::setenv("$MSGFIELD[3]", "from the environment", 1);
  store.PublishLine("a;b", "COM1");
  EXPECT_EQ("from the environment", get(store, "$MSGFIELD[3]"));
  store.PublishLine("plain", "COM1");
  EXPECT_EQ("from the environment", get(store, "$MSGFIELD[3]"));
  ::unsetenv("$MSGFIELD[3]");
  EXPECT_EQ(kUnset, get(store, "$MSGFIELD[3]"));
}

// Lines, changes, copies and reads in a random order, always against the model.
TEST(PublishedLine, AgreesWithWritingAtOnceWhateverComesBetween) {
  // The empty line, one without ';', a quoted ';' inside a field, an empty field and a lone ';';
  // the model splits each the same way the store must.
  const std::vector<std::string> lines = {"", "plain", "a;b", "a;\"b;c\";;d", "1;2;3;4;5;6", ";", "x;y;z"};
  // Arrays to remove or replace: the fields' own, a name that is itself an element, a prefix and
  // an extension of it, a plain name and the line's scalar $MESSAGE.
  const std::vector<std::string> arrays = {"$MSGFIELD", "$MSGFIELD[1]", "$MSG", "x", "$MSGFIELDS", "$MESSAGE"};
  // A fixed seed makes the sequence, and so a failing step, repeat on every run.
  std::mt19937 random(20261212);
  const auto pick = [&random](size_t n) { return static_cast<size_t>(random() % n); };
  CDataValueStorage store;
  Model model;
  for (int step = 0; step < 4000; ++step) {
    const std::string context = "step " + std::to_string(step);
    // Eight choices, two of which publish, so about a quarter of the steps bring a line; the rest
    // set, remove, change an array, read one name, copy, or compare everything.
    switch (pick(8)) {
      case 0:
      case 1: {
        const std::string& line = lines[pick(lines.size())];
        const std::string port = "COM" + std::to_string(pick(3));
        store.PublishLine(line, port);
        model.publish(line, port);
        break;
      }
      case 2: {
        const std::string& name = kProbes[pick(kProbes.size())];
        // The step's context as the value makes each write distinct and tells which step wrote it.
        store.SetVariable(name, context);
        model.variables[name] = context;
        break;
      }
      case 3: {
        const std::string& name = kProbes[pick(kProbes.size())];
        store.RemoveVariable(name);
        model.variables.erase(name);
        break;
      }
      case 4: {
        const std::string& array = arrays[pick(arrays.size())];
        if (pick(2) == 0) {
          store.RemoveArray(array);
          model.removeArray(array);
        } else {
          // Zero to three elements; with zero, replaceArray only removes.
          const std::vector<std::string> elements(pick(4), context);
          store.replaceArray(array, elements);
          model.replaceArray(array, elements);
        }
        break;
      }
      case 5: {
        const std::string& name = kProbes[pick(kProbes.size())];
        EXPECT_EQ(model.get(name), get(store, name)) << name << " " << context;
        break;
      }
      case 6: {
        CDataValueStorage copy;
        store.CopyTo(copy);
        expectSame(copy, model, context + " copy");
        break;
      }
      default:
        expectSame(store, model, context);
        break;
    }
    // Stops at the first failing step, since every later step would compare against a state
    // already apart.
    if (::testing::Test::HasFailure()) return;
  }
}

// sizeof counts the six listed characters plus the explicit '\0', so lines may hold NUL bytes, and
// ';' is listed twice to make fields frequent; lines are 0 to 11 characters long.
TEST(PublishedLine, SplitsFieldsAsTheListSplitterDoes) {
  const char alphabet[] = {'a', 'b', ';', ';', '"', ' ', '\0'};
  std::mt19937 random(4711);
  CDataValueStorage store;
  for (int i = 0; i < 3000; ++i) {
    std::string line(random() % 12, ' ');
    for (char& c : line) c = alphabet[random() % sizeof alphabet];
    store.PublishLine(line, "P");
    if (i % 5 == 0) store.SetVariable("$MSGFIELD[9]", "");  // now and then written into the store
    Model model;
    model.publish(line, "P");
    if (i % 5 == 0) model.variables["$MSGFIELD[9]"] = "";
    // Elements 1 to 9, the ninth also written directly every fifth step.
    for (int k = 1; k <= 9; ++k) {
      const std::string name = "$MSGFIELD[" + std::to_string(k) + "]";
      // ASSERT ends the test at the first mismatch, naming the line that caused it.
      ASSERT_EQ(model.get(name), get(store, name)) << name << " of '" << line << "'";
    }
    ASSERT_EQ(model.get("$MESSAGE"), get(store, "$MESSAGE"));
  }
}

// The writer publishes "n;n;n" with port "Pn" for n from 0 to 49; each copy the reader takes must
// show one such line whole, $MESSAGE three times its first field and the port matching, never
// parts of two lines.
TEST(PublishedLine, ReadersOnOtherThreadsSeeWholeLines) {
  CDataValueStorage store;
  // Published before the reader starts, so its first copy already holds a whole line.
  store.PublishLine("0;0;0", "P0");
  std::thread reader([&store] {
    for (int i = 0; i < 3000; ++i) {
      CDataValueStorage copy;
      store.CopyTo(copy);  // one snapshot: the line and its fields belong together
      const std::string line = get(copy, "$MESSAGE");
      const std::string n = get(copy, "$MSGFIELD[1]");
      EXPECT_EQ(n + ";" + n + ";" + n, line);
      EXPECT_EQ("P" + n, get(copy, "$INPORT"));
      // Writes from the reader's thread interleave with the writer's lines.
      if (i % 3 == 0) store.SetVariable("x", std::to_string(i));
    }
  });
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(i % 50);
    store.PublishLine(n + ";" + n + ";" + n, "P" + n);
    // Reads on the writer's thread interleave with the reader's copies.
    if (i % 7 == 0) get(store, "$MSGFIELD[2]");
  }
  // The reader holds store by reference, so it must end before store goes out of scope.
  reader.join();
}

}  // namespace
