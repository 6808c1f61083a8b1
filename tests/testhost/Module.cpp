/*
 * Loads the module on first use and gives tests short ways to its entry point, its timeline
 * interface and the thread's error object. A failed load prints the reason and aborts, so callers
 * need no null check on the function.
 */
#include "tests/testhost/Module.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace testhost {

CreateImporterFn ModuleCreateImporter() {
  // The static's initializer runs once, and the handle is not closed, so the pointer stays valid.
  static CreateImporterFn create = [] {
    void* handle = dlopen(SEIX_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      std::fprintf(stderr, "cannot load the module: %s\n", dlerror());
      std::abort();
    }
    auto fn = reinterpret_cast<CreateImporterFn>(dlsym(handle, "CreateImporter"));
    if (fn == nullptr) {
      std::fprintf(stderr, "the module has no CreateImporter\n");
      std::abort();
    }
    return fn;
  }();
  return create;
}

AVBased::ISimpleEditTimeLine* TimelineOf(AVBased::IAVImporter* importer) {
  return static_cast<AVBased::ISimpleEditTimeLine*>(importer->GetInterface("ISimpleEditTimeLine"));
}

ThreadError LastError() {
  AVBased::IVorelException* e = GetVorelException();
  ThreadError out{};
  out.code = e->GetCode();
  out.message = e->GetMessage();
  out.file = e->GetSource(&out.line);
  return out;
}

void SetError(int32_t code, const char* message) { GetVorelException()->Set(code, message, 1, "test"); }

void ClearError() { GetVorelException()->Clear(); }

}  // namespace testhost
