#include "isdnctl/automat.h"

namespace quandel {

CAutomat::~CAutomat() {
  running_ = 0;
  terminated_ = 0;
}

int32_t CAutomat::Entered() {
  const int32_t was = entered_;
  entered_ = 0;
  return was;
}

int32_t CAutomat::Run() {
  Step();
  return terminated_;
}

int32_t CAutomat::Lookup(int32_t id) const {
  if (!table_) return 0;
  int32_t index = 0;
  while (table_[index].id != 0 && table_[index].id != id) ++index;
  return index;
}

int32_t CAutomat::Start(const char* name, const AutomatState* table) {
  Reset();
  table_ = table;
  name_ = name ? name : "";
  return SetState(table ? table[0].id : 0);
}

void CAutomat::Reset() {
  running_ = 1;
  current_ = 0;
  abort_ = 0;
  terminated_ = 0;
  endCode_ = 0;
  table_ = nullptr;
  name_.clear();
}

int32_t CAutomat::SetState(int32_t id) {
  if (!running_) return 0;
  if (terminated_) return terminated_;
  current_ = Lookup(id);
  previous_ = -1;
  entered_ = 1;
  return current_;
}

void CAutomat::Stop() {
  running_ = 0;
  terminated_ = 0;
}

void CAutomat::Terminate(int32_t endCode) {
  terminated_ = 1;
  endCode_ = endCode;
}

int32_t CAutomat::Step() {
  if (!IsActive()) return 0;
  previous_ = current_;
  const int32_t hooked = Hook();
  if (!table_) return hooked;
  // The hook may have ended the automaton or moved it; the handler of the state it stands in
  // now runs, as the state's own handler would have.
  if (const AutomatHandler handler = table_[current_].handler) (this->*handler)();
  return 1;
}

const char* CAutomat::StateName() const {
  if (!table_) return "";
  return table_[current_].name ? table_[current_].name : "";
}

}  // namespace quandel
