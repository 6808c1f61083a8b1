// Opening an item: streams by mode, replacement tracks, seeks, length,
// effects, watermarks through the compositor, crop/pan.
#include "tests/playback/Harness.h"

namespace playback_test {
namespace {

using namespace AVBased;
using testhost::MediaScript;
using testhost::RecordingComponent;
namespace rec = avbase_recording;

class OpenItemTest : public Harness {};

// A read opens an item when it gets there. One that lacks the stream its mode needs is skipped
// within the same read, which still succeeds with the next item, but the reason stays behind as
// the last error.
TEST_F(OpenItemTest, MediaLackingTheStreamTheModeNeedsMakesTheItemUnusable) {
  struct Case {
    int32_t mode;
    MediaScript media;
    int32_t code;
    const char* message;
  };
  MediaScript refused;
  refused.open_fails = true;
  // Copied from refused, so open_fails stays set. The two differ only in whether the refusal comes
  // with a reason: without one the generic 10021008 is reported, with one the media's own code and
  // message are passed on.
  MediaScript refused_with_reason = refused;
  refused_with_reason.fail_code = 10021017;
  refused_with_reason.fail_message = "host says no";
  const Case cases[] = {
      {kModeAudioOnly, MediaScript::Regular(400, 25, 0), 10021017, "Source file has no audio stream"},
      {kModeVideoAudio, MediaScript::Regular(400, 0, 48000), 10021017, "Source file has no video stream"},
      {kModeVideoOnly, MediaScript::Regular(400, 0, 48000), 10021017, "Source file has no video stream"},
      {kModeVideoAudio, refused, 10021008, "Can't create IAVSource from file"},
      {kModeVideoAudio, refused_with_reason, 10021017, "host says no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The checks below count the opens and read the last error of a single case, so nothing may be
    // left over from the case before.
    Restart();
    ASSERT_TRUE(timeline->SetMode(c.mode));
    AddItem("bad.mp4", c.media);
    AddItem("good.mp4", MediaScript::Regular(400, 25, 48000));
    SourcePtr source = MakeSource();
    // Cleared after the source is made, so the error checked below can only come from the read.
    testhost::ClearError();
    ASSERT_TRUE(ReadOne(source.get()).ok);
    EXPECT_EQ(testhost::LastError().code, c.code);
    EXPECT_EQ(testhost::LastError().message, c.message);
    // Two opens mean that bad.mp4 was tried once and given up. The mode may append a stream switch
    // to the path, so only the eight characters of "good.mp4" are compared.
    ASSERT_EQ(host.opens.size(), 2u);
    EXPECT_EQ(host.opens[1].path.substr(0, 8), "good.mp4");
  }
}

TEST_F(OpenItemTest, StreamsAreSwitchedOffByModeAndByReplacementTexts) {
  struct Case {
    int32_t mode;
    const char* timeline_replacement;
    const char* item_replacement;
    const char* opened;
  };
  // An id of -1 switches a stream off. The item's path already has a query, so the switch is
  // joined with '&'. Naming a replacement, for the timeline or for the item, is enough to switch
  // the clip's own sound off.
  const Case cases[] = {
      {kModeVideoAudio, "", "", "clip.mp4?x=1"},
      {kModeVideoOnly, "", "", "clip.mp4?x=1&astreamid=-1"},
      {kModeAudioOnly, "", "", "clip.mp4?x=1&vstreamid=-1"},
      {kModeVideoAudio, "missing.mp3", "", "clip.mp4?x=1&astreamid=-1"},  // even though it cannot be opened
      {kModeVideoAudio, "", "missing.mp3", "clip.mp4?x=1&astreamid=-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opened);
    Restart();
    ASSERT_TRUE(timeline->SetMode(c.mode));
    timeline->SetReplaceAudio(c.timeline_replacement, "", false);
    // The script is registered under the bare name while the item is inserted as clip.mp4?x=1, so
    // the query plays no part in finding the media.
    host.media["clip.mp4"] = MediaScript::Regular(400, 25, 48000);
    ASSERT_EQ(timeline->InsertItem(-1, "clip.mp4?x=1", "imp", 0, -1), 0);
    ASSERT_TRUE(timeline->SetItemReplaceAudio(0, c.item_replacement, "", false));
    SourcePtr source = MakeSource();
    ASSERT_TRUE(ReadOne(source.get()).ok);
    // Without this flag the loop would pass silently if the clip were not opened at all. The flag
    // also allows for other opens in the list, such as attempts at missing.mp3.
    bool found = false;
    for (const auto& open : host.opens) {
      if (open.path.rfind("clip.mp4", 0) == 0) {
        EXPECT_EQ(open.path, c.opened);
        EXPECT_EQ(open.importer, "imp");
        found = true;
      }
    }
    EXPECT_TRUE(found);
  }
}

// The clip, the timeline's track and the item's track have three different sample rates, so the
// rate of the delivered sound tells where it came from: 44100 can only be music.mp3. The losing
// track must not even be opened.
TEST_F(OpenItemTest, TheTimelineReplacementWinsOverTheItemsOwn) {
  AddItem("clip.mp4", MediaScript::Regular(400, 25, 48000));
  host.media["music.mp3"] = MediaScript::Regular(5000, 0, 44100);
  host.media["own.mp3"] = MediaScript::Regular(5000, 0, 32000);
  timeline->SetReplaceAudio("music.mp3", "", false);
  ASSERT_TRUE(timeline->SetItemReplaceAudio(0, "own.mp3", "", false));
  SourcePtr source = MakeSource();
  const std::vector<Delivery> audios = Audios(ReadAll(source.get()));
  for (const auto& open : host.opens) EXPECT_NE(open.path.rfind("own.mp3", 0), 0u) << open.path;
  ASSERT_FALSE(audios.empty());
  EXPECT_EQ(audios.front().rate, 44100);
}

TEST_F(OpenItemTest, FirstOpeningSeeksOnlyAwayFromZeroAndTheItemsTrackFollowsTheTrim) {
  AddItem("a.mp4", MediaScript::Regular(1000, 25, 48000));
  // The trim starts at 300, so b.mp4 itself has to be sought to 300 when it is opened, while its
  // replacement track begins at its own 0.
  const int32_t second = AddItem("b.mp4", MediaScript::Regular(1000, 25, 48000), 300, -1);
  host.media["own.mp3"] = MediaScript::Regular(5000, 0, 44100);
  ASSERT_TRUE(timeline->SetItemReplaceAudio(second, "own.mp3", "", false));
  SourcePtr source = MakeSource();
  std::vector<std::vector<uint32_t>> seeks;
  for (int n = 0; n < 400 && ReadOne(source.get()).ok; ++n) {
    // A read can leave no source open, for instance when the timeline has ended, and
    // live_sources[0] must not be touched then.
    if (host.live_sources.empty()) continue;
    if (host.live_sources[0]->path() == "a.mp4") {
      EXPECT_TRUE(host.live_sources[0]->seeks.empty());  // opened at 0: no seek
    } else if (seeks.empty()) {
      // The seeks are copied once, at the first read where a.mp4 no longer heads the list. Copies
      // are needed because the sources are closed before the loop ends. The order is that of
      // opening: the item's media, then its track.
      for (testhost::ScriptedSource* live : host.live_sources) seeks.push_back(live->seeks);
    }
  }
  ASSERT_EQ(seeks.size(), 2u);  // b and its track, a being closed
  EXPECT_EQ(seeks[0], std::vector<uint32_t>{300});
  // The track does get an explicit seek to 0, unlike a.mp4, which opened at 0 and got none. The
  // trim of 300 is not carried over to it.
  EXPECT_EQ(seeks[1], std::vector<uint32_t>{0});
}

TEST_F(OpenItemTest, LengthComesFromTheMediaWhenTheTrimEndIsOpen) {
  AddItem("a.mp4", MediaScript::Regular(1000, 25, 48000), 200, -1);  // plays 800 ms
  AddItem("b.mp4", MediaScript::Regular(1000, 25, 48000));
  SourcePtr source = MakeSource();
  // Both trim ends are open, so the lengths are known only once the media have been opened.
  // Playing through settles them before the seek has to find its item.
  ReadAll(source.get());
  ASSERT_TRUE(source->Seek(900));
  ASSERT_TRUE(ReadOne(source.get()).ok);
  ASSERT_EQ(host.live_sources.size(), 1u);
  EXPECT_EQ(host.live_sources[0]->path(), "b.mp4");
  // Item a covers 0 to 800, so 900 lies 100 ms into b, which has no trim of its own. A single
  // entry shows that b was opened afresh and sought once. Taking a as 1000 ms long would have led
  // to a instead.
  EXPECT_EQ(host.live_sources[0]->seeks, std::vector<uint32_t>{100});
}

// Three effects are asked for: "blur" has kind 2 and is kept, "meta" has kind 1 and is released
// again, and "missing" has no kind registered and yields no component. Neither of the last two
// stops the item from playing.
TEST_F(OpenItemTest, VideoEffectsOfKind2AreSetUpAndAppliedFromTheirStart) {
  host.component_kinds = {{"blur", 2}, {"meta", 1}};
  const int32_t index = AddItem("a.mp4", MediaScript::Regular(1000, 25, 48000));
  // The name and value lists end with a null pointer, so this one passes no parameters.
  const char* meta_names[] = {nullptr};
  ASSERT_GE(timeline->InsertItemVideoEffectEx(index, 0, 0, -1, "meta", meta_names, meta_names), 0);
  const char* names[] = {"b", "duration", "a", nullptr};
  const char* values[] = {"2", "77", "1", nullptr};
  ASSERT_GE(timeline->InsertItemVideoEffectEx(index, 1, 500, -1, "blur", names, values), 0);
  ASSERT_GE(timeline->InsertItemVideoEffectEx(index, 2, 0, 100, "missing", meta_names, meta_names), 0);
  RecordingComponent* blur = nullptr;
  // Components are made while the item is being opened, inside a read, so the hook is the way to
  // get hold of the one to watch.
  host.on_component = [&](RecordingComponent* made) {
    if (made->name() == "blur") blur = made;
  };
  SourcePtr source = MakeSource();
  std::vector<int32_t> applied;
  for (int n = 0; n < 1000; ++n) {
    const Delivery d = ReadOne(source.get());
    if (!d.ok) break;
    // The component is gone once the item closes, and its pointer with it, so it is read only
    // while it is the one live component. The list grows with each application, so it is copied
    // anew after each read and the last copy outlives the component.
    if (blur != nullptr && host.live_components.size() == 1) {
      applied.clear();
      for (const auto& a : blur->applications) {
        EXPECT_TRUE(a.in_place);
        applied.push_back(a.ms);
      }
    }
    if (n == 0) {
      ASSERT_NE(blur, nullptr);
      EXPECT_EQ(host.released_components, 1);  // "meta" is not a video effect
      // The effect's own duration argument, -1, is set first. The caller's parameters follow
      // sorted by name, not in the order given, so a caller's "duration" arrives later as a second
      // setting.
      EXPECT_EQ(blur->parameters, (std::vector<std::pair<std::string, std::string>>{
                                      {"duration", "-1"}, {"a", "1"}, {"b", "2"}, {"duration", "77"}}));
    }
  }
  // Frames at 0, 40, ... 960 ms: from 500 on, with the time since the start.
  std::vector<int32_t> expected;
  // The frame at 480 comes before the start and the one at 520 is the first after it, so the times
  // run 20, 60 and so on up to 460, twelve in all.
  for (int32_t t = 520; t < 1000; t += 40) expected.push_back(t - 500);
  EXPECT_EQ(applied, expected);
  // Creation is tried once per effect in the order of the list, including the ones that are not
  // used in the end.
  EXPECT_EQ(host.components_created, (std::vector<std::string>{"meta", "blur", "missing"}));
  source.reset();
  EXPECT_TRUE(host.live_components.empty());
}

TEST_F(OpenItemTest, AnItemOpenedAgainAfterASeekAppliesEachEffectOnce) {
  host.component_kinds = {{"blur", 2}};
  const int32_t index = AddItem("a.mp4", MediaScript::Regular(1000, 25, 48000));
  AddItem("b.mp4", MediaScript::Regular(1000, 25, 48000));
  const char* none[] = {nullptr};
  ASSERT_GE(timeline->InsertItemVideoEffectEx(index, 0, 0, -1, "blur", none, none), 0);
  SourcePtr source = MakeSource();
  // Straight through, then back into the first item twice: once after it
  // was closed by playing on, once after a seek stopped it.
  ReadAll(source.get());
  for (uint32_t back : {400u, 200u}) {
    SCOPED_TRACE(back);
    ASSERT_TRUE(source->Seek(back));
    std::vector<int32_t> times;
    // A read may bring sound without a picture, so the loop counts pictures and not reads.
    while (times.size() < 5) {
      const Delivery d = ReadOne(source.get());
      ASSERT_TRUE(d.ok);
      if (d.video) times.push_back(d.video_time);
    }
    ASSERT_EQ(host.live_components.size(), 1u) << "the item's one effect, made once for this opening";
    // The effect and its item both start at 0 on the timeline, so the time passed to the effect
    // equals the picture's time: after Seek (400) both run 400, 440 up to 560. An effect left over
    // from an earlier opening would show as extra components or applications.
    const std::vector<RecordingComponent::Application>& applied = host.live_components[0]->applications;
    ASSERT_EQ(applied.size(), times.size());
    for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(applied[i].ms, times[i]);
  }
}

TEST_F(OpenItemTest, ASeekWithinTheSameFileSeeksTheOpenSourceInsteadOfOpeningItAgain) {
  // Items 0 and 2 are cut from one file, items 1 and 3 from others; the
  // trim ends stay open, so playing through gives the items their lengths.
  AddItem("a.mp4", MediaScript::Regular(4000, 25, 48000));        // 0 .. 4000
  AddItem("b.mp4", MediaScript::Regular(4000, 25, 48000));        // .. 8000
  AddItem("a.mp4", MediaScript::Regular(4000, 25, 48000), 2000);  // .. 10000
  AddItem("c.mp4", MediaScript::Regular(4000, 25, 48000));        // .. 14000
  SourcePtr source = MakeSource();
  ReadAll(source.get());
  EXPECT_TRUE(host.live_sources.empty());  // played through: every file given back
  struct Step {
    uint32_t seek;
    const char* opens;  // the file a new open is expected for, or "" for none
    uint32_t media_seek;  // where the source playing then was sought
  };
  // The media position is the seek minus the item's start plus its trim start. For 8300 that is
  // 8300 - 8000 + 2000 = 2300, and for 10400 it is 10400 - 10000 = 400. The steps build on each
  // other, so their order matters.
  const std::vector<Step> steps = {
      {500, "a.mp4", 500},     // first: opened and sought
      {700, "", 700},          // same item
      {8300, "", 2300},        // another item of the same file
      {4200, "b.mp4", 200},    // another file
      {200, "", 200},          // back: a.mp4 is still kept
      {10400, "c.mp4", 400},   // a third file
      {4500, "b.mp4", 500},    // b.mp4, kept longest, gave way to c.mp4: opened again
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.seek);
    // Counted before the seek, because the file may be opened by Seek or by the read that follows,
    // and both belong to this step.
    const size_t opens = host.opens.size();
    ASSERT_TRUE(source->Seek(step.seek));
    const Delivery d = ReadOne(source.get());
    ASSERT_TRUE(d.ok) << testhost::LastError().message;
    if (*step.opens == '\0') {
      EXPECT_EQ(host.opens.size(), opens);
    } else {
      ASSERT_EQ(host.opens.size(), opens + 1);
      EXPECT_EQ(host.opens.back().path, step.opens);
    }
    // The playing source and at most two kept ones.
    EXPECT_LE(host.live_sources.size(), 3u);
    // Kept sources are live too, so the one playing is looked for by its latest seek. Earlier
    // entries in its list belong to previous steps.
    const testhost::ScriptedSource* playing = nullptr;
    for (const testhost::ScriptedSource* live : host.live_sources)
      if (!live->seeks.empty() && live->seeks.back() == step.media_seek) playing = live;
    EXPECT_NE(playing, nullptr) << "no source sought to " << step.media_seek;
  }
  // Destroying the source must also give back the files it merely kept open.
  source.reset();
  EXPECT_TRUE(host.live_sources.empty());
}

// The compositor's two interfaces, recording what opening tells them.
class FakeComposite final : public IAVComposite, public IAVCompositeClipEffect {
 public:
  // Stands in for a clip and for an effect's parameters alike. It writes into the compositor's own
  // log, so the order of calls across the objects can be checked in one list.
  class Part final : public IComponent, public ISimpleHTMLRender {
   public:
    // The caller gets a void pointer and casts it back to the interface. With two base classes
    // their addresses differ, so the conversion has to be made here.
    void* GetInterface(const char* name) override {
      return std::string(name) == "ISimpleHTMLRender" ? static_cast<ISimpleHTMLRender*>(this) : nullptr;
    }
    // The part is a member of FakeComposite and not on the heap, so releasing it must not destroy
    // anything.
    void Release() override {}
    int32_t GetKind() override { return 0; }
    bool SetParameter(const char* name, const char* value) override {
      log->push_back(std::string("param ") + name + "=" + value);
      return true;
    }
    bool Reposition(int32_t) override { return true; }
    IRawVideoFrame* Apply(const ClipRect*, int32_t, IRawVideoFrame* frame) override { return frame; }
    bool ApplyInPlace(const ClipRect*, int32_t, IRawVideoFrame*) override { return true; }
    bool SetText(const char* text) override {
      log->push_back(std::string("text ") + text);
      return true;
    }
    std::vector<std::string>* log = nullptr;
  };
  // The part points into this object's log, so the fake has to stay where it was built.
  FakeComposite() { part.log = &log; }
  // The info is copied, as the pointer need not outlive the call. The id is the number of clips
  // seen so far, counting the refused one: logo.png gets 1, bad.png gets -1 and text.png gets 3.
  int32_t AddClip(const char* source, const WatermarkInfo* info) override {
    infos.push_back(*info);
    log.push_back(std::string("clip ") + source);
    return std::string(source) == "bad.png" ? -1 : static_cast<int32_t>(infos.size());
  }
  IComponent* GetClip(int32_t) override { return &part; }
  int32_t AddClipEffect(int32_t clip, const char* name, int32_t start, int32_t duration) override {
    log.push_back("effect " + std::to_string(clip) + " " + name + " " + std::to_string(start) + " " +
                  std::to_string(duration));
    // A fixed id that GetClipEffectParameters insists on. Parameters reach the log only if the
    // caller passes on the id it was given here.
    return 5;
  }
  IComponent* GetClipEffectParameters(int32_t, int32_t effect) override { return effect == 5 ? &part : nullptr; }
  std::vector<WatermarkInfo> infos;
  std::vector<std::string> log;
  Part part;
};

TEST_F(OpenItemTest, WatermarksGoToTheCompositorWhichSeesEveryFrameWithTheCropRect) {
  // The compositor reports kind 7, not the 2 asked of video effects, and is used all the same.
  host.component_kinds = {{"VideoComposite", 7}};
  // Declared before the source, so it is destroyed after it and outlives the components that hold
  // pointers to it.
  FakeComposite composite;
  RecordingComponent* compositor = nullptr;
  host.on_component = [&](RecordingComponent* made) {
    // FakeComposite has two bases at different addresses, so each entry is cast to the interface
    // it is stored under.
    made->interfaces["IAVComposite"] = static_cast<IAVComposite*>(&composite);
    made->interfaces["IAVCompositeClipEffect"] = static_cast<IAVCompositeClipEffect*>(&composite);
    compositor = made;
  };
  const int32_t index = AddItem("a.mp4", MediaScript::Regular(200, 25, 48000, 2, 64, 48));
  ASSERT_TRUE(timeline->SetItemCrop(index, 4, 2, 6, 8));
  // Neighbouring fields get different values, so two of them swapped on the way to the compositor
  // would show in the checks below.
  WatermarkInfo info{};
  info.watermark_item_offset = 10;
  info.duration = 20;
  info.start = 30;
  info.zIndex = 2;
  info.loop = 1;
  info.x = -5;
  info.y = 6;
  info.xAlign = 1;
  info.yAlign = 2;
  info.width = 100;
  info.height = 50;
  ASSERT_GE(timeline->InsertItemWatermark(index, 0, "logo.png", "", &info), 0);
  // The fake refuses this clip, so neither its text nor the "fade" effect attached to it below may
  // reach the log.
  ASSERT_GE(timeline->InsertItemWatermark(index, 1, "bad.png", "ignored", &info), 0);
  ASSERT_GE(timeline->InsertItemWatermark(index, 2, "text.png", "Hello", &info), 0);
  const char* names[] = {"z", "a", nullptr};
  const char* values[] = {"26", "1", nullptr};
  ASSERT_GE(timeline->InsertItemWatermarkEffect(index, 1, 0, 0, 100, "fade", names, values), 0);
  ASSERT_GE(timeline->InsertItemWatermarkEffect(index, 2, 0, 5, -2, "spin", names, values), 0);
  SourcePtr source = MakeSource();
  const std::vector<Delivery> videos = Videos(ReadAll(source.get(), 3));
  // The empty text of logo.png causes no text call. "spin" belongs to the third watermark, whose
  // clip id is 3, and its duration of -2 is passed on as it is. Its parameters arrive sorted by
  // name, "a" before "z".
  EXPECT_EQ(composite.log, (std::vector<std::string>{"clip logo.png", "clip bad.png", "clip text.png", "text Hello",
                                                     "effect 3 spin 5 -2", "param a=1", "param z=26"}));
  ASSERT_EQ(composite.infos.size(), 3u);
  const WatermarkInfo& got = composite.infos[0];
  EXPECT_EQ(got.watermark_item_offset, 10);
  EXPECT_EQ(got.duration, 20);
  EXPECT_EQ(got.start, 30);
  EXPECT_EQ(got.zIndex, 2);
  EXPECT_EQ(got.loop, 1);
  EXPECT_EQ(got.x, -5);
  EXPECT_EQ(got.y, 6);
  EXPECT_EQ(got.xAlign, 1);
  EXPECT_EQ(got.yAlign, 2);
  EXPECT_EQ(got.width, 100);
  EXPECT_EQ(got.height, 50);
  ASSERT_NE(compositor, nullptr);
  ASSERT_FALSE(videos.empty());
  ASSERT_FALSE(compositor->applications.empty());
  const ClipRect rect = compositor->applications[0].rect;
  EXPECT_EQ(rect.x, 4);
  EXPECT_EQ(rect.y, 2);
  EXPECT_EQ(rect.reserved, 0);
  EXPECT_EQ(rect.placement, 3);
  // Left and right crop both come off the width, 64 - 6 - 4 = 54, and top and bottom off the
  // height, 48 - 8 - 2 = 38.
  EXPECT_EQ(rect.width, 64 - 6 - 4);
  EXPECT_EQ(rect.height, 48 - 8 - 2);
  EXPECT_EQ(rec::Count("CreateRawVideoFrameCropPan"), 1u);
  // Two calls come before the four setters. A further base library call made earlier, in
  // construction or opening, would shift this window.
  const std::vector<std::string> crop_calls(rec::Calls().begin() + 2, rec::Calls().begin() + 6);
  EXPECT_EQ(crop_calls,
            (std::vector<std::string>{"SetCropLeft 4", "SetCropTop 2", "SetCropRight 6", "SetCropBottom 8"}));
  // One crop for each frame the compositor saw.
  EXPECT_EQ(rec::Count("ApplyCrop"), compositor->applications.size());
}

TEST_F(OpenItemTest, NoCropMeansNoCropPanObject) {
  AddItem("a.mp4", MediaScript::Regular(200, 25, 48000));
  SourcePtr source = MakeSource();
  EXPECT_FALSE(Videos(ReadAll(source.get())).empty());
  EXPECT_EQ(rec::Count("CreateRawVideoFrameCropPan"), 0u);
  EXPECT_EQ(rec::Count("ApplyCrop"), 0u);
}

}  // namespace
}  // namespace playback_test
