#include "tests/faults/Scenario.h"

#include <gtest/gtest.h>

#include "tests/testhost/Faults.h"
#include "tests/testhost/avbase_recording/RecordingAvbase.h"

namespace faults_test {

using namespace AVBased;
using testhost::MediaScript;

namespace {

// Bounds a pass whose source keeps answering but never reports its end; such a pass stops here
// with `ended` still false.
constexpr size_t kReadLimit = 3000;
constexpr size_t kFailureLimit = 50;  // consecutive failed Reads before a pass gives up

// Module objects are given back with Release, so the smart pointers need this in place of delete.
struct ImporterRelease {
  void operator()(IAVImporter* importer) const { importer->Release(); }
};
struct SourceRelease {
  void operator()(IAVSource* source) const { source->Release(); }
};

// The base library stand-in is a library of its own: it reaches the fault
// plan and the host marker through hooks.
bool AskPlan(const char* site) { return testhost::FaultPlan::Get().Fail(site, "avbase"); }
void ConnectBaseLibrary() {
  avbase_recording::SetFaultHook(&AskPlan);
  avbase_recording::SetHostScopeHooks(&testhost::HostScope::Enter, &testhost::HostScope::Leave);
}

}  // namespace

const char* VariantName(Variant variant) {
  return variant == Variant::kOutputFormats ? "output formats" : "item formats";
}

// Of the replacement sounds, r.wav is registered only for output formats and t.wav only for item
// formats, although WriteProject names r.wav on item 1 in both variants.
void AddMedia(Variant variant, testhost::ScriptedHost& host) {
  host.media["a.mp4"] = MediaScript::Regular(600, 25, 48000);
  host.media["b.mp4"] = MediaScript::Regular(400, 25, 48000);
  host.media["c.mp4"] = MediaScript::Regular(800, 25, 48000);
  if (variant == Variant::kOutputFormats) {
    host.media["r.wav"] = MediaScript::Regular(1000, 0, 48000);
  } else {
    host.media["t.wav"] = MediaScript::Regular(3000, 0, 48000);
    // Frames that may and may not be changed in place; then a format the
    // module must convert, which makes its converter.
    bool writable = true;
    // The flag flips before it is stored, so the first video frame gets false, the second true,
    // the third false. Sound frames are skipped and do not advance it.
    for (testhost::ScriptedFrame& frame : host.media["a.mp4"].frames)
      if (frame.video) frame.writable = (writable = !writable);
    for (testhost::ScriptedFrame& frame : host.media["b.mp4"].frames)
      if (frame.video) frame.pixel_format = kPixYUV420P + 1;
  }
  host.component_kinds = {{"blur", 2}, {"meta", 5}, {"VideoComposite", 7}};
  host.scripted_compositor = true;
}

// The host here has no media registered: the project is only described and saved, not played. A
// failed ASSERT returns from this function alone, so the caller goes on unless it checks for the
// failure itself.
void WriteProject(Variant variant, const std::string& path) {
  testhost::ScriptedHost host;
  std::unique_ptr<IAVImporter, ImporterRelease> importer(testhost::ModuleCreateImporter()(&host));
  ASSERT_NE(importer, nullptr);
  ISimpleEditTimeLine* timeline = testhost::TimelineOf(importer.get());
  ASSERT_TRUE(timeline->SetMode(0));
  if (variant == Variant::kOutputFormats) {
    ASSERT_TRUE(timeline->SetVideoFormat(32, 24, kPixYUV420P));
    ASSERT_TRUE(timeline->SetFrameRate(25));
    ASSERT_TRUE(timeline->SetAudioFormat(48000, 2, true, kSampleS16));
  } else {
    timeline->SetReplaceAudio("t.wav", "", true);
  }
  // Item 0: effects, a picture and a text watermark with effects, crop,
  // deinterlacing, fades and a volume.
  ASSERT_EQ(timeline->InsertItem(-1, "a.mp4", "", 0, -1), 0);
  // Parallel arrays, here level=5 and radius=2. No count is passed along, so both end with a null
  // entry.
  const char* names[] = {"level", "radius", nullptr};
  const char* values[] = {"5", "2", nullptr};
  ASSERT_GE(timeline->InsertItemVideoEffectEx(0, 0, 0, -1, "blur", names, values), 0);
  ASSERT_GE(timeline->InsertItemVideoEffectEx(0, 1, 100, 200, "meta", names, values), 0);
  ASSERT_GE(timeline->InsertItemVideoEffectEx(0, 2, 200, -1, "blur", names, values), 0);
  // One set of values serves both watermarks; the braces value-initialize it before the chosen
  // fields are set.
  WatermarkInfo info{};
  info.duration = -2;
  info.loop = 1;
  info.width = 65535;
  info.height = 65535;
  info.yAlign = 3;
  info.zIndex = -1;
  ASSERT_GE(timeline->InsertItemWatermark(0, 0, "logo.png", "", &info), 0);
  ASSERT_GE(timeline->InsertItemWatermark(0, 1, "title", "Hello", &info), 0);
  ASSERT_GE(timeline->InsertItemWatermarkEffect(0, 0, 0, 0, 300, "fade", names, values), 0);
  ASSERT_GE(timeline->InsertItemWatermarkEffect(0, 1, 0, 50, -2, "spin", names, values), 0);
  ASSERT_GE(timeline->InsertItemWatermarkEffect(0, 1, 1, 0, -1, "glow", names, values), 0);
  ASSERT_TRUE(timeline->SetItemCrop(0, 2, 2, 4, 2));
  ASSERT_TRUE(timeline->SetItemDeinterlace(0, 1));
  ASSERT_TRUE(timeline->SetItemAudioFade(0, 200, 300));
  ASSERT_TRUE(timeline->SetItemSoundScale(0, 0.5));
  // Item 1: its own replacement track (the timeline's wins in the other variant).
  ASSERT_EQ(timeline->InsertItem(-1, "b.mp4", "", 0, -1), 1);
  ASSERT_TRUE(timeline->SetItemReplaceAudio(1, "r.wav", "", true));
  // Item 2: trimmed on both sides.
  ASSERT_EQ(timeline->InsertItem(-1, "c.mp4", "", 200, 600), 2);
  // Save can answer true although nothing was written, so the thread error checked next is what
  // shows that the project reached the disk.
  ASSERT_TRUE(timeline->Save(path.c_str()));
  ASSERT_EQ(testhost::LastError().code, 0) << testhost::LastError().message;
}

Pass RunPass(Variant variant, const std::string& project, CreateImporterFn create,
             const std::function<void(Phase)>& on_phase) {
  // The pass itself is test code: allocation failures meant for the module
  // spare it, except inside the module's calls.
  testhost::HostScope test_side;
  testhost::FaultPlan& plan = testhost::FaultPlan::Get();
  Pass pass;
  testhost::ScriptedHost host;
  AddMedia(variant, host);
  avbase_recording::Reset();
  ConnectBaseLibrary();
  std::unique_ptr<IAVImporter, ImporterRelease> importer;
  {
    // The inner braces end the module's scope right after the call, so the bookkeeping that
    // follows counts as test code again.
    testhost::ModuleScope module_side;
    importer.reset(create(&host));
  }
  if (importer == nullptr) {
    // The caller gets a Pass holding only defaults, and `on_phase` has not been called at all.
    ADD_FAILURE() << "no importer";
    return pass;
  }

  plan.SetPhase("load");
  testhost::ClearError();
  // Runs last before the module's call, so whatever the callback sets up meets that call first and
  // not the preparations above.
  on_phase(Phase::kLoad);
  {
    testhost::ModuleScope module_side;
    // A refused load does not end the pass: CreateSource is still called, which shows how the
    // module behaves after a failed Open.
    pass.load_answer = importer->Open(project.c_str());
  }
  pass.load_error = testhost::LastError();

  plan.SetPhase("create");
  // Taken before CreateSource, so the places from this index up to `places_at_read` were met while
  // making the source. The plan is not emptied here; places it held before the pass are counted
  // too.
  pass.places_at_create = plan.places().size();
  testhost::ClearError();
  on_phase(Phase::kCreate);
  std::unique_ptr<IAVSource, SourceRelease> source;
  {
    testhost::ModuleScope module_side;
    source.reset(importer->CreateSource(0, 0, 0));
  }
  pass.source_made = source != nullptr;
  pass.create_error = testhost::LastError();

  plan.SetPhase("read");
  pass.places_at_read = plan.places().size();
  const size_t opens_before = host.opens.size();
  // Without a source the read phase is skipped and its callback is not called, but the release
  // phase still runs.
  if (source) {
    on_phase(Phase::kRead);
    size_t failures = 0;
    while (pass.reads.size() < kReadLimit && failures < kFailureLimit) {
      ReadResult result;
      result.places_before = plan.places().size();
      testhost::ClearError();
      IRawAudioFrame* audio = nullptr;
      IRawVideoFrame* video = nullptr;
      uint32_t flags = 0;
      {
        testhost::ModuleScope module_side;
        result.ok = source->Read(&audio, &video, &flags, 0);
      }
      result.error = testhost::LastError();
      result.places_after = plan.places().size();
      // Frames are examined whatever Read answered, so one handed out by a failed Read shows up in
      // the result.
      if (video != nullptr) {
        result.video = true;
        result.video_time = video->GetTime();
        int32_t ms = 0;
        video->GetRepeat(&result.repeat, &ms);
      }
      if (audio != nullptr) {
        result.audio = true;
        result.timestamp = audio->GetTimestamp();
        result.samples = audio->GetSampleCount();
        result.rate = audio->GetSampleRate();
      }
      pass.reads.push_back(result);
      // At its end a source answers false at once from then on.
      if (!result.ok && source->IsEnd()) {
        // The failing Read that found the end is already stored, so `reads` closes with an entry
        // whose `ok` is false.
        pass.ended = true;
        break;
      }
      // Only failures in a row count: 49 failures and one success start again from 0, while the
      // 50th in a row ends the loop.
      failures = result.ok ? 0 : failures + 1;
    }
  }
  for (size_t i = opens_before; i < host.opens.size(); ++i) pass.opens_while_reading.push_back(host.opens[i].path);

  plan.SetPhase("release");
  on_phase(Phase::kRelease);
  {
    testhost::ModuleScope module_side;
    // The source goes before the importer that made it, and both before the live counts are taken;
    // anything still counted below was left behind by the module.
    source.reset();
    importer.reset();
  }
  pass.live_sources = host.live_sources.size();
  pass.live_components = host.live_components.size();
  pass.live_base_objects = avbase_recording::LiveObjects();
  pass.sources_opened = host.all_sources_opened.size();
  pass.sources_released = host.released_sources;
  pass.components_made = host.made_components;
  pass.components_released = host.released_components;
  pass.reads_by_path = host.reads_by_path;
  return pass;
}

// A Read with video at 40, repeat 0, and 1920 samples at timestamp 0 gives "v40x0 a0+1920". Failed
// Reads are left out, so passes compare by what arrived; a successful Read without frames adds an
// empty string.
std::vector<std::string> DeliveryTimes(const Pass& pass) {
  std::vector<std::string> times;
  for (const ReadResult& read : pass.reads) {
    if (!read.ok) continue;
    std::string text;
    if (read.video) text += "v" + std::to_string(read.video_time) + "x" + std::to_string(read.repeat) + " ";
    if (read.audio) text += "a" + std::to_string(read.timestamp) + "+" + std::to_string(read.samples);
    times.push_back(text);
  }
  return times;
}

}  // namespace faults_test
