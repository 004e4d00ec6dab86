// The table-driven state machine from which every protocol and call-control automaton of the
// ISDN control is made. A state is an integer id with a handler; the handler looks at the
// current situation and may change the state, whose handler then runs at the next step.
#pragma once

#include <cstdint>
#include <string>

namespace quandel {

class CAutomat;

// A handler: an operation of the automaton object without arguments. Derived automata give
// their own member functions through automatHandler().
using AutomatHandler = void (CAutomat::*)();

// One row of a state table. A table ends with a row whose id is 0 (named "End", no handler).
struct AutomatState {
  int32_t id;
  AutomatHandler handler;
  const char* name;
};

template <class Derived>
constexpr AutomatHandler automatHandler(void (Derived::*handler)()) {
  return static_cast<AutomatHandler>(handler);
}

// Owned and stepped by one thread (the control's window thread); nothing here locks.
class CAutomat {
 public:
  CAutomat() = default;
  virtual ~CAutomat();
  CAutomat(const CAutomat&) = delete;
  CAutomat& operator=(const CAutomat&) = delete;

  // The run-time class name, as the object can be created by (see CreateAutomatObject).
  virtual const char* GetRuntimeClassName() const { return "CAutomat"; }

  // Returns whether a state change happened since the last call, and forgets it: a handler
  // learns so that it runs for the first time in its state.
  virtual int32_t Entered();
  virtual int32_t IsRunning() const { return running_; }
  virtual int32_t IsAborted() const { return abort_; }
  // Steps once; returns whether the automaton has terminated.
  virtual int32_t Run();
  // Running and not terminated.
  virtual bool IsActive() const { return running_ && !terminated_; }
  virtual int32_t EndCode() const { return endCode_; }
  // The index of the first row with that id in the known part of the table, or the index of
  // the end marker when none has it.
  virtual int32_t Lookup(int32_t id) const;
  virtual int32_t CurrentIndex() const { return current_; }
  virtual bool IsInState(int32_t id) const { return Lookup(id) == current_; }
  // Reset, then keeps the table (from the given row on) and the name, and enters the table's
  // first state. Returns what SetState returns.
  virtual int32_t Start(const char* name, const AutomatState* table);
  virtual void Reset();
  // Enters the state with that id (the end marker when the table lacks it, where the automaton
  // stays for ever). Returns the new index; 0 without a change when not running, and the
  // terminated flag (1) without a change when terminated.
  virtual int32_t SetState(int32_t id);
  virtual void Abort() { abort_ = 1; }
  virtual void Stop();
  // Called at every step before the handler; a derived automaton polls its input here.
  virtual int32_t Hook() { return 0; }
  // Ends the automaton with an end code: no more steps or state changes until Start.
  virtual void Terminate(int32_t endCode);
  // Runs the current state's handler once; returns 1 after a handler ran, Hook's result
  // without a table, and 0 when not active.
  virtual int32_t Step();

  // The name given to Start, and the name of the current state ("End" at the end marker).
  const std::string& Name() const { return name_; }
  const char* StateName() const;
  int32_t PreviousIndex() const { return previous_; }

 private:
  int32_t running_ = 0;
  int32_t current_ = 0;
  int32_t previous_ = 0;
  int32_t abort_ = 0;
  int32_t terminated_ = 0;
  int32_t endCode_ = 0;
  int32_t entered_ = 0;
  const AutomatState* table_ = nullptr;
  std::string name_;
};

}  // namespace quandel
