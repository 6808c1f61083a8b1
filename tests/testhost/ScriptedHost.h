// A host object that answers from a script and records every call, with
// media sources that deliver programmed frames.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plugin/AVBased.h"
#include "tests/testhost/TestFrames.h"

namespace testhost {

// One frame a scripted source delivers.
struct ScriptedFrame {
  bool video = true;
  // video
  int32_t time_ms = 0;
  uint32_t duration_ms = 40;
  int32_t pixel_format = AVBased::kPixYUV420P;
  int32_t width = 16;
  int32_t height = 16;
  bool has_picture = true;
  bool writable = true;
  // audio
  int64_t timestamp = 0;  // 100 ns
  int32_t sample_rate = 48000;
  int32_t channels = 2;
  uint32_t samples = 1920;
  int32_t sample_format = AVBased::kSampleS16;
  int16_t sample_value = 0;  // every sample of a signed 16-bit frame
  // Delivered together with the previous frame in one Read.
  bool with_previous = false;
  int64_t tag = 0;

  int32_t StartMs() const { return video ? time_ms : static_cast<int32_t>(timestamp / 10000); }
};

// What the host answers for one media path.
struct MediaScript {
  bool open_fails = false;
  int32_t fail_code = 0;  // left in the thread's error object when the open fails (0 = none)
  std::string fail_message;
  int32_t video_stream = 0;  // -1 = none
  int32_t audio_stream = 1;  // -1 = none
  int32_t duration_ms = 0;
  // Delivers every stream even when the source string disables one.
  bool ignore_stream_selection = false;
  // Like a real demuxer with decoders: Read with hint 2 hands out the next
  // sound frame even when pictures come before it, and the position follows
  // the delivered pictures only.
  bool follows_hints = false;
  std::vector<AVBased::StreamInfo> streams;  // the description
  std::vector<ScriptedFrame> frames;         // in read order

  // Regular media: video at `fps` (0 = none) of `width` x `height`, audio of
  // `rate` Hz (0 = none) in frames of `audio_ms`, interleaved by time.
  static MediaScript Regular(int32_t duration_ms, double fps, int32_t rate, int32_t channels = 2,
                             int32_t width = 16, int32_t height = 16, int32_t audio_ms = 40);
};

class ScriptedHost;
class RecordingCompositor;

class ScriptedSource final : public AVBased::IAVSource {
 public:
  ScriptedSource(ScriptedHost* host, const MediaScript* script, bool video, bool audio, std::string path);
  ~ScriptedSource();

  int32_t Reserved0(int32_t) override { return 0; }
  bool Seek(uint32_t ms) override;
  bool Reserved2() override { return true; }
  bool Reserved3() override { return false; }
  int32_t GetDuration() override { return script_->duration_ms; }
  int32_t GetPosition() override { return position_; }
  bool Read(AVBased::IRawAudioFrame** audio, AVBased::IRawVideoFrame** video, uint32_t* flags,
            int32_t hint) override;
  bool IsEnd() override { return next_ >= script_->frames.size(); }
  void Release() override;
  void GetStreams(int32_t* has_video, int32_t* has_audio) override;

  const std::string& path() const { return path_; }
  AVBased::MovieInfo* description() { return &description_; }
  std::vector<int32_t> hints;  // every hint Read was given
  std::vector<uint32_t> seeks;

 private:
  ScriptedHost* host_;
  const MediaScript* script_;
  bool video_;
  bool audio_;
  std::string path_;
  size_t next_ = 0;
  std::vector<bool> taken_;  // frames handed out ahead of their turn (follows_hints)
  int32_t position_ = 0;
  bool after_seek_ = false;
  std::unique_ptr<TestVideoFrame> video_frame_;
  std::unique_ptr<TestAudioFrame> audio_frame_;
  AVBased::MovieInfo description_{};
};

// A component that records what it is told.
class RecordingComponent final : public AVBased::IComponent {
 public:
  RecordingComponent(ScriptedHost* host, std::string name, int32_t kind);
  ~RecordingComponent();

  void* GetInterface(const char* name) override;
  void Release() override;
  int32_t GetKind() override;
  bool SetParameter(const char* name, const char* value) override;
  bool Reposition(int32_t ms) override;
  AVBased::IRawVideoFrame* Apply(const AVBased::ClipRect* rect, int32_t ms, AVBased::IRawVideoFrame* frame) override;
  bool ApplyInPlace(const AVBased::ClipRect* rect, int32_t ms, AVBased::IRawVideoFrame* frame) override;

