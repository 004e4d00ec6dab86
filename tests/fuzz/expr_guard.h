// The evaluator targets run expressions that may name any program or file: the two calls through
// which the language acts on the system are replaced at link time (expr_guard.cpp), so that a
// fuzz run starts no program and writes no settings file. Reading files (FILETEXT, INILOOKUP)
// stays real: it is bounded and changes nothing.
#pragma once

namespace fuzz {

// Stops the process unless both calls are replaced; every evaluator target calls it first.
void checkExprGuard();

}  // namespace fuzz
