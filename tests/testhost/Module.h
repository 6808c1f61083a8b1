// Loads the built module as a host does: dlopen, then CreateImporter by dlsym.
#pragma once

#include <string>

#include "plugin/AVBased.h"

namespace testhost {

// The module's CreateImporter; the module stays loaded for the process.
CreateImporterFn ModuleCreateImporter();

// The importer's timeline interface.
AVBased::ISimpleEditTimeLine* TimelineOf(AVBased::IAVImporter* importer);

// The calling thread's error object, read as a test wants it.
struct ThreadError {
  int32_t code;
  std::string message;
  int32_t line;
  std::string file;
};
ThreadError LastError();
void SetError(int32_t code, const char* message);
void ClearError();

}  // namespace testhost