  const std::string& name() const { return name_; }
  std::vector<std::pair<std::string, std::string>> parameters;
  std::vector<int32_t> repositions;
  struct Application {
    AVBased::ClipRect rect;
    int32_t ms;
    bool in_place;
  };
  std::vector<Application> applications;
  // Named interfaces this component hands out (not owned).
  std::map<std::string, void*> interfaces;
  // When set, Apply answers null.
  bool fail_apply = false;
  // The compositor's interfaces, when the host made this component with them.
  RecordingCompositor* compositor() const { return compositor_.get(); }
  void MakeCompositor();

 private:
  ScriptedHost* host_;
  std::string name_;
  int32_t kind_;
  std::unique_ptr<TestVideoFrame> output_;
  std::unique_ptr<RecordingCompositor> compositor_;
};

// The two interfaces of a "VideoComposite" component, recording what they
// are told; clips hand out a text renderer, clip effects a parameter object.
class RecordingCompositor final : public AVBased::IAVComposite, public AVBased::IAVCompositeClipEffect {
 public:
  class Part final : public AVBased::IComponent, public AVBased::ISimpleHTMLRender {
   public:
    explicit Part(RecordingCompositor* owner) : owner_(owner) {}
    void* GetInterface(const char* name) override;
    void Release() override {}
    int32_t GetKind() override { return 0; }
    bool SetParameter(const char* name, const char* value) override;
    bool Reposition(int32_t) override { return true; }
    AVBased::IRawVideoFrame* Apply(const AVBased::ClipRect*, int32_t, AVBased::IRawVideoFrame* frame) override {
      return frame;
    }
    bool ApplyInPlace(const AVBased::ClipRect*, int32_t, AVBased::IRawVideoFrame*) override { return true; }
    bool SetText(const char* text) override;

   private:
    RecordingCompositor* owner_;
  };

  RecordingCompositor() : part_(this) {}
  int32_t AddClip(const char* source, const AVBased::WatermarkInfo* info) override;
  AVBased::IComponent* GetClip(int32_t clip) override;
  int32_t AddClipEffect(int32_t clip, const char* name, int32_t start, int32_t duration) override;
  AVBased::IComponent* GetClipEffectParameters(int32_t clip, int32_t effect) override;

  // "clip <source>", "text <text>", "effect <clip> <name> <start> <duration>", "param <name>=<value>".
  std::vector<std::string> log;

 private:
  int32_t clips_ = 0;
  int32_t effects_ = 0;
  Part part_;
};

class ScriptedHost : public AVBased::IAVHost {
 public:
  ScriptedHost() = default;
  ~ScriptedHost() = default;

  void Reserved0() override {}
  void Reserved1() override {}
  void Reserved2() override {}
  void Reserved3() override {}
  void Reserved4() override {}
  void Reserved5() override {}
  AVBased::IAVSource* OpenMediaSource(const char* path, const char* importer, int32_t* value,
                                      int32_t* video_stream, int32_t* audio_stream,
                                      AVBased::MovieInfo** description) override;
  void Reserved7() override {}
  void Reserved8() override {}
  AVBased::IComponent* CreateComponent(const char* name) override;

  // Scripts by media path (the part before any "?").
  std::map<std::string, MediaScript> media;
  // Component kinds by name; a name not listed is refused (null).
  std::map<std::string, int32_t> component_kinds;
  // Called on every component made, before it is handed out.
  std::function<void(RecordingComponent*)> on_component;
  // "VideoComposite" components come with a RecordingCompositor.
  bool scripted_compositor = false;

  struct OpenCall {
    std::string path;
    std::string importer;
    bool wanted_description;
  };
  std::vector<OpenCall> opens;
  std::vector<std::string> components_created;
  std::vector<ScriptedSource*> live_sources;
  std::vector<RecordingComponent*> live_components;
  std::vector<ScriptedSource*> all_sources_opened;  // pointers only; may dangle after release
  int released_sources = 0;
  int released_components = 0;
  int made_components = 0;
  // Successful Reads by source path (the whole source string).
  std::map<std::string, int> reads_by_path;
  // The time (ms) of the last picture handed out, by source path.
  std::map<std::string, int32_t> last_picture_by_path;
};

// Value of a "name=value" parameter of a source string's query; `fallback` when absent.
std::string QueryParam(const std::string& source, const std::string& name, const std::string& fallback);

}  // namespace testhost
