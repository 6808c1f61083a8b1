#include "plugin/Guard.h"

#include <cerrno>
#include <exception>

#include "plugin/BaseException.h"

namespace AVBased {

void StoreCurrentException(int32_t line, const char* file) noexcept {
  // errno stays as the failed body left it: the system's reason for a
  // failed save is read there by hosts that want it.
  const int reason = errno;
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
  errno = reason;
}

}  // namespace AVBased
