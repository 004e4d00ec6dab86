// Saving the configuration: every save of the document replaces the file once, however many
// keys it writes, so that other programs (and the next reload) see the old configuration or the
// new one, never half of it; a read-only configuration is left alone.
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "foundation/profile.h"
#include "kestrova_doc_fixture.h"
#include "platform/unique_fd.h"

namespace {

using core_test::DocumentTest;
using ConfigSave = DocumentTest;

// How often the file named `name` in `folder` was replaced (renamed onto) while `save` ran.
int replacesDuring(const std::filesystem::path& folder, const std::string& name, const std::function<void()>& save) {
  platform::UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  EXPECT_TRUE(watch.valid());
  // The temporary names each replace moves from keep its arrival apart from the next one's:
  // equal events in a row would be merged into one.
  EXPECT_GE(::inotify_add_watch(watch.get(), folder.c_str(), IN_MOVED_FROM | IN_MOVED_TO), 0);
  save();
  int replaces = 0;
  alignas(inotify_event) char buffer[256 * (sizeof(inotify_event) + NAME_MAX + 1)];
  for (ssize_t n; (n = ::read(watch.get(), buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if ((event->mask & IN_MOVED_TO) != 0 && event->len > 0 && name == event->name) ++replaces;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return replaces;
}

TEST_F(ConfigSave, EverySaveReplacesTheFileOnce) {
  writeConfig("[Settings]\nAutoActivate=0\n[Message1]\nName=Old\n");
  auto document = readDocument();
  core::CMessageArray messages(40);
  for (size_t m = 0; m < messages.size(); ++m) {
    messages[m].Name = "Alarm " + std::to_string(m + 1);
    messages[m].LeftTrigger = "ALARM " + std::to_string(m + 1);
    messages[m].Receiver = "0171";
    messages[m].Text = "text";
    messages[m].PackMessages = 1;
  }
  document->messageArray() = messages;
  document->settings().AutoActivate = 1;
  document->settings().LineTimeout = 1234;
  const struct {
    const char* what;
    std::function<bool()> save;
  } saves[] = {
      {"messages", [&] { return document->WriteMessages(); }},
      {"settings", [&] { return document->WriteSettings(); }},
      {"mail settings", [&] { return document->WriteMailSettings(); }},
      {"sources", [&] { return document->WriteSources(); }},
      {"outputs", [&] { return document->WriteOutputs(); }},
  };
  for (const auto& s : saves) {
    bool saved = false;
    const int replaces = replacesDuring(folder_, "Kestrova.cfg", [&] { saved = s.save(); });
    EXPECT_TRUE(saved) << s.what;
    EXPECT_LE(replaces, 1) << s.what;
  }
  auto reread = readDocument();
  ASSERT_EQ(reread->messages().size(), 40u);
  EXPECT_EQ(reread->messages()[39].Name, "Alarm 40");
  EXPECT_EQ(reread->settings().LineTimeout, 1234);
  EXPECT_FALSE(document->ConfigChanged());
}

// Another program (Tellamire, an editor) replaces the file between the document's read and its
// save: the values the document did not change are written as the file now holds them, and the
// change is left for the next check to read.
TEST_F(ConfigSave, ValuesTheDocumentDidNotChangeKeepAnotherProgramsChange) {
  const std::string initial =
      "[Settings]\nMaxMessageLength=300\n[Message1]\nName=Fire\nLeftTrigger=FIRE\n[Message2]\nName=Gas\n"
      "LeftTrigger=GAS\n[InSource1]\nName=Printer\nSource=1\nBaud=9600\n[OutDest1]\nName=Copy\nId=1\nDest=2\n";
  struct Case {
    const char* section;
    const char* elsewhere;  // the other program's line, put first in the section
    std::function<bool(core::CKestrovaDoc&)> change;  // the document's own change, saved
    const char* key;
    const char* kept;  // the other program's value
    const char* changedKey;
    const char* changedValue;  // the document's
  };
  const Case cases[] = {
      {"Message1", "Active=0\n",
       [](core::CKestrovaDoc& d) {
         d.messageArray()[1].Text = "gas";
         return d.WriteMessages();
       },
       "Active", "0", "Text", "<none>"},
      {"Message2", "Receiver=Night\n",
       [](core::CKestrovaDoc& d) {
         d.messageArray()[1].Text = "gas";
         return d.WriteMessages();
       },
       "Receiver", "Night", "Text", "gas"},
      {"Settings", "MaxMessageLength=400\n",
       [](core::CKestrovaDoc& d) {
         d.settings().LineTimeout = 500;
         return d.WriteSettings();
       },
       "MaxMessageLength", "400", "LineTimeout", "500"},
      {"InSource1", "Baud=19200\n",
       [](core::CKestrovaDoc& d) {
         d.sources()[0]->Port = 2;
         return d.WriteSources();
       },
       "Baud", "19200", "Port", "2"},
      {"OutDest1", "File=/srv/copy.txt\n",
       [](core::CKestrovaDoc& d) {
         d.outputs()[0]->FileMode = 0;
         return d.WriteOutputs();
       },
       "File", "/srv/copy.txt", "FileMode", "0"},
  };
  for (const Case& c : cases) {
    writeConfig(initial);
    auto document = readDocument();
    std::string text = initial;
    const std::string header = "[" + std::string(c.section) + "]\n";
    text.insert(text.find(header) + header.size(), c.elsewhere);
    std::ofstream(configFile() + ".new", std::ios::binary) << text;
    std::filesystem::rename(configFile() + ".new", configFile());
    ASSERT_TRUE(c.change(*document)) << c.section;
    const CProfile file(configFile().c_str());
    EXPECT_EQ(c.kept, file.GetString(c.section, c.key, "<none>")) << c.section << "\n" << readConfig();
    EXPECT_EQ(c.changedValue, file.GetString(c.section, c.changedKey, "<none>")) << c.section;
    EXPECT_TRUE(document->ConfigChanged()) << c.section << ": the change is left for the check";
  }
}

// A section that another program removed meanwhile is written whole: a part of it alone would
// read as another message, or end the list.
TEST_F(ConfigSave, ASectionRemovedElsewhereIsWrittenWhole) {
  writeConfig("[Message1]\nName=Fire\nLeftTrigger=FIRE\nReceiver=0171\n");
  auto document = readDocument();
  writeConfig("[Settings]\nLanguage=1\n");
  document->messageArray()[0].Text = "fire";
  ASSERT_TRUE(document->WriteMessages());
  auto reread = readDocument();
  ASSERT_EQ(1u, reread->messages().size()) << readConfig();
  EXPECT_EQ("Fire", reread->messages()[0].Name);
  EXPECT_EQ("FIRE", reread->messages()[0].LeftTrigger);
  EXPECT_EQ("fire", reread->messages()[0].Text);
}

TEST_F(ConfigSave, ReadOnlyConfigurationIsNotSaved) {
  writeConfig("[Message1]\nName=Kept\n");
  auto document = readDocument();
  std::filesystem::permissions(configFile(), std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  document->messageArray()[0].Name = "Changed";
  EXPECT_FALSE(document->WriteMessages());
  EXPECT_EQ(readConfig(), "[Message1]\nName=Kept\n");
}

}  // namespace
