/*
 * Keeps an error as code, text, line and file name, and throws it by value. The constructors and
 * Assign fill the fields through Set, which turns null texts into empty strings. RaiseHostFailure
 * looks at the calling thread's error object first and falls back to Raise when that holds code 0.
 */
#include "plugin/BaseException.h"

namespace AVBased {

CBaseException::CBaseException(const char* message, int32_t code, int32_t line, const char* file) {
  Set(code, message, line, file);
}

CBaseException::CBaseException(IVorelException& other) {
  int32_t line = 0;
  const char* file = other.GetSource(&line);
  Set(other.GetCode(), other.GetMessage(), line, file);
}

int32_t CBaseException::GetCode() { return code_; }

// The pointer leads into message_, so it holds only until the next Set, Clear or Assign, or the
// object's end.
const char* CBaseException::GetMessage() { return message_.c_str(); }

const char* CBaseException::GetSource(int32_t* line) {
  *line = line_;
  return file_.c_str();
}

void CBaseException::Set(int32_t code, const char* message, int32_t line, const char* file) {
  code_ = code;
  message_ = message ? message : "";
  line_ = line;
  file_ = file ? file : "";
}

// Code 0 is what RaiseHostFailure takes as no error.
void CBaseException::Clear() {
  code_ = 0;
  message_.clear();
}

void CBaseException::Assign(IVorelException* other) {
  if (other == this) return;
  int32_t line = 0;
  // Copied first: `other` may hand out a pointer into storage that Set replaces.
  const std::string file = other->GetSource(&line);
  const std::string message = other->GetMessage();
  Set(other->GetCode(), message.c_str(), line, file.c_str());
}

void Raise(int32_t code, const char* message, int32_t line, const char* file) {
  throw CBaseException(message, code, line, file);
}

void RaiseThreadError() { throw CBaseException(*GetVorelException()); }

void RaiseHostFailure(int32_t code, const char* message, int32_t line, const char* file) {
  if (GetVorelException()->GetCode() != 0) RaiseThreadError();
  Raise(code, message, line, file);
}

}  // namespace AVBased
