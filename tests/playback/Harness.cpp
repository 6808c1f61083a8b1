/*
 * Builds a timeline through the loaded module and turns what its sources play into plain values
 * that tests can compare. SetUp creates the importer over the scripted host and takes the timeline
 * from it; AddItem registers media and inserts it, MakeSource opens playback, and ReadOne flattens
 * each Read into a Delivery, which ReadAll collects. The clone-failure flags and the base
 * library's recording are shared beyond one fixture, so they are reset on both sides of a test.
 */
#include "tests/playback/Harness.h"

namespace playback_test {

using namespace AVBased;

void Harness::SetUp() {
  avbase_recording::Reset();
  testhost::TestVideoFrame::fail_clones = false;
  testhost::TestAudioFrame::fail_clones = false;
  importer = testhost::ModuleCreateImporter()(&host);
  ASSERT_NE(importer, nullptr);
  timeline = testhost::TimelineOf(importer);
  ASSERT_NE(timeline, nullptr);
}

void Harness::TearDown() {
  // googletest runs TearDown even after a fatal failure in SetUp, so the importer can still be
  // null here.
  if (importer != nullptr) importer->Release();
  testhost::TestVideoFrame::fail_clones = false;
  testhost::TestAudioFrame::fail_clones = false;
  avbase_recording::Reset();
}

void Harness::Restart() {
  // The importer goes first, while the scripts and the callback it was created over are still in
  // place.
  TearDown();
  importer = nullptr;
  host.media.clear();
  host.opens.clear();
  host.components_created.clear();
  host.component_kinds.clear();
  host.on_component = nullptr;
  host.all_sources_opened.clear();
  SetUp();
}

int32_t Harness::AddItem(const std::string& name, const testhost::MediaScript& script, int32_t trim_start,
                         int32_t trim_end) {
  // The script is registered before the insert so that the name already resolves; reusing a name
  // replaces the earlier script.
  host.media[name] = script;
  const int32_t index = timeline->InsertItem(-1, name.c_str(), "", trim_start, trim_end);
  EXPECT_GE(index, 0);
  // Zero-initialised, so a sound-only script reports no picture size or frame rate. With several
  // streams of one kind, the last one wins.
  OrgInfo org{};
  org.org_duration = script.duration_ms;
  for (const StreamInfo& stream : script.streams) {
    if (stream.kind == kStreamVideo) {
      org.org_width = stream.width;
      org.org_height = stream.height;
      org.org_framerate = stream.frame_rate;
    } else {
      org.org_samplerate = stream.sample_rate;
      org.org_channels = stream.channel_count;
    }
  }
  EXPECT_TRUE(timeline->SetItemOrgInfo(index, &org));
  return index;
}

SourcePtr Harness::MakeSource() { return SourcePtr(importer->CreateSource(0, 0, 0)); }

Delivery Harness::ReadOne(IAVSource* source) {
  Delivery out;
  IRawAudioFrame* audio = nullptr;
  IRawVideoFrame* video = nullptr;
  out.ok = source->Read(&audio, &video, &out.flags, 0);
  if (video != nullptr) {
    out.video = true;
    out.video_time = video->GetTime();
    out.video_duration = video->GetFrameDuration();
    int32_t ms = 0;
    video->GetRepeat(&out.repeat, &ms);
    out.pixel_format = video->GetPixelFormat();
    if (auto* test_frame = dynamic_cast<testhost::TestVideoFrame*>(video)) out.video_tag = test_frame->tag;
  }
  if (audio != nullptr) {
    out.audio = true;
    out.timestamp = audio->GetTimestamp();
    out.samples = audio->GetSampleCount();
    out.rate = audio->GetSampleRate();
    out.sample_format = audio->GetSampleFormat();
    int32_t size = 0;
    const uint8_t* data = audio->GetPlane(0, &size);
    const int32_t channels = audio->GetChannels();
    if (data != nullptr && out.sample_format == kSampleS16 && audio->IsInterleaved() && channels > 0) {
      const auto* samples = reinterpret_cast<const int16_t*>(data);
      // Steps by the channel count to keep channel 0 only: stereo takes indexes 0, 2, 4 and so on,
      // giving one value per sample. Other formats leave s16 empty, so check that before calling
      // front().
      for (uint32_t i = 0; i < out.samples; ++i) out.s16.push_back(samples[i * static_cast<uint32_t>(channels)]);
    }
  }
  return out;
}

std::vector<Delivery> Harness::ReadAll(IAVSource* source, size_t limit) {
  std::vector<Delivery> all;
  for (size_t n = 0; n < limit; ++n) {
    Delivery d = ReadOne(source);
    // The end of the timeline and a failed Read look the same here.
    if (!d.ok) break;
    all.push_back(std::move(d));
  }
  return all;
}

void Harness::OpenThenSeek(IAVSource* source, uint32_t ms) {
  // The ASSERT macros return from this function only; a caller continues after a failure.
  ASSERT_TRUE(ReadOne(source).ok);
  ASSERT_TRUE(source->Seek(ms));
}

// Keeps the order; a delivery carrying both picture and sound appears in both lists.
std::vector<Delivery> Videos(const std::vector<Delivery>& all) {
  std::vector<Delivery> out;
  for (const Delivery& d : all)
    if (d.video) out.push_back(d);
  return out;
}

std::vector<Delivery> Audios(const std::vector<Delivery>& all) {
  std::vector<Delivery> out;
  for (const Delivery& d : all)
    if (d.audio) out.push_back(d);
  return out;
}

// Sound is timed in 100 ns units but VideoAt in milliseconds: 40 ms is 400000 here and 40 there.
// The default 1920 samples at 48000 Hz last 40 ms, matching VideoAt's default duration.
testhost::ScriptedFrame AudioAt(int64_t timestamp_100ns, int32_t rate, uint32_t samples, int16_t value) {
  testhost::ScriptedFrame f;
  f.video = false;
  f.timestamp = timestamp_100ns;
  f.sample_rate = rate;
  f.channels = 2;
  f.samples = samples;
  f.sample_value = value;
  return f;
}

testhost::ScriptedFrame VideoAt(int32_t ms, uint32_t duration, int64_t tag) {
  testhost::ScriptedFrame f;
  f.video = true;
  f.time_ms = ms;
  f.duration_ms = duration;
  f.tag = tag;
  return f;
}

}  // namespace playback_test
