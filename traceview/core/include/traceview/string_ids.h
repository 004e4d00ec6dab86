// The ids of Kivo's string-table texts (traceview/app/kivo_texts.cpp), one place for all of them.
// The texts are printf formats filled in by platform::tableText; the comment says what each is.
#pragma once

#include <cstdint>

namespace kivo {

inline constexpr uint32_t kStringLogFilter = 3;     // the log file dialog's filter
inline constexpr uint32_t kStringTraceName = 4;     // "Trace %d"
inline constexpr uint32_t kStringCloseLogging = 5;  // closing while logging
// The services server is not there (never registered, or its registered module is gone); %s is
// the program that registers it. The same number as Kestrova's text of the same meaning.
inline constexpr uint32_t kStringServicesNotRegistered = 4123;
inline constexpr uint32_t kStringReady = 57345;

}  // namespace kivo
