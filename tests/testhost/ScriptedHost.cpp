/*
 * Plays a media host from scripts: sources deliver the frames listed in a MediaScript, while
 * components and compositors record the calls made on them. OpenMediaSource finds a script by path
 * and hands out a ScriptedSource, whose Seek and Read move a cursor through the frames.
 * CreateComponent hands out a RecordingComponent for a known name. The host lists both kinds of
 * object as live until their Release takes them off and deletes them, so it must outlive them.
 * Many calls ask FaultPlan whether to fail, and where that question stands decides what gets
 * recorded and numbered.
 */
#include "tests/testhost/ScriptedHost.h"

#include <algorithm>
#include <cmath>

#include "tests/testhost/Faults.h"

namespace testhost {

using namespace AVBased;

// Looks for the question mark after the scheme, if there is one. The first matching name wins, and
// an empty value is returned as empty, not as the fallback: in "clip?x=1&y=", y gives an empty
// string and z gives the fallback.
std::string QueryParam(const std::string& source, const std::string& name, const std::string& fallback) {
  const size_t q = source.find('?', source.find("://") == std::string::npos ? 0 : source.find("://") + 3);
  if (q == std::string::npos) return fallback;
  size_t at = q + 1;
  while (at <= source.size()) {
    size_t end = source.find('&', at);
    if (end == std::string::npos) end = source.size();
    const std::string piece = source.substr(at, end - at);
    const size_t eq = piece.find('=');
    if (eq != std::string::npos && piece.substr(0, eq) == name) return piece.substr(eq + 1);
    at = end + 1;
  }
  return fallback;
}

// An fps or rate of zero or less leaves that stream out. Sound gets stream index 1 beside pictures
// and 0 when alone.
MediaScript MediaScript::Regular(int32_t duration_ms, double fps, int32_t rate, int32_t channels, int32_t width,
                                 int32_t height, int32_t audio_ms) {
  MediaScript script;
  script.duration_ms = duration_ms;
  script.video_stream = fps > 0 ? 0 : -1;
  script.audio_stream = rate > 0 ? (fps > 0 ? 1 : 0) : -1;
  if (fps > 0) {
    StreamInfo video{};
    video.kind = kStreamVideo;
    video.stream_index = 0;
    video.width = width;
    video.height = height;
    // The rate is passed in thousandths: 29.97 becomes 29970 over 1000.
    video.frame_rate = PackFrameRate(static_cast<uint32_t>(std::lround(fps * 1000)), 1000);
    video.duration_seconds = duration_ms / 1000.0;
    script.streams.push_back(video);
  }
  if (rate > 0) {
    StreamInfo audio{};
    audio.kind = kStreamAudio;
    audio.stream_index = script.audio_stream;
    audio.sample_rate = rate;
    audio.channel_count = channels;
    audio.duration_seconds = duration_ms / 1000.0;
    script.streams.push_back(audio);
  }
  std::vector<ScriptedFrame> video_frames, audio_frames;
  if (fps > 0) {
    for (int64_t n = 0;; ++n) {
      // Computed from the frame number, not summed, so rounding does not build up: at 30 fps the
      // starts are 0, 33, 66 and 100 ms.
      const int32_t t = static_cast<int32_t>(std::floor(n * 1000.0 / fps));
      if (t >= duration_ms) break;
      ScriptedFrame f;
      f.video = true;
      f.time_ms = t;
      // Runs to the next frame's rounded start, so pictures join without gaps: 33, 33, then 34 ms
      // at 30 fps.
      f.duration_ms = static_cast<uint32_t>(std::floor((n + 1) * 1000.0 / fps)) - static_cast<uint32_t>(t);
      f.width = width;
      f.height = height;
      f.tag = n;
      video_frames.push_back(f);
    }
  }
  if (rate > 0) {
    // Must come to at least 1, because the loop below advances by this many samples.
    const uint32_t per_frame = static_cast<uint32_t>(int64_t{rate} * audio_ms / 1000);
    int64_t sample = 0;
    const int64_t total = int64_t{rate} * duration_ms / 1000;
    for (int64_t n = 0; sample < total; ++n) {
      ScriptedFrame f;
      f.video = false;
      // In units of 100 ns: sample 960 at 48000 Hz gives 200000, which is 20 ms.
      f.timestamp = sample * 10000000 / rate;
      f.sample_rate = rate;
      f.channels = channels;
      // The last frame takes what is left: 50 ms at 48000 Hz in 20 ms frames gives 960, 960 and
      // 480 samples.
      f.samples = static_cast<uint32_t>(std::min<int64_t>(per_frame, total - sample));
      f.tag = n;
      sample += f.samples;
      audio_frames.push_back(f);
    }
  }
  size_t v = 0, a = 0;
  while (v < video_frames.size() || a < audio_frames.size()) {
    // On equal start times sound goes first; when one list runs out, the rest of the other
    // follows.
    const bool take_audio = a < audio_frames.size() &&
                            (v >= video_frames.size() || audio_frames[a].StartMs() <= video_frames[v].StartMs());
    script.frames.push_back(take_audio ? audio_frames[a++] : video_frames[v++]);
  }
  return script;
}

// Keeps a pointer to the script and exposes its stream array directly, so the script must stay in
// place and its streams unresized while the source is open.
ScriptedSource::ScriptedSource(ScriptedHost* host, const MediaScript* script, bool video, bool audio,
                               std::string path)
    : host_(host), script_(script), video_(video), audio_(audio), path_(std::move(path)) {
  description_.stream_count = static_cast<int32_t>(script->streams.size());
  description_.streams = const_cast<StreamInfo*>(script->streams.data());
  description_.format_name = "scripted";
}

ScriptedSource::~ScriptedSource() = default;

// Puts the cursor on the first frame in the list that starts at or after ms. With pictures at 0,
// 33 and 66, seeking to 40 continues at 66, even though the one at 33 is still showing. Past the
// last frame the seek still succeeds and the next Read returns false.
bool ScriptedSource::Seek(uint32_t ms) {
  HostScope scope;
  seeks.push_back(ms);
  next_ = 0;
  // Sound handed out ahead before the seek may be delivered again after it.
  taken_.clear();
  while (next_ < script_->frames.size() && script_->frames[next_].StartMs() < static_cast<int64_t>(ms)) ++next_;
  position_ = static_cast<int32_t>(ms);
  after_seek_ = true;
  return true;
}

// Delivers the next frame of an open stream together with directly following frames marked
// with_previous, and returns false when nothing is left. An injected failure returns before the
// cursor moves, so a repeated call gets the frame this one would have given.
bool ScriptedSource::Read(IRawAudioFrame** audio, IRawVideoFrame** video, uint32_t* flags, int32_t hint) {
  HostScope scope;
  hints.push_back(hint);
  if (audio) *audio = nullptr;
  if (video) *video = nullptr;
  if (flags) *flags = 0;
  if (FaultPlan::Get().Fail("Read", path_)) return false;
  bool got = false;
  bool first = true;
  size_t ahead = script_->frames.size();  // a sound frame taken ahead of the pictures before it
  // Finds the first sound frame from the cursor on that was not yet handed out; it is then
  // delivered alone and the cursor stays. With pictures at 0 and 33 and sound at 40, hint 2 gives
  // the sound, later reads give both pictures, and taken_ keeps the sound from coming twice. With
  // no sound left, the read goes on as usual.
  if (script_->follows_hints && hint == 2 && audio_) {
    taken_.resize(script_->frames.size(), false);
    for (size_t i = next_; i < script_->frames.size(); ++i) {
      if (!script_->frames[i].video && !taken_[i]) {
        ahead = i;
        break;
      }
    }
  }
  while (next_ < script_->frames.size() || ahead < script_->frames.size()) {
    const bool take_ahead = ahead < script_->frames.size();
    const size_t index = take_ahead ? ahead : next_;
    const ScriptedFrame& f = script_->frames[index];
    if (take_ahead) {
      taken_[index] = true;
      ahead = script_->frames.size();
    } else {
      // Tested before the cursor moves, so the frame that ends this call starts the next one.
      if (!first && !f.with_previous) break;
      ++next_;
      if (index < taken_.size() && taken_[index]) continue;
    }
    if (f.video ? !video_ : !audio_) continue;
    first = false;
    // The frame objects are reused: a delivered frame is valid until the next Read.
    if (f.video) {
      if (video_frame_) {
        video_frame_->Reset(f.pixel_format, f.width, f.height, f.time_ms, f.duration_ms, f.has_picture);
      } else {
        video_frame_ = std::make_unique<TestVideoFrame>(f.pixel_format, f.width, f.height, f.time_ms,
                                                        f.duration_ms, f.has_picture);
      }
      video_frame_->set_writable(f.writable);
      video_frame_->tag = f.tag;
      if (video) *video = video_frame_.get();
      host_->last_picture_by_path[path_] = f.time_ms;
    } else {
      if (audio_frame_) {
        audio_frame_->Reset(f.sample_format, f.sample_rate, f.channels, f.samples, f.timestamp);
      } else {
        audio_frame_ = std::make_unique<TestAudioFrame>(f.sample_format, f.sample_rate, f.channels, f.samples,
                                                        f.timestamp);
      }
      if (f.sample_value != 0) audio_frame_->FillS16(f.sample_value);
      audio_frame_->tag = f.tag;
      if (audio) *audio = audio_frame_.get();
      // Marks the first sound frame after a seek. Pictures before it do not use the mark up, but a
      // caller that passes no flags does.
      if (after_seek_ && flags) *flags = 0xFFFF0000u;
      after_seek_ = false;
    }
    // Sound in a script that follows hints leaves the position alone, since it may lie ahead of
    // pictures still to be read.
    if (f.video || !script_->follows_hints) position_ = f.StartMs();
    got = true;
    if (take_ahead) break;
  }
  if (got) ++host_->reads_by_path[path_];
  return got;
}

// The reused frame objects belong to the source, so frames it delivered end with it.
void ScriptedSource::Release() {
  HostScope scope;
  auto& live = host_->live_sources;
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
  ++host_->released_sources;
  delete this;
}

void ScriptedSource::GetStreams(int32_t* has_video, int32_t* has_audio) {
  *has_video = video_ ? 1 : 0;
  *has_audio = audio_ ? 1 : 0;
}

// The attempt is logged before anything can fail, so `opens` holds failed ones too. On failure the
// result is null and the stream outputs are not written.
AVBased::IAVSource* ScriptedHost::OpenMediaSource(const char* path, const char* importer, int32_t* value,
                                                  int32_t* video_stream, int32_t* audio_stream,
                                                  AVBased::MovieInfo** description) {
  HostScope scope;
  const std::string source = path ? path : "";
  opens.push_back({source, importer ? importer : "", description != nullptr});
  if (value) *value = 0;
  if (FaultPlan::Get().Fail("OpenMediaSource", source)) return nullptr;
  const size_t scheme = source.find("://");
  const size_t q = source.find('?', scheme == std::string::npos ? 0 : scheme + 3);
  // The key leaves out the query, so "clip?vstreamid=-1" and "clip" share one script.
  const auto it = media.find(source.substr(0, q));
  if (it == media.end() || it->second.open_fails) {
    if (it != media.end() && it->second.fail_code != 0)
      GetVorelException()->Set(it->second.fail_code, it->second.fail_message.c_str(), 1, "scripted host");
    return nullptr;
  }
  const MediaScript& script = it->second;
  // The plan is asked last, so a stream that is absent or deselected is not a fault place and does
  // not shift the numbering. The same holds for sound below.
  const bool video = script.video_stream != -1 &&
                     (script.ignore_stream_selection || QueryParam(source, "vstreamid", "") != "-1") &&
                     !FaultPlan::Get().Fail("OpenMediaSource.NoVideo", source, false);
  const bool audio = script.audio_stream != -1 &&
                     (script.ignore_stream_selection || QueryParam(source, "astreamid", "") != "-1") &&
                     !FaultPlan::Get().Fail("OpenMediaSource.NoAudio", source, false);
  if (video_stream) *video_stream = video ? script.video_stream : -1;
  if (audio_stream) *audio_stream = audio ? script.audio_stream : -1;
  auto* opened = new ScriptedSource(this, &script, video, audio, source);
  live_sources.push_back(opened);
  // Release does not touch this list, so it keeps entries for sources already deleted;
  // live_sources holds the usable ones.
  all_sources_opened.push_back(opened);
  if (description) *description = opened->description();
  return opened;
}

// An unknown name returns null before the plan is asked, so it is recorded as requested but not
// numbered as a fault place.
AVBased::IComponent* ScriptedHost::CreateComponent(const char* name) {
  HostScope scope;
  const std::string component = name ? name : "";
  components_created.push_back(component);
  const auto it = component_kinds.find(component);
  if (it == component_kinds.end()) return nullptr;
  if (FaultPlan::Get().Fail("CreateComponent", component)) return nullptr;
  auto* made = new RecordingComponent(this, component, it->second);
  ++made_components;
  if (scripted_compositor && component == "VideoComposite") made->MakeCompositor();
  live_components.push_back(made);
  // Called once the compositor is set up and the object is listed, so the hook can change a
  // complete component before the caller gets it.
  if (on_component) on_component(made);
  return made;
}

RecordingComponent::RecordingComponent(ScriptedHost* host, std::string name, int32_t kind)
    : host_(host), name_(std::move(name)), kind_(kind) {}

RecordingComponent::~RecordingComponent() = default;

// Each pointer is cast to its own interface before it is stored, because the two bases of one
// object can have different addresses and a void pointer can't be adjusted later. The component
// owns the compositor, so both pointers end with it.
void RecordingComponent::MakeCompositor() {
  compositor_ = std::make_unique<RecordingCompositor>();
  interfaces["IAVComposite"] = static_cast<IAVComposite*>(compositor_.get());
  interfaces["IAVCompositeClipEffect"] = static_cast<IAVCompositeClipEffect*>(compositor_.get());
}

// The map is searched first, so asking for an interface that is not offered is no fault place.
void* RecordingComponent::GetInterface(const char* name) {
  HostScope scope;
  const auto it = interfaces.find(name ? name : "");
  if (it == interfaces.end() || FaultPlan::Get().Fail("GetInterface", name, false)) return nullptr;
  return it->second;
}

void RecordingComponent::Release() {
  HostScope scope;
  auto& live = host_->live_components;
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
  ++host_->released_components;
  delete this;
}

int32_t RecordingComponent::GetKind() {
  // A video effect that answers another kind must not be used as one.
  if (kind_ == 2 && FaultPlan::Get().Fail("GetKind", name_, false)) return 3;
  return kind_;
}

// Recorded before the plan is asked, so a failed call shows up in `parameters` as well.
bool RecordingComponent::SetParameter(const char* name, const char* value) {
  HostScope scope;
  parameters.emplace_back(name ? name : "", value ? value : "");
  return !FaultPlan::Get().Fail("SetParameter", name_);
}

bool RecordingComponent::Reposition(int32_t ms) {
  HostScope scope;
  repositions.push_back(ms);
  return true;
}

// The result takes its format, size and times from the input frame. The component owns it, and it
// is valid until the next Apply that succeeds or until Release. A call refused through fail_apply
// does not reach the plan and gets no number.
IRawVideoFrame* RecordingComponent::Apply(const ClipRect* rect, int32_t ms, IRawVideoFrame* frame) {
  HostScope scope;
  applications.push_back({*rect, ms, false});
  if (fail_apply || FaultPlan::Get().Fail("Apply", name_)) return nullptr;
  int32_t w = 0, h = 0;
  frame->GetSize(&w, &h);
  output_ = std::make_unique<TestVideoFrame>(frame->GetPixelFormat(), w, h, frame->GetTime(),
                                             frame->GetFrameDuration());
  return output_.get();
}

// Only records the call, with true marking it as in place; the frame itself is left unchanged.
bool RecordingComponent::ApplyInPlace(const ClipRect* rect, int32_t ms, IRawVideoFrame*) {
  HostScope scope;
  applications.push_back({*rect, ms, true});
  return !FaultPlan::Get().Fail("ApplyInPlace", name_);
}

void* RecordingCompositor::Part::GetInterface(const char* name) {
  HostScope scope;
  if (std::string(name ? name : "") != "ISimpleHTMLRender") return nullptr;
  // A null name has already left at the test above, so it can be passed on here.
  if (FaultPlan::Get().Fail("GetInterface", name, false)) return nullptr;
  return static_cast<ISimpleHTMLRender*>(this);
}

bool RecordingCompositor::Part::SetParameter(const char* name, const char* value) {
  HostScope scope;
  owner_->log.push_back(std::string("param ") + (name ? name : "") + "=" + (value ? value : ""));
  return !FaultPlan::Get().Fail("SetParameter", "clip effect");
}

// Logged only on success, unlike SetParameter, which logs first.
bool RecordingCompositor::Part::SetText(const char* text) {
  HostScope scope;
  if (FaultPlan::Get().Fail("SetText", text ? text : "")) return false;
  owner_->log.push_back(std::string("text ") + (text ? text : ""));
  return true;
}

// A failed call returns -1 and leaves neither a log line nor a used number.
int32_t RecordingCompositor::AddClip(const char* source, const WatermarkInfo*) {
  HostScope scope;
  if (FaultPlan::Get().Fail("AddClip", source ? source : "")) return -1;
  log.push_back(std::string("clip ") + (source ? source : ""));
  return ++clips_;
}

IComponent* RecordingCompositor::GetClip(int32_t clip) {
  HostScope scope;
  if (clip < 1 || clip > clips_ || FaultPlan::Get().Fail("GetClip", std::to_string(clip))) return nullptr;
  // All clips and effects share this one part, so their parameters and texts land in one log, told
  // apart only by their order.
  return &part_;
}

// Effect numbers run across all clips: an effect on clip 1 and then one on clip 2 get consecutive
// numbers.
int32_t RecordingCompositor::AddClipEffect(int32_t clip, const char* name, int32_t start, int32_t duration) {
  HostScope scope;
  if (clip < 1 || clip > clips_ || FaultPlan::Get().Fail("AddClipEffect", name ? name : "")) return -1;
  log.push_back("effect " + std::to_string(clip) + " " + (name ? name : "") + " " + std::to_string(start) + " " +
                std::to_string(duration));
  return ++effects_;
}

// The two numbers are checked separately, so the effect need not have been added to that clip. A
// number out of range returns before the plan is asked.
IComponent* RecordingCompositor::GetClipEffectParameters(int32_t clip, int32_t effect) {
  HostScope scope;
  if (clip < 1 || clip > clips_ || effect < 1 || effect > effects_) return nullptr;
  if (FaultPlan::Get().Fail("GetClipEffectParameters", std::to_string(effect))) return nullptr;
  return &part_;
}

}  // namespace testhost
