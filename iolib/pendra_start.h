// Library start and end as the loader runs them: start clears every table, reads MIRK.CFG
// (taking the folder afresh, so $PENDRA32_DIR set since counts) and arms the timer; end closes
// every driver and disarms the timer. Not exported: the tests, which link the library's sources,
// call them to start over with another folder.
#pragma once

#include "dialog_host.h"

namespace pendra {

void libraryStart();
void libraryEnd();

// PendraConfig with run in place of the dialog library's entry point.
void configWith(RunServicesDialogFn run, HWND__* parent);

}  // namespace pendra
