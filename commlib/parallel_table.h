// The parallel family's part of attach and detach. Internal to Vesk3260.
#pragma once

namespace vesk {

// Library attach: every port closed with no base address, then the port driver opened.
void initParallelTable();
// Last detach: every open port closed, the port driver released.
void closeParallelTable();

}  // namespace vesk
