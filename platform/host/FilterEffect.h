// A video effect (component kind 2) over one libavfilter filter chosen by
// name from an allow-list of filters that only transform the picture: none
// opens files, devices or the network, loads code, or changes the number or
// timing of frames. The result always has the input's size and pixel format,
// so the effect can also work in place.
//
// Parameters are checked when set: a name the filter has no option of, a
// value its option refuses, and an expression that can repeat without end
// (while) are refused with the reason in the thread's error object. A filter
// that refuses its parameters for the pictures it gets (crop w=0, a blur
// radius beyond the picture), or whose expressions would evaluate more than
// kMaxExpressionWorkPerFrame terms a frame, fails Apply with the reason.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/avbase/Frames.h"
#include "platform/avbase/Owned.h"
#include "plugin/AVBased.h"

struct AVFilter;
struct AVFilterGraph;
struct AVFilterContext;
struct AVOption;

namespace vorel {

// True when `name` is an allowed effect filter of this host.
bool IsAllowedEffect(const char* name);
// The allow-list, for documentation and tests; ends with a null entry.
const char* const* AllowedEffects();
// The filter's own option `name` (no generic option such as enable), or null.
const AVOption* FindEffectOption(const AVFilter* filter, const char* name);

// Expression terms (ExpressionWork.h) an effect may evaluate for one frame:
// about a second and a half of one core.
constexpr double kMaxExpressionWorkPerFrame = 268435456;  // 2^28

class FilterEffect final : public AVBased::IComponent {
 public:
  // Null with the reason in the error object for a name not allowed.
  static Owned<FilterEffect> Create(const char* name);

  void* GetInterface(const char*) override { return nullptr; }
  void Release() override;
  int32_t GetKind() override { return 2; }
  // "duration": ms the effect stays active from time 0 (-1 = always; the
  // default). Anything else is an option of the filter.
  bool SetParameter(const char* name, const char* value) override;
  bool Reposition(int32_t) override { return true; }
  AVBased::IRawVideoFrame* Apply(const AVBased::ClipRect* rect, int32_t ms, AVBased::IRawVideoFrame* frame) override;
  bool ApplyInPlace(const AVBased::ClipRect* rect, int32_t ms, AVBased::IRawVideoFrame* frame) override;

  bool ActiveAt(int32_t ms) const { return ms >= 0 && (duration_ < 0 || ms <= duration_); }

  explicit FilterEffect(const AVFilter* filter);
  ~FilterEffect();

 private:
  bool Run(AVBased::IRawVideoFrame* frame, int32_t ms);
  bool Build(const PlaneView& in);
  // "Effect 'NAME' <text>".
  std::string Named(const std::string& text) const;
  double ExpressionWorkPerFrame(const PlaneView& in) const;

  const AVFilter* filter_;
  std::map<std::string, std::string> options_;
  int32_t duration_ = -1;
  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  int32_t graph_code_ = -1, graph_w_ = 0, graph_h_ = 0;
  AVFramePtr input_;
  VideoFrame out_;
};

}  // namespace vorel
