// The module's error object, raised by value and caught by reference, and
// the helpers that raise it.
#pragma once

#include <string>

#include "plugin/AVBased.h"
#include "plugin/ErrorCodes.h"

namespace AVBased {

class CBaseException : public IVorelException {
 public:
  CBaseException(const char* message, int32_t code, int32_t line, const char* file);
  // Takes code, message, line and file of any error object.
  explicit CBaseException(IVorelException& other);
  CBaseException(const CBaseException&) = default;
  CBaseException& operator=(const CBaseException&) = default;
  ~CBaseException() = default;

  int32_t GetCode() override;
  const char* GetMessage() override;
  const char* GetSource(int32_t* line) override;
  void Set(int32_t code, const char* message, int32_t line, const char* file) override;
  void Clear() override;
  void Assign(IVorelException* other) override;

 private:
  int32_t code_ = 0;
  std::string message_;
  int32_t line_ = 0;
  std::string file_;
};

// Raises an error of this module.
[[noreturn]] void Raise(int32_t code, const char* message, int32_t line, const char* file);

// Raises a copy of the calling thread's error object.
[[noreturn]] void RaiseThreadError();

// After a host call failed by its result: passes on the host's own reason
// when the thread's error object holds one, otherwise raises `code`/`message`.
[[noreturn]] void RaiseHostFailure(int32_t code, const char* message, int32_t line, const char* file);

}  // namespace AVBased

// Raises an error at the current line of `unit`.
#define SEIX_RAISE(unit, code, message) ::AVBased::Raise((code), (message), __LINE__, (unit))
#define SEIX_RAISE_HOST_FAILURE(unit, code, message) \
  ::AVBased::RaiseHostFailure((code), (message), __LINE__, (unit))
