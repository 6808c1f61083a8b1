// Effects and the compositor of the host, on real decoded pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "tests/platform/HostFixture.h"

namespace {

// Frame n of ffv1.mkv (every pixel gray 4 n) converted into a writable
// picture of `code`.
class Pictures {
 public:
  // OpenMedia returns more than the source; only its `source` part is kept here, and it stays open
  // for the object's whole life, so each call of Frame seeks in the same media.
  explicit Pictures(AVBased::IAVHost* host) : source_(OpenMedia(host, media::Path("ffv1.mkv")).source) {}
  // Frames lie 40 ms apart, so frame 10 is found by seeking to 400 ms and reading one picture. The
  // converter that made the picture is held in a member which the next call replaces, so treat a
  // returned picture as usable only until Frame is called again.
  AVBased::IRawVideoFrame* Frame(int32_t n, int32_t code) {
    EXPECT_TRUE(source_->Seek(static_cast<uint32_t>(n * 40)));
    AVBased::IRawAudioFrame* a = nullptr;
    AVBased::IRawVideoFrame* v = nullptr;
    uint32_t flags = 0;
    EXPECT_TRUE(source_->Read(&a, &v, &flags, 1));
    // A yuv420p request takes two conversions, to yuv444p here and to yuv420p through `back_`
    // below; any other code is reached in this one step.
    converter_.reset(CreateImageConverterEx(code == AVBased::kPixYUV420P ? AVBased::kPixYUV444P : code, 160, 120, 0));
    AVBased::IRawVideoFrame* f = converter_->Convert(v);
    if (code == AVBased::kPixYUV420P) {
      back_.reset(CreateImageConverterEx(code, 160, 120, 0));
      f = back_->Convert(f);
    }
    return f;
  }

