// The thread's error object as the module sees it in this executable: the
// framework's own, reached through a wrapper that marks every call as host
// code, so that allocation failures meant for the module spare the host's
// error object.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "plugin/AVBased.h"
#include "tests/testhost/Faults.h"

namespace {

using AVBased::IVorelException;
using testhost::HostScope;

class HostErrorObject final : public IVorelException {
 public:
  explicit HostErrorObject(IVorelException* framework) : framework_(framework) {}
  int32_t GetCode() override { return framework_->GetCode(); }
  const char* GetMessage() override { return framework_->GetMessage(); }
  const char* GetSource(int32_t* line) override { return framework_->GetSource(line); }
  void Set(int32_t code, const char* message, int32_t line, const char* file) override {
    HostScope scope;
    framework_->Set(code, message, line, file);
  }
  void Clear() override { framework_->Clear(); }
  void Assign(IVorelException* other) override {
    HostScope scope;
    if (other != this) framework_->Assign(other);
  }

 private:
  IVorelException* framework_;
};

IVorelException* FrameworkErrorObject() {
  using Lookup = IVorelException* (*)();
  static const Lookup framework = [] {
    auto found = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "GetVorelException"));
    if (found == nullptr) {
      std::fprintf(stderr, "the framework's GetVorelException is missing\n");
      std::abort();
    }
    return found;
  }();
  return framework();
}

}  // namespace

AVBASED_API IVorelException* GetVorelException() {
  HostScope scope;
  thread_local HostErrorObject error(FrameworkErrorObject());
  return &error;
}
