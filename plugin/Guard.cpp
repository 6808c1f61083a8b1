#include "plugin/Guard.h"

#include <exception>

#include "plugin/BaseException.h"

namespace AVBased {

void StoreCurrentException(int32_t line, const char* file) noexcept {
  IVorelException* thread_error = GetVorelException();
  try {
    throw;
  } catch (CBaseException& error) {
    thread_error->Assign(&error);
  } catch (const std::exception& error) {
    thread_error->Set(kErrStdException, error.what(), line, file);
  } catch (...) {
    thread_error->Set(kErrUnknown, "Unknown exception", line, file);
  }
}

}  // namespace AVBased
