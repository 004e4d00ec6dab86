/* A C program as an outside user writes it against Pendra32: every export called once. */
#include <stdio.h>
#include <string.h>

#include "iolib/pendra32.h"

int main(void) {
  char name[80];
  /* Nothing is configured in the empty folder the test gives us. */
  if (PendraOpen() != PendraNothingConfigured || PendraState() != PendraStateInactive) return 1;
  if (PendraGetFirstService() != 0 || PendraGetNextService() != 0) return 2;
  if (PendraServiceGetName(PendraInvalidHandle, name, (int)sizeof name) != 0) return 3;
  if (PendraServiceGetNumberInputs(0) != 0 || PendraServiceGetNumberOutputs(0) != 0) return 4;
  if (PendraServiceGetInfo(0) != 0 || PendraServiceOpen(0) != PendraDriverNotLoaded) return 5;
  if (PendraServiceState(0) != IoServiceError) return 6;
  PendraServiceConfig(0, NULL);
  PendraServiceClose(0);
  if (PendraIsInputAvailable(0) != 0 || PendraIsOutputAvailable(0) != 0) return 7;
  if (PendraGetInput(0) != 0 || PendraGetOutput(0) != 0) return 8;
  PendraSetOutput(0, 1);
  PendraSetOutputImpulse(0, 1, 100);
  PendraSetInputDelayTime(70000);
  PendraSetInputMonoTime(20);
  if (PendraGetInputDelayTime() != 60000 || PendraGetInputMonoTime() != 20) return 9;
  if (PendraInstall("/nonexistent/x.ios", 0) != 1 || PendraServiceInstalled("x.ios") != 0) return 10;
  PendraUninstall("x.ios");
  ImpulseTimerProc(NULL, 0, 0, 0);
  (void)PendraConfig; /* a dialog needs a user interface: referenced, not shown */
  PendraClose();
  memset(name, 0, sizeof name);
  printf("C program ran against Pendra32 (timer period %u ms)\n", (unsigned)PENDRA_TIMER_PERIOD_MS);
  return 0;
}
