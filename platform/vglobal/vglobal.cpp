// The framework's global services: one error object per thread.
#include <string>

#include "plugin/AVBased.h"

namespace {

class ThreadError final : public AVBased::IVorelException {
 public:
  int32_t GetCode() override { return code_; }
  const char* GetMessage() override { return message_.c_str(); }
  const char* GetSource(int32_t* line) override {
    *line = line_;
    return file_.c_str();
  }
  void Set(int32_t code, const char* message, int32_t line, const char* file) override {
    code_ = code;
    message_ = message ? message : "";
    line_ = line;
    file_ = file ? file : "";
  }
  void Clear() override {
    code_ = 0;
    message_.clear();
  }
  void Assign(IVorelException* other) override {
    if (other == this) return;
    int32_t line = 0;
    const std::string file = other->GetSource(&line);
    const std::string message = other->GetMessage();
    Set(other->GetCode(), message.c_str(), line, file.c_str());
  }

 private:
  int32_t code_ = 0;
  std::string message_;
  int32_t line_ = 0;
  std::string file_;
};

}  // namespace

AVBASED_API AVBased::IVorelException* GetVorelException() {
  thread_local ThreadError error;
  return &error;
}
