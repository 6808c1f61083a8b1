/*
 * Numbers the fault places a run passes and fails the chosen one, and keeps a per-thread depth
 * that tells host code from module code. Count and FailAt both restart the numbering with an empty
 * list.
 */
#include "tests/testhost/Faults.h"

#include "plugin/AVBased.h"

namespace testhost {

namespace {

thread_local int32_t host_depth = 0;

}  // namespace

FaultPlan& FaultPlan::Get() {
  static FaultPlan plan;
  return plan;
}

void FaultPlan::Count() { FailAt(0, false); }

void FaultPlan::FailAt(uint64_t k, bool leave_error) {
  HostScope scope;
  active_ = true;
  target_ = k;
  leave_error_ = leave_error;
  places_.clear();
  failed_ = Place{};
}

void FaultPlan::Off() { active_ = false; }

bool FaultPlan::Fail(const char* site, const std::string& detail, bool leaves_error) {
  if (!active_) return false;
  HostScope scope;
  places_.push_back(Place{site, detail, phase_});
  // The place is already stored, so the list size is its number: with target 3 the third call
  // fails and the fourth, at size 4, does not.
  if (target_ == 0 || places_.size() != target_) return false;
  failed_ = places_.back();
  if (leave_error_ && leaves_error) {
    const std::string message = std::string("injected ") + site;
    GetVorelException()->Set(kHostFaultCode, message.c_str(), static_cast<int32_t>(target_), kHostFaultFile);
  }
  return true;
}

HostScope::HostScope() noexcept { Enter(); }
HostScope::~HostScope() { Leave(); }
void HostScope::Enter() noexcept { ++host_depth; }
void HostScope::Leave() noexcept { --host_depth; }
bool HostScope::Inside() noexcept { return host_depth > 0; }

// Zeroing the depth instead of lowering it makes Inside false under nested scopes too.
ModuleScope::ModuleScope() noexcept : saved_(host_depth) { host_depth = 0; }
ModuleScope::~ModuleScope() { host_depth = saved_; }

}  // namespace testhost
