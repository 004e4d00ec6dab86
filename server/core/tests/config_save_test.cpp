// Saving the configuration: every save of the document replaces the file once, however many
// keys it writes, so that other programs (and the next reload) see the old configuration or the
// new one, never half of it; a read-only configuration is left alone.
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <string>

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

TEST_F(ConfigSave, ReadOnlyConfigurationIsNotSaved) {
  writeConfig("[Message1]\nName=Kept\n");
  auto document = readDocument();
  std::filesystem::permissions(configFile(), std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  document->messageArray()[0].Name = "Changed";
  EXPECT_FALSE(document->WriteMessages());
  EXPECT_EQ(readConfig(), "[Message1]\nName=Kept\n");
}

}  // namespace
