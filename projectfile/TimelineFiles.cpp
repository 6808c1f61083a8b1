// The timeline's Load and Save slots: the one place where the model meets
// its file format.
#include "plugin/BaseException.h"
#include "plugin/Guard.h"
#include "projectfile/ProjectReader.h"
#include "projectfile/ProjectWriter.h"
#include "timeline/SimpleEditTimeLine.h"

namespace AVBased {

// Both answer true whatever happens; a failure is told only through the
// thread's error object.
bool CSimpleEditTimeLine::Load(const char* path) {
  GuardedVoid(__LINE__, kUnitImporter, [&] {
    if (path == nullptr) SEIX_RAISE(kUnitImporter, kErrBadPointer, "Bad pointer");
    ReadProject(path, *this);
  });
  return true;
}

bool CSimpleEditTimeLine::Save(const char* path) {
  GuardedVoid(__LINE__, kUnitImporter, [&] {
    if (path == nullptr) SEIX_RAISE(kUnitImporter, kErrBadPointer, "Bad pointer");
    WriteProject(path, *this);
  });
  return true;
}

}  // namespace AVBased
