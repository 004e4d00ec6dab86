/* A program written in C against the public headers of libvesk3260.so: it must compile with
   gcc -std=c11 -Wall -Werror, link against the shared library alone, and find the exports it
   calls. Exit status 0 when every answer is the documented one. */
#include <stdio.h>
#include <string.h>

#include "commlib/vesk3260.h"

static int failures = 0;

static void expect(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "failed: %s\n", what);
    ++failures;
  }
}

int main(void) {
  char banner[64];
  expect(VeskGetDllInfo(banner, (int32_t)sizeof banner) > 0 && strncmp(banner, "Vesk/WNT", 8) == 0,
         "VeskGetDllInfo gives the banner");

  SerialParams params;
  memset(&params, 0, sizeof params);
  params.size = (uint16_t)sizeof params;
  params.port = 0;
  params.baud = 9600;
  params.dataBits = 8;
  params.stopBits = 1;
  uint32_t error = 0;
  expect(sizeof(SerialParams) == 30, "the serial record is 30 bytes");
  expect(SerOpen(&params, &error) == 0 && (error & kSerFatalMask) == kSerBadPort, "SerOpen refuses port 0");
  expect(SerState(0) == 0 && SerGetVersion() == 1300, "Ser family answers");

  expect(ModemResult(0) == kModemOffline, "ModemResult of port 0 is offline");
  expect(ParOpen(0, &error) == 0 && error == kParBadPort, "ParOpen refuses port 0");

  uint8_t block[4] = {0};
  BufferRecord buffer = {0, 0, (uint32_t)sizeof block, 0, NULL};
  expect(BufferNew(&buffer) == 1 && BufferPut(&buffer, 0x41) == 1 && BufferGetData(&buffer, 0) == 0x41,
         "a buffer stores a byte");
  BufferFree(&buffer);

  Crc16Record crc = {0, 0xFFFF, 0};
  Crc16SetPolynom(&crc, 0x8408);
  Crc16Reset(&crc);
  const char* check = "123456789";
  for (const char* p = check; *p; ++p) Crc16Build(&crc, (uint8_t)*p);
  const uint16_t x25 = (uint16_t)(Crc16Get(&crc) ^ 0xFFFFu);
  expect(x25 == 0x906E, "CRC-16/X.25 of 123456789");

  const uint32_t token = TimerStart(0);
  expect(TimerGetResolution() == 55 && TimerStartInterval(token, 5) == token + 5, "the timer family answers");

  if (failures == 0) printf("ok\n");
  return failures == 0 ? 0 : 1;
}
