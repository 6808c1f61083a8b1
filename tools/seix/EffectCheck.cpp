/*
 * Tries an effect out and tells in words what the host refuses. EffectChecker::Problems looks the
 * question up in known_ and runs Try only for a new one. Try creates the component, sets its
 * duration and parameters and, if none was refused and the form has a usable code, applies it to a
 * black picture. Reasons are read from the thread's error message, which is cleared first so that
 * an older failure is not reported. Hint adds a similar name to a refusal, taken from the host's
 * effects or the filter's own options.
 */
#include "tools/seix/EffectCheck.h"

#include <cctype>
#include <new>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include "platform/avbase/FormatCodes.h"
#include "platform/avbase/Frames.h"
#include "platform/host/VorelHost.h"
#include "plugin/HostPtr.h"
#include "tools/seix/KnownNames.h"
#include "tools/seix/Session.h"

namespace seix {

namespace {

constexpr int32_t kEffectKind = 2;

std::string Lower(std::string s) {
  // The cast keeps std::tolower defined for bytes above 127, which may be negative as plain char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// " (did you mean 'X'?)" for the candidate nearest to `word`, ignoring case
// first; "" when none is near.
std::string Hint(const std::string& word, const std::vector<std::string>& candidates) {
  for (const std::string& c : candidates)
    if (Lower(c) == Lower(word)) return " (did you mean '" + c + "'?)";
  const std::string near = NearestName(word, candidates);
  return near.empty() ? "" : " (did you mean '" + near + "'?)";
}

// A picture of `form` with black content, for trying an effect on.
bool BlackPicture(const PictureForm& form, vorel::VideoFrame* frame) {
  try {
    frame->EnsureBuffers(form.code, form.width, form.height);
  } catch (const std::bad_alloc&) {
    return false;
  }
  AVFrame* f = frame->av();
  ptrdiff_t linesize[4];
  for (int p = 0; p < 4; ++p) linesize[p] = f->linesize[p];
  const AVPixelFormat format = vorel::ToAVPixelFormat(form.code);
  // Black depends on the range: luma 0 in full-range YUVJ420P, 16 in limited-range YUV.
  return av_image_fill_black(f->data, linesize, format,
                             form.code == AVBased::kPixYUVJ420P ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG, form.width,
                             form.height) >= 0;
}

}  // namespace

std::vector<std::string> OfferedEffects() {
  std::vector<std::string> names;
  for (const char* const* name = VorelHostEffectNames(); *name != nullptr; ++name) names.emplace_back(*name);
  return names;
}

std::vector<std::string> EffectOptionNames(const std::string& name) {
  std::vector<std::string> names;
  const AVFilter* filter = avfilter_get_by_name(name.c_str());
  if (filter == nullptr || filter->priv_class == nullptr) return names;
  const AVClass* cls = filter->priv_class;
  // av_opt_next wants a pointer to something that begins with an AVClass pointer; &cls serves as
  // that without a filter instance. CONST entries are named values for other options and cannot be
  // set themselves, so they are skipped.
  for (const AVOption* o = av_opt_next(&cls, nullptr); o != nullptr; o = av_opt_next(&cls, o))
    if (o->type != AV_OPT_TYPE_CONST) names.emplace_back(o->name);
  return names;
}

std::string EffectNameHint(const std::string& name) { return Hint(name, OfferedEffects()); }

const std::vector<std::string>& EffectChecker::Problems(const std::string& name, const AVBased::EffectParams& params,
                                                        int32_t duration, const PictureForm& form) {
  // Each argument goes into the key, with newlines between the fields: effect 'blur', duration
  // 500, code 0, 640x360 and radius=5 make five lines.
  std::string key = name + '\n' + std::to_string(duration) + '\n' + std::to_string(form.code) + '\n' +
                    std::to_string(form.width) + 'x' + std::to_string(form.height);
  for (const auto& [k, v] : params) key += '\n' + k + '=' + v;
  auto found = known_.find(key);
  // An empty list is cached like any other, so an effect that passed is not tried again. The
  // returned reference points into known_ and must not outlive the checker.
  if (found == known_.end()) found = known_.emplace(key, Try(name, params, duration, form)).first;
  return found->second;
}

std::vector<std::string> EffectChecker::Try(const std::string& name, const AVBased::EffectParams& params,
                                            int32_t duration, const PictureForm& form) {
  std::vector<std::string> problems;
  ClearThreadError();
  AVBased::HostPtr<AVBased::IComponent> effect(host_->CreateComponent(name.c_str()));
  if (!effect) {
    problems.push_back("the host knows no effect '" + name + "'" + EffectNameHint(name) +
                       "; seix effects lists those it offers");
    return problems;
  }
  if (effect->GetKind() != kEffectKind) {
    problems.push_back("'" + name + "' is not an effect (a component of kind " + std::to_string(effect->GetKind()) + ")");
    return problems;
  }
  // As item opening gives them: the duration first, then the parameters
  // in name order; each one refused is left out of the render.
  ClearThreadError();
  if (!effect->SetParameter("duration", std::to_string(duration).c_str())) problems.push_back(ThreadErrorMessage());
  std::vector<std::string> options;
  for (const auto& [k, v] : params) {
    ClearThreadError();
    if (effect->SetParameter(k.c_str(), v.c_str())) continue;
    std::string reason = ThreadErrorMessage();
    // The match rests on the wording of the host's message; with other wording the reason is still
    // reported, but without the hint and the pointer to the option list.
    if (reason.find("has no option") != std::string::npos) {
      if (options.empty()) options = EffectOptionNames(name);
      reason += Hint(k, options) + "; seix effects " + name + " lists its options";
    }
    problems.push_back(reason);
  }
  // With a parameter refused the picture would only repeat the refusal.
  if (form.code < 0 || !problems.empty()) return problems;
  // A negative form.code ended the check above, with the parameters tested but no picture tried.
  vorel::VideoFrame picture;
  if (!BlackPicture(form, &picture)) {
    problems.push_back("no picture of " + std::to_string(form.width) + "x" + std::to_string(form.height) +
                       " could be made to try effect '" + name + "' on");
    return problems;
  }
  ClearThreadError();
  if (effect->Apply(nullptr, 0, &picture) == nullptr) problems.push_back(ThreadErrorMessage());
  return problems;
}

}  // namespace seix
