/* Pendra32 loads the C driver and numbers its points. */
#include <stdio.h>

#include "iolib/pendra32.h"

int main(void) {
  char name[32] = "";
  if (PendraOpen() != PendraOk) return 1;
  PendraServiceGetName(0, name, (int)sizeof name);
  PendraSetOutput(0, 1);
  if (PendraGetInput(0) != 1) return 2;
  printf("%s\n", name);
  PendraClose();
  return 0;
}
