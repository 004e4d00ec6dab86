/*
 * Builds the library's one trace client over the foundation client, fixed to the default viewer
 * pipe with the library's options. traceClient creates it on first call and arranges its closing
 * at exit, and TracePrintf formats without a length limit before sending.
 */
#include "commlib/trace.h"
#include "foundation/never_destroyed.h"

#include <cstdarg>
#include <cstdlib>
#include <limits>

namespace vesk {
namespace {

TraceClientOptions libraryOptions() {
  TraceClientOptions options;
  options.wholeShortTexts = true;
  options.clearMaskWithoutPipe = false;
  options.formatLimit = std::numeric_limits<size_t>::max();
  return options;
}

void closeAtExit() { traceClient().close(); }

}  // namespace

CTraceClient::CTraceClient() : client_([] { return std::string(trace_wire::kDefaultPipeName); }, libraryOptions()) {}

CTraceClient& traceClient() {
  // Never destroyed, so that calls during the process's exit find a closed client.
  static NeverDestroyed<CTraceClient> client;
  // A function-local static initializes once, so closeAtExit is registered only on the first call,
  // after the client exists.
  static const bool registered = (std::atexit(closeAtExit), true);
  (void)registered;
  return client.get();
}

void TracePrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const auto text = formatTraceText(std::numeric_limits<size_t>::max(), format, args);
  va_end(args);
  if (text) traceClient().SendText(text->c_str());
}

}  // namespace vesk
