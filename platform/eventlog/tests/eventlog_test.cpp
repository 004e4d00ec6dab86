/*
 * Checks that a live EventLogCapture turns entries into escaped, tab-separated lines and stops
 * capturing once destroyed.
 */
#include "platform/eventlog.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/testing/temp_dir.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(EventLogCapture, WritesOneLinePerEntryWithLineEndsEscaped) {
  const platform::TempDir folder("eventlog");
  const std::string path = folder.file("events.log");
  {
    platform::EventLogCapture capture(path);
    platform::reportEvent("Kestrova", platform::EventType::Error, 0, 100, "first\r\nsecond.\r\n");
    platform::reportEvent("Kivo", platform::EventType::Information, 3, 0, "");
  }
  // Made after the capture ended, so it goes to syslog and the file holds two lines.
  platform::reportEvent("Kestrova", platform::EventType::Error, 0, 1, "to syslog, not the file");
  // An empty message leaves a trailing tab; types appear as their enum values 1 and 4.
  EXPECT_EQ(readFile(path), "Kestrova\t1\t0\t100\tfirst\\r\\nsecond.\\r\\n\nKivo\t4\t3\t0\t\n");
}

}  // namespace
