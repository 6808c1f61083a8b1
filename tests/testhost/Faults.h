// Fault injection through the test host: every place where the host, its
// components, its frames or the base library can fail asks the plan whether
// this call fails. A clean run in counting mode numbers those places; a
// rerun then fails exactly the k-th one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testhost {

// Code and message a failing host call leaves in the thread's error object
// when the plan asks for the host's own error.
constexpr int32_t kHostFaultCode = 20000001;
constexpr char kHostFaultFile[] = "scripted host";

class FaultPlan {
 public:
  // The one plan of the process (a test hands the base library stand-in
  // a hook that asks it too).
  static FaultPlan& Get();

  // Counts and records every fault place, fails none.
  void Count();
  // Fails the k-th fault place from now on (1 = the next), once. With
  // `leave_error` the failing call leaves the host's own error
  // (kHostFaultCode, "injected <site>") in the thread's error object.
  void FailAt(uint64_t k, bool leave_error);
  void Off();

  // Asked at a fault place named `site` (e.g. "Read", "Convert"); `detail`
  // says which object (a media path, a component name). True: fail now.
  // `leaves_error` false: the failure is an answer, not an error (a missing
  // stream, a refused kind), so no error is left even when asked for.
  bool Fail(const char* site, const std::string& detail = std::string(), bool leaves_error = true);

  struct Place {
    std::string site;
    std::string detail;
    std::string phase;
  };
  // Every place met since Count or FailAt, in order.
  const std::vector<Place>& places() const { return places_; }
  // The place that was failed; empty site when none was reached.
  const Place& failed() const { return failed_; }
  // Named stretch of a run (e.g. "load", "create", "read"), kept with each place.
  void SetPhase(std::string phase) { phase_ = std::move(phase); }

 private:
  bool active_ = false;
  uint64_t target_ = 0;  // 0 = count only
  bool leave_error_ = false;
  std::vector<Place> places_;
  Place failed_;
  std::string phase_;
};

// Marks the calling thread as running test-host code while it lives, so that
// allocation failures meant for the module spare the host.
class HostScope {
 public:
  HostScope() noexcept;
  ~HostScope();
  HostScope(const HostScope&) = delete;
  HostScope& operator=(const HostScope&) = delete;
  static bool Inside() noexcept;
  // For code that cannot hold a scope object (a library of its own reaches
  // the marker through function pointers).
  static void Enter() noexcept;
  static void Leave() noexcept;
};

// Inside a HostScope: runs the module's code again as the module's while it
// lives (test code that holds a scope calling into the module).
class ModuleScope {
 public:
  ModuleScope() noexcept;
  ~ModuleScope();
  ModuleScope(const ModuleScope&) = delete;
  ModuleScope& operator=(const ModuleScope&) = delete;

 private:
  int32_t saved_;
};

}  // namespace testhost