 private:
  // Converters are given back through Release(), so a unique_ptr with its default delete would not
  // do.
  struct ConverterRelease {
    void operator()(AVBased::IImageConverter* c) const { c->Release(); }
  };
  // Members are destroyed in reverse order, so the converters are released before the source whose
  // pictures they converted.
  SourceHandle source_;
  std::unique_ptr<AVBased::IImageConverter, ConverterRelease> converter_, back_;
};

// All zero stands for the whole picture: with it, a 16 wide clip aligned to the right of a 160
// wide picture lands at x = 144.
const AVBased::ClipRect kNoRect{0, 0, 0, 0, 0, 0};

class ComponentTest : public ::testing::Test {
 protected:
  // Must stay declared before `pictures_`, whose initializer already uses the host, and is for the
  // same reason destroyed after it.
  HostHandle host_{CreateVorelHost(nullptr)};
  Pictures pictures_{host_.get()};
};

// One effect and at most one parameter to set on it; `value` is read only when `param` is not
// null.
struct EffectCase {
  const char* name;
  const char* param;  // null = none
  const char* value;
};

// Rows without a parameter run on the filter's defaults. A row may name a filter that by itself
// changes the picture size, because the test expects the component to make up for it.
const EffectCase kEffects[] = {
    {"hflip", nullptr, nullptr}, {"vflip", nullptr, nullptr}, {"transpose", nullptr, nullptr},
    {"rotate", "angle", "0.3"}, {"eq", "brightness", "0.2"}, {"hue", "s", "0"}, {"negate", nullptr, nullptr},
    {"boxblur", nullptr, nullptr}, {"gblur", nullptr, nullptr}, {"avgblur", nullptr, nullptr},
    {"unsharp", nullptr, nullptr}, {"smartblur", nullptr, nullptr}, {"colorbalance", "rs", "0.3"},
    {"colorchannelmixer", "rr", "0.5"}, {"colorlevels", nullptr, nullptr}, {"colorkey", nullptr, nullptr},
    {"chromakey", nullptr, nullptr}, {"lut", nullptr, nullptr}, {"lutrgb", nullptr, nullptr},
    {"lutyuv", "y", "negval"}, {"geq", "lum", "p(X,Y)"}, {"edgedetect", nullptr, nullptr},
    {"sobel", nullptr, nullptr}, {"drawbox", nullptr, nullptr}, {"drawgrid", nullptr, nullptr},
    {"vignette", nullptr, nullptr}, {"noise", "alls", "20"}, {"crop", "w", "iw/2"}, {"pad", "w", "iw+20"},
    {"fade", nullptr, nullptr}, {"deband", nullptr, nullptr}, {"median", nullptr, nullptr},
    {"chromashift", nullptr, nullptr}, {"rgbashift", nullptr, nullptr}, {"lenscorrection", nullptr, nullptr},
    {"convolution", nullptr, nullptr}, {"exposure", nullptr, nullptr}, {"vibrance", nullptr, nullptr},
    {"colortemperature", nullptr, nullptr}, {"monochrome", nullptr, nullptr}, {"swapuv", nullptr, nullptr},
};

// Some of these filters do not keep the size on their own: crop to iw/2 gives a width of 80, pad
// to iw+20 one of 180, and transpose swaps the sides to 120x160. The component must still return
// 160x120 in the pixel format it was given.
TEST_F(ComponentTest, EveryAllowedEffectAppliesOnceKeepingSizeAndFormat) {
  for (int32_t code : {AVBased::kPixYUV420P, AVBased::kPixBGRA}) {
    for (const EffectCase& e : kEffects) {
      SCOPED_TRACE(std::string(e.name) + " on " + std::to_string(code));
      // A new component for each effect and format, so that no state of a filter set up for
      // yuv420p carries over to BGRA.
      ComponentHandle effect(host_->CreateComponent(e.name));
      ASSERT_TRUE(effect) << LastMessage();
      EXPECT_EQ(effect->GetKind(), 2);
      if (e.param) {
        ASSERT_TRUE(effect->SetParameter(e.param, e.value));
      }
      AVBased::IRawVideoFrame* in = pictures_.Frame(10, code);
      AVBased::IRawVideoFrame* out = effect->Apply(&kNoRect, 0, in);
      ASSERT_NE(out, nullptr) << LastMessage();
      int32_t w = 0, h = 0;
      out->GetSize(&w, &h);
      EXPECT_EQ(w, 160);
      EXPECT_EQ(h, 120);
      EXPECT_EQ(out->GetPixelFormat(), code);
      // The picture keeps its own time; the 0 passed to Apply is the position within the effect
      // and must not be confused with it.
      EXPECT_EQ(out->GetTime(), in->GetTime());
    }
  }
}

// The steps build on one another: the same picture is filled on its left side, then mirrored, then
// negated, so each check relies on what the step before left in it.
TEST_F(ComponentTest, EffectsChangePicturesInPlaceWithinTheirDuration) {
  AVBased::IRawVideoFrame* frame = pictures_.Frame(10, AVBased::kPixYUV420P);
  // ApplyInPlace writes into the picture it is given, so this has to hold before anything below
  // makes sense.
  ASSERT_TRUE(frame->IsWritable());
  ComponentHandle box(host_->CreateComponent("drawbox"));
  // The box covers columns 0 to 19 over the full height, which puts (5, 60) inside it and leaves
  // (150, 60) at the gray 40 of frame 10.
  ASSERT_TRUE(box->SetParameter("x", "0") && box->SetParameter("y", "0") && box->SetParameter("w", "20") &&
              box->SetParameter("h", "120") && box->SetParameter("color", "white") && box->SetParameter("t", "fill"));
  ASSERT_TRUE(box->ApplyInPlace(&kNoRect, 0, frame));
  EXPECT_GT(media::LumaAt(frame, 5, 60), 200);
  EXPECT_EQ(media::LumaAt(frame, 150, 60), 40);
  ComponentHandle flip(host_->CreateComponent("hflip"));
  // Mirroring moves column x to 159 - x: column 5 now shows the old 154, still gray, and column
  // 150 the old 9, which is white.
  ASSERT_TRUE(flip->ApplyInPlace(&kNoRect, 0, frame));
  EXPECT_EQ(media::LumaAt(frame, 5, 60), 40);
  EXPECT_GT(media::LumaAt(frame, 150, 60), 200);

  ComponentHandle negate(host_->CreateComponent("negate"));
  // The limit is inclusive: at 100 the effect still works, at 101 Apply returns the very pointer
  // it was given instead of a copy.
  ASSERT_TRUE(negate->SetParameter("duration", "100"));
  EXPECT_EQ(negate->Apply(&kNoRect, 101, frame), frame);  // over: passes unchanged
  AVBased::IRawVideoFrame* out = negate->Apply(&kNoRect, 100, frame);
  ASSERT_NE(out, frame);
  // Column 5 was gray 40 after the flip, so its negative lies well above 150.
  EXPECT_GT(media::LumaAt(out, 5, 60), 150);
}

TEST_F(ComponentTest, RefusesFiltersThatReachOutsideAndUnknownParameters) {
  for (const char* name : {"movie", "amovie", "sendcmd", "zmq", "frei0r", "ladspa", "lv2", "subtitles", "ass",
                           "drawtext", "curves", "lut3d", "haldclut", "split", "fps", "select", "yadif", "nosuch", ""}) {
    SCOPED_TRACE(name);
    // The exception object keeps its last error, so it is cleared before each name; otherwise the
    // code and message of the previous round could satisfy the checks.
    GetVorelException()->Clear();
    EXPECT_EQ(host_->CreateComponent(name), nullptr);
    EXPECT_EQ(GetVorelException()->GetCode(), 10021009);
    EXPECT_NE(LastMessage().find(std::string("'") + name + "'"), std::string::npos) << LastMessage();
  }
  ComponentHandle eq(host_->CreateComponent("eq"));
  EXPECT_TRUE(eq->SetParameter("brightness", "0.1"));
  EXPECT_FALSE(eq->SetParameter("brightness", "bright"));
  EXPECT_FALSE(eq->SetParameter("nosuch", "1"));
  // `enable` is FFmpeg's generic timeline option, which the component does not pass on; the time
  // an effect lasts is set through `duration`, and that takes a number.
  EXPECT_FALSE(eq->SetParameter("enable", "1"));
  EXPECT_FALSE(eq->SetParameter("duration", "soon"));
}

// A refused parameter says which and why, so that what a render would leave
// out can be told before it starts; the effect keeps what it had.
TEST_F(ComponentTest, RefusedParametersSayWhichAndWhy) {
  // `reason` is looked for anywhere in the message, so a row may quote just the part that matters.
  // The two while() rows show that the search for it looks inside nested calls and accepts
  // capitals and a space before the bracket.
  struct Case {
    const char* effect;
    const char* name;
    const char* value;
    const char* reason;
  } cases[] = {
      {"hue", "saturation", "0", "Effect 'hue' has no option 'saturation'"},
      {"hue", "enable", "1", "has no option 'enable'"},
      {"hue", "s", "zzz", "refuses s='zzz': not a valid value or expression"},
      {"gblur", "sigma", "2000", "refuses sigma='2000': outside 0..1024"},
      {"noise", "alls", "abc", "refuses alls='abc': not a number"},
      {"hue", "duration", "soon", "refuses duration='soon'"},
      {"hue", "h", "while(lt(ld(0),1e9), st(0, ld(0)+1))", "while() can repeat without end"},
      {"lutyuv", "y", "if(1, WHILE (1,1), 0)", "while() can repeat without end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.effect) + " " + c.name + "=" + c.value);
    ComponentHandle effect(host_->CreateComponent(c.effect));
    ASSERT_TRUE(effect);
    // Cleared after the component is made, so that the code and message can come only from
    // SetParameter.
    GetVorelException()->Clear();
    EXPECT_FALSE(effect->SetParameter(c.name, c.value));
    EXPECT_EQ(GetVorelException()->GetCode(), 10021010);
    EXPECT_NE(LastMessage().find(c.reason), std::string::npos) << LastMessage();
    // The effect must still work after the refusal, which shows that the bad value was not stored
    // to fail later in the filter.
    EXPECT_NE(effect->Apply(&kNoRect, 0, pictures_.Frame(10, AVBased::kPixYUV420P)), nullptr) << LastMessage();
  }
}

// Parameters a filter refuses for the pictures it gets, and expressions
// that would take more than the budget a frame, fail Apply with the reason.
TEST_F(ComponentTest, EffectsThatCannotWorkOnThePictureSayWhy) {
  // These values are well formed and pass SetParameter; whether they work is known only with a
  // picture at hand. A blur radius of 100000, for example, is a valid number, but boxblur allows
  // at most half the shorter side, 60 on 160x120. The geq row comes to 1.2e9 terms a pixel, and
  // with 19200 pixels to about 2.3e13 a frame.
  struct Case {
    const char* effect;
    const char* name;
    const char* value;
    const char* reason;
  } cases[] = {
      {"crop", "w", "0", "Effect 'crop' refuses w=0 on pictures of 160x120 (yuv420p)"},
      {"boxblur", "luma_radius", "100000", "Effect 'boxblur' refuses luma_radius=100000 on pictures of 160x120"},
      {"boxblur", "luma_radius", "-5", "refuses luma_radius=-5"},
      {"lutyuv", "y", "0/0", "Effect 'lutyuv' refuses y=0/0"},
      // 1000 * 1000 * 1200 terms a pixel.
      {"geq", "lum", "taylor(taylor(root(X-1,2),1),1)", "expression terms a frame of 160x120 pixels, more than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.effect) + " " + c.name + "=" + c.value);
    ComponentHandle effect(host_->CreateComponent(c.effect));
    ASSERT_TRUE(effect);
    // Acceptance is part of the case: a refusal already here would mean the value never reached
    // the check against the picture.
    ASSERT_TRUE(effect->SetParameter(c.name, c.value)) << LastMessage();
    GetVorelException()->Clear();
    EXPECT_EQ(effect->Apply(&kNoRect, 0, pictures_.Frame(10, AVBased::kPixYUV420P)), nullptr);
    EXPECT_EQ(GetVorelException()->GetCode(), 10021010);
    EXPECT_NE(LastMessage().find(c.reason), std::string::npos) << LastMessage();
  }
}

// Starts from all zero, so start, zIndex, loop and the item offset are 0 unless a test sets them.
// A duration of -1 sets no end, and 65535 for a side leaves it to the clip: with both sides so the
// picture keeps its own size, with only one it follows the aspect.
AVBased::WatermarkInfo Placed(int16_t x, int16_t y, int32_t xa, int32_t ya) {
  AVBased::WatermarkInfo info{};
  info.duration = -1;
  info.x = x;
  info.y = y;
  info.xAlign = xa;
  info.yAlign = ya;
  info.width = 65535;
  info.height = 65535;
  return info;
}

// `component` owns the object; `clips` and `effects` are plain pointers to interfaces of that same
// object, never released on their own, and must not be used once the component is gone.
struct Composite {
  ComponentHandle component;
  AVBased::IAVComposite* clips = nullptr;
  AVBased::IAVCompositeClipEffect* effects = nullptr;
};

// Returning by value moves the handle, not the component behind it, so the two interface pointers
// stay valid in the caller's copy. The checks are EXPECT because gtest's ASSERT macros work only
// in functions returning void.
Composite MakeComposite(AVBased::IAVHost* host) {
  Composite c;
  c.component.reset(host->CreateComponent("VideoComposite"));
  EXPECT_TRUE(c.component);
  // The interface is asked for by name and static_cast checks nothing at run time, so the string
  // and the type must be changed together.
  c.clips = static_cast<AVBased::IAVComposite*>(c.component->GetInterface("IAVComposite"));
  c.effects = static_cast<AVBased::IAVCompositeClipEffect*>(c.component->GetInterface("IAVCompositeClipEffect"));
  EXPECT_NE(c.clips, nullptr);
  EXPECT_NE(c.effects, nullptr);
  return c;
}

// Whether the 16x16 blue square covers exactly [x, x+16) x [y, y+16).
void ExpectBlueSquareAt(AVBased::IRawVideoFrame* f, int32_t x, int32_t y) {
  // The background is sampled where the square cannot be: at column 0 and row 0, or at 100 along
  // an axis on which the square starts at 0.
  const int32_t background = media::LumaAt(f, x == 0 ? 100 : 0, y == 0 ? 100 : 0);
  const int32_t blue = f->GetPixelFormat() == AVBased::kPixBGRA ? 0 : 41;  // green level / luma of blue
  EXPECT_NEAR(media::LumaAt(f, x, y), blue, 2);
  EXPECT_NEAR(media::LumaAt(f, x + 15, y + 15), blue, 2);
  // A square touching the left or top edge has no neighbour on that side to compare with.
  if (x > 0) {
    EXPECT_EQ(media::LumaAt(f, x - 1, y), background);
  }
  if (y > 0) {
    EXPECT_EQ(media::LumaAt(f, x, y - 1), background);
  }
  EXPECT_EQ(media::LumaAt(f, x + 16, y + 16), background);
}

TEST_F(ComponentTest, PictureWatermarksGoWhereTheirFieldsSay) {
  struct Case {
    int16_t x, y;
    int32_t xa, ya;
    AVBased::ClipRect rect;
    int32_t ex, ey;
  };
  // Alignments 0 and 1 both measure from the left or top. 2 centres and adds the offset: (160 -
  // 16) / 2 = 72, so x = 4 gives 76, and y = -4 turns 52 into 48. 3 measures inward from the far
  // edge: 160 - 16 - 10 = 134. With a rectangle at (20, 10) of 100x80 the same sums run inside it:
  // 20 + 100 - 16 = 104 and 10 + 80 - 16 = 74.
  const Case cases[] = {
      {10, 6, 0, 0, kNoRect, 10, 6},   {10, 6, 1, 1, kNoRect, 10, 6},   {0, 0, 2, 2, kNoRect, 72, 52},
      {4, -4, 2, 2, kNoRect, 76, 48},  {10, 8, 3, 3, kNoRect, 134, 96}, {0, 0, 3, 0, kNoRect, 144, 0},
      {0, 0, 3, 3, {20, 10, 0, 3, 100, 80}, 104, 74}, {2, 2, 0, 0, {20, 10, 0, 3, 100, 80}, 22, 12},
  };
  // Covers planar, semi-planar and packed layouts. The expected corners are all even, so in the
  // 4:2:0 formats the square begins on a whole chroma sample.
  for (int32_t code : {AVBased::kPixYUV420P, AVBased::kPixBGRA, AVBased::kPixNV12, AVBased::kPixYUV444P}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(code) + ": " + std::to_string(c.xa) + "," + std::to_string(c.ya) + " -> " +
                   std::to_string(c.ex) + "," + std::to_string(c.ey));
      // A composite of its own for each case; in a shared one the earlier squares would still be
      // drawn and AddClip would no longer return 0.
      Composite comp = MakeComposite(host_.get());
      const AVBased::WatermarkInfo info = Placed(c.x, c.y, c.xa, c.ya);
      ASSERT_EQ(comp.clips->AddClip(media::Path("opaque_blue.png").c_str(), &info), 0) << LastMessage();
      AVBased::IRawVideoFrame* frame = pictures_.Frame(0, code);
      ASSERT_TRUE(comp.component->ApplyInPlace(&c.rect, 0, frame)) << LastMessage();
      ExpectBlueSquareAt(frame, c.ex, c.ey);
    }
  }
}

TEST_F(ComponentTest, WatermarkTimingSizeOrderAndEffects) {
  Composite comp = MakeComposite(host_.get());
  AVBased::WatermarkInfo timed = Placed(0, 0, 0, 0);
  timed.start = 500;
  timed.duration = 1000;
  timed.width = 32;  // height follows the aspect
  ASSERT_EQ(comp.clips->AddClip(media::Path("opaque_blue.png").c_str(), &timed), 0);
  // The clip is shown from its start up to, but not including, start + duration: 500 to 1499. This
  // differs from an effect's `duration`, whose last millisecond still counts.
  for (const auto& [ms, shown] : {std::pair{499, false}, {500, true}, {1499, true}, {1500, false}}) {
    SCOPED_TRACE(ms);
    AVBased::IRawVideoFrame* frame = pictures_.Frame(0, AVBased::kPixYUV420P);
    AVBased::IRawVideoFrame* out = comp.component->Apply(&kNoRect, ms, frame);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(media::LumaAt(frame, 0, 0), 0);  // Apply leaves its input alone
    // The 32x32 square ends at (31, 31), so this pixel proves the height of 32 that was never set,
    // and (32, 32) proves that it grew no further.
    EXPECT_EQ(media::LumaAt(out, 31, 31) != 0, shown);
    EXPECT_EQ(media::LumaAt(out, 32, 32), 0);
  }

  // Higher zIndex on top, whatever the order of adding.
  Composite order = MakeComposite(host_.get());
  AVBased::WatermarkInfo top = Placed(0, 0, 0, 0);
  top.zIndex = 2;
  AVBased::WatermarkInfo below = Placed(0, 0, 0, 0);
  below.zIndex = 1;
  ASSERT_EQ(order.clips->AddClip(media::Path("opaque_blue.png").c_str(), &top), 0);
  // Ids follow the order of adding, not zIndex: the lower clip gets 1 because it came second.
  ASSERT_EQ(order.clips->AddClip(media::Path("red.png").c_str(), &below), 1);
  AVBased::IRawVideoFrame* frame = pictures_.Frame(0, AVBased::kPixYUV420P);
  ASSERT_TRUE(order.component->ApplyInPlace(&kNoRect, 0, frame));
  EXPECT_NEAR(media::LumaAt(frame, 4, 4), 41, 2);    // blue over red
  EXPECT_GT(media::LumaAt(frame, 20, 4), 20);        // half-transparent red beside it
  EXPECT_LT(media::LumaAt(frame, 20, 4), 60);

  // A clip effect changes only the clip.
  const int32_t effect = order.effects->AddClipEffect(0, "negate", 0, -1);
  ASSERT_EQ(effect, 0);
  ASSERT_NE(order.effects->GetClipEffectParameters(0, effect), nullptr);
  // Clip effects obey the same list of allowed filters as CreateComponent, and an unknown clip id
  // is refused with the same -1.
  EXPECT_EQ(order.effects->AddClipEffect(0, "movie", 0, -1), -1);
  EXPECT_EQ(order.effects->AddClipEffect(7, "negate", 0, -1), -1);
  // A new black picture is needed, since the last one already has both clips drawn into it.
  frame = pictures_.Frame(0, AVBased::kPixYUV420P);
  ASSERT_TRUE(order.component->ApplyInPlace(&kNoRect, 0, frame));
  EXPECT_GT(media::LumaAt(frame, 4, 4), 150);  // negated blue is light
  // Black negated would be light, so a 0 here shows that the effect did not reach the picture
  // under the clips.
  EXPECT_EQ(media::LumaAt(frame, 100, 100), 0);
  EXPECT_EQ(order.clips->GetClip(5), nullptr);
}

// Frame n is gray 4 n, so the luma inside a clip tells which of its frames was drawn. Neighbouring
// frames differ by 4, and the tolerance of 2 keeps them apart.
TEST_F(ComponentTest, MovieWatermarksFollowTheItemTimeOffsetAndLoop) {
  Composite comp = MakeComposite(host_.get());
  AVBased::WatermarkInfo plain = Placed(0, 0, 0, 0);
  plain.width = 40;
  plain.height = 30;
  AVBased::WatermarkInfo shifted = Placed(0, 0, 3, 3);
  shifted.width = 40;
  shifted.height = 30;
  shifted.watermark_item_offset = 200;
  shifted.loop = 1;
  ASSERT_EQ(comp.clips->AddClip(media::Path("ffv1.mkv").c_str(), &plain), 0) << LastMessage();
  ASSERT_EQ(comp.clips->AddClip(media::Path("ffv1.mkv").c_str(), &shifted), 1) << LastMessage();
  struct Case {
    int32_t ms, plain_frame, shifted_frame;
  };
  // At 400 ms the plain clip shows 400 / 40 = 10 and the shifted one (400 + 200) / 40 = 15. Going
  // from 1000 back to 440 makes the clips step backwards. At 2400 the 50 frames (2000 ms) are
  // over: the plain clip stays on its last, 49, while the looping one wraps, (2600 - 2000) / 40 =
  // 15.
  for (const Case& c : {Case{400, 10, 15}, Case{1000, 25, 30}, Case{440, 11, 16}, Case{2400, 49, 15}}) {
    SCOPED_TRACE(c.ms);
    AVBased::IRawVideoFrame* frame = pictures_.Frame(40, AVBased::kPixYUV420P);  // gray 160 background
    ASSERT_TRUE(comp.component->ApplyInPlace(&kNoRect, c.ms, frame));
    // The centre of each 40x30 clip, at (20, 15) and, from the far corner, (140, 105); the middle
    // of the picture belongs to neither and must keep its background.
    EXPECT_NEAR(media::LumaAt(frame, 20, 15), 4 * c.plain_frame, 2);
    EXPECT_NEAR(media::LumaAt(frame, 140, 105), 4 * c.shifted_frame, 2);
    EXPECT_EQ(media::LumaAt(frame, 80, 60), 160);
  }
}

TEST_F(ComponentTest, TextClipsDrawTheirText) {
  Composite comp = MakeComposite(host_.get());
  const AVBased::WatermarkInfo info = Placed(8, 8, 0, 0);
  const int32_t id = comp.clips->AddClip("", &info);
  ASSERT_EQ(id, 0);
  AVBased::IComponent* clip = comp.clips->GetClip(id);
  ASSERT_NE(clip, nullptr);
  auto* text = static_cast<AVBased::ISimpleHTMLRender*>(clip->GetInterface("ISimpleHTMLRender"));
  ASSERT_NE(text, nullptr);
  ASSERT_TRUE(text->SetText("Hello<br>World &amp; more"));
  EXPECT_TRUE(clip->SetParameter("fontsize", "20"));
  // The clip takes text parameters such as the size, but not a font file by path.
  EXPECT_FALSE(clip->SetParameter("fontfile", "/etc/passwd"));
  AVBased::IRawVideoFrame* frame = pictures_.Frame(0, AVBased::kPixYUV420P);
  ASSERT_TRUE(comp.component->ApplyInPlace(&kNoRect, 0, frame));
  int32_t lit_inside = 0, lit_outside = 0;
  for (int32_t y = 0; y < 120; ++y)
    for (int32_t x = 0; x < 160; ++x) {
      // The markup gives two lines from y = 8, each allowed 26 pixels at font size 20, so lit
      // pixels must end before row 60. The right side is not bounded.
      const bool inside = x >= 8 && y >= 8 && y < 8 + 2 * 26;
      if (media::LumaAt(frame, x, y) > 128) ++(inside ? lit_inside : lit_outside);
    }
  EXPECT_GT(lit_inside, 100);
  EXPECT_EQ(lit_outside, 0);
  // A picture clip offers no text interface.
  ASSERT_EQ(comp.clips->AddClip(media::Path("red.png").c_str(), &info), 1);
  EXPECT_EQ(comp.clips->GetClip(1)->GetInterface("ISimpleHTMLRender"), nullptr);
  // A file that cannot be opened adds nothing: the id is -1 and the message names the file.
  EXPECT_EQ(comp.clips->AddClip(media::Scratch("missing.png").c_str(), &info), -1);
  EXPECT_NE(LastMessage().find("missing.png"), std::string::npos);
}

// The lit part of a text clip drawn over a black frame: its box and its
// brightest luma.
struct Lit {
  // The zeros remain when nothing was lit.
  int32_t width = 0;
  int32_t height = 0;
  int32_t brightest = 0;
};

// Draws the text alone on frame 0, which is black, and measures what it lit. The composite ends
// with the call, so no text is left over for the next one; only the numbers go out.
Lit DrawText(AVBased::IAVHost* host, Pictures& pictures, const std::string& text) {
  Composite comp = MakeComposite(host);
  const AVBased::WatermarkInfo info = Placed(4, 4, 0, 0);
  EXPECT_EQ(comp.clips->AddClip("", &info), 0);
  auto* render = static_cast<AVBased::ISimpleHTMLRender*>(comp.clips->GetClip(0)->GetInterface("ISimpleHTMLRender"));
  EXPECT_TRUE(render->SetText(text.c_str()));
  AVBased::IRawVideoFrame* frame = pictures.Frame(0, AVBased::kPixYUV420P);
  EXPECT_TRUE(comp.component->ApplyInPlace(&kNoRect, 0, frame));
  // Starts as an inside-out box that any lit pixel corrects; `right` still at -1 afterwards means
  // none was found.
  int32_t left = 160, right = -1, top = 120, bottom = -1;
  Lit lit;
  for (int32_t y = 0; y < 120; ++y)
    for (int32_t x = 0; x < 160; ++x) {
      const int32_t luma = media::LumaAt(frame, x, y);
      // Faint edges of the letters are left out of the box, yet the limit is low enough for red
      // text, which is dark in luma, to count.
      if (luma <= 40) continue;
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
      lit.brightest = std::max(lit.brightest, luma);
    }
  // Both edges are inclusive, hence the + 1: a single lit column has the width 1.
  if (right >= 0) lit.width = right - left + 1, lit.height = bottom - top + 1;
  return lit;
}

// <font> styles what it encloses: the size in pixels, the colour, the face
// (a file that cannot be used draws with the default font).
TEST_F(ComponentTest, FontMarkupStylesTheTextItEncloses) {
  // The monospaced row needs this font installed; without it the text would fall back to the
  // default face and miss the doubled width.
  const std::string mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
  // The measures every row is compared with. Size 48 is expected to double them and 12 to halve
  // them, which puts the default at 24.
  const Lit plain = DrawText(host_.get(), pictures_, "Hg");
  const Lit plain_i = DrawText(host_.get(), pictures_, "iiii");
  ASSERT_GT(plain.height, 10);
  ASSERT_GT(plain.brightest, 200);  // white by default
  // `like` refers to `plain` or `plain_i` above, so those must outlive the table.
  struct Case {
    std::string text;
    const Lit& like;
    double height_ratio;  // lit height against `like`; 0 = not checked
    double width_ratio;
    bool white;
  } cases[] = {
      {"<font size=\"48\">Hg</font>", plain, 2.0, 2.0, true},
      {"<FONT SIZE=12>Hg</FONT>", plain, 0.5, 0.5, true},
      {"<font color=\"#ff0000\">Hg</font>", plain, 1.0, 1.0, false},
      {"<font color='#FF0000' size='48'>Hg</font>", plain, 2.0, 2.0, false},
      {"<font size=48><font color=#ff0000>H</font>g</font>", plain, 2.0, 2.0, true},  // nested, g still white
      {"<font face=\"" + mono + "\">iiii</font>", plain_i, 1.0, 2.0, true},         // monospaced i are wide
      {"<font face=\"/nonexistent/font.ttf\">iiii</font>", plain_i, 1.0, 1.0, true},
      {"<font face=\"/dev/zero\">iiii</font>", plain_i, 1.0, 1.0, true},
      {"<font size=9999 color=nothex>Hg</font>", plain, 1.0, 1.0, true},  // values that do not read
      {"</font></font>Hg", plain, 1.0, 1.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Lit lit = DrawText(host_.get(), pictures_, c.text);
    // Letter boxes do not scale exactly, as edges fall on whole pixels, so a share of the expected
    // size and one more pixel are allowed: for an expected height of 36 that is 7.2 + 1.
    EXPECT_NEAR(lit.height, c.like.height * c.height_ratio, c.like.height * c.height_ratio * 0.2 + 1);
    EXPECT_NEAR(lit.width, c.like.width * c.width_ratio, c.like.width * c.width_ratio * 0.25 + 1);
    // Only the brightest pixel counts, so the nested row passes as white through its g even though
    // its H is red.
    if (c.white) EXPECT_GT(lit.brightest, 200);
    else EXPECT_LT(lit.brightest, 120);  // red is dark in luma
  }
}

}  // namespace
