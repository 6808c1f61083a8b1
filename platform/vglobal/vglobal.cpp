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
  // Never throws: guards store into this object from inside their handlers.
  // Texts that cannot be stored for want of memory are left empty.
  void Set(int32_t code, const char* message, int32_t line, const char* file) override {
    code_ = code;
    line_ = line;
    StoreText(message_, message);
    StoreText(file_, file);
  }
  void Clear() override {
    code_ = 0;
    message_.clear();
  }
  void Assign(IVorelException* other) override {
    if (other == this) return;
    int32_t line = 0;
    // Copied first: `other` may hand out pointers into storage Set replaces.
    std::string file, message;
    try {
      file = other->GetSource(&line);
      message = other->GetMessage();
    } catch (...) {
    }
    Set(other->GetCode(), message.c_str(), line, file.c_str());
  }

 private:
  static void StoreText(std::string& to, const char* text) noexcept {
    try {
      to = text ? text : "";
    } catch (...) {
      to.clear();
    }
  }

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
