/* An I/O-service driver written in C against io_service.h: one input that mirrors output 0. */
#include <string.h>

#include "iolib/io_service.h"

/* A driver with one input and one output: setting output 0 stores its state as 0 or 1, and output
   0 and input 0 both read it back, so a program reads what it wrote. */
static int output0;

int IoServiceGetName(char* buf, int len) {
  if (buf == NULL || len <= 0) return 0;
  /* Copies at most len-1 characters and always terminates the last byte, so a short buffer gets a
     cut name. */
  strncpy(buf, "C driver", (size_t)len - 1);
  buf[len - 1] = '\0';
  return (int)strlen(buf);
}
int IoServiceGetNumberInputs(void) { return 1; }
int IoServiceGetNumberOutputs(void) { return 1; }
int IoServiceGetInfo(void) { return 0; }
int IoServiceConfig(HWND__* parent) { return parent == NULL ? 0 : IoServiceInfoHasConfigDialog; }
int IoServiceOpen(void) { return 0; }
int IoServiceClose(void) { return 0; }
int IoServiceState(void) { return IoServiceReady; }
int IoServiceSetOutput(int local, int state) {
  if (local == 0) output0 = state != 0;
  return 0;
}
int IoServiceGetOutput(int local) { return local == 0 ? output0 : 0; }
int IoServiceGetInput(int local) { return local == 0 ? output0 : 0; }
