// The base library's converter, resampler, deinterlacer and crop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tests/platform/HostFixture.h"

namespace {

// Lets a unique_ptr give an object back through its own Release() instead of delete. No null check
// is needed, as unique_ptr skips the deleter for a null pointer.
template <typename T>
struct Releaser {
  void operator()(T* t) const { t->Release(); }
};
template <typename T>
using Handle = std::unique_ptr<T, Releaser<T>>;

class BaseLibraryTest : public ::testing::Test {
 protected:
  // Opens the clip on the first call and reuses it afterwards. Frames are taken to be 40 time
  // units apart, so frame 20 is reached by seeking to 800. Callers use the returned pointer
  // without releasing it.
  AVBased::IRawVideoFrame* Decoded(int32_t n) {
    if (!source_) source_ = OpenMedia(host_.get(), media::Path("ffv1.mkv")).source;
    source_->Seek(static_cast<uint32_t>(n * 40));
    AVBased::IRawAudioFrame* a = nullptr;
    AVBased::IRawVideoFrame* v = nullptr;
    uint32_t flags = 0;
    EXPECT_TRUE(source_->Read(&a, &v, &flags, 1));
    return v;
  }
  // Declared before source_ because members are destroyed in reverse order: the source opened
  // through this host goes first.
  HostHandle host_{CreateVorelHost(nullptr)};
  SourceHandle source_;
};

TEST_F(BaseLibraryTest, ConverterFitsWithBordersAndKeepsTiming) {
  AVBased::IRawVideoFrame* in = Decoded(20);  // gray 80, 160x120
  // A repeat count of 2 is set on the input so that the check on the output can tell whether it
  // was carried over.
  in->SetRepeat(2, 40);
  struct Case {
    int32_t code, w, h;
    // The first pair is a point inside the scaled picture, the second a point in the border; a
    // negative border_x means there is no border to check.
    int32_t inside_x, inside_y, border_x, border_y;
  };
  // The picture is scaled by the smaller of the two ratios and centred. For 320x120 that is min(2,
  // 1) = 1, so the picture covers x 80 to 239 and x = 10 is border. For 160x240 it covers y 60 to
  // 179, so y = 10 is border.
  const Case cases[] = {
      {AVBased::kPixYUV420P, 320, 120, 160, 60, 10, 60},   // pillar box: 160 wide in the middle
      {AVBased::kPixBGRA, 160, 240, 80, 120, 80, 10},      // letter box
      {AVBased::kPixYUV444P, 80, 60, 40, 30, -1, -1},      // same aspect, no border
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Handle<AVBased::IImageConverter> conv(CreateImageConverterEx(c.code, c.w, c.h, 0));
    ASSERT_TRUE(conv);
    AVBased::IRawVideoFrame* out = conv->Convert(in);
    ASSERT_NE(out, nullptr);
    int32_t w = 0, h = 0;
    out->GetSize(&w, &h);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(out->GetPixelFormat(), c.code);
    // BGRA is full range while the source luma runs from 16 to 235, so 80 is stretched: 80 * 255 /
    // 219 is 93 in integers, less 18 gives 75, close to the exact (80 - 16) * 255 / 219 = 74.5.
    EXPECT_NEAR(media::LumaAt(out, c.inside_x, c.inside_y), c.code == AVBased::kPixBGRA ? 80 * 255 / 219 - 18 : 80, 3);
    if (c.border_x >= 0) {
      // Black is 16 in limited range and 0 in full range; this bound accepts both.
      EXPECT_LE(media::LumaAt(out, c.border_x, c.border_y), 16);
    }
    EXPECT_EQ(out->GetTime(), in->GetTime());
    int32_t count = 0, ms = 0;
    out->GetRepeat(&count, &ms);
    EXPECT_EQ(count, 2);
  }
  // An unknown pixel format gives no converter and leaves a non-zero code in the library's
  // exception object.
  EXPECT_EQ(CreateImageConverterEx(12345, 10, 10, 0), nullptr);
  EXPECT_NE(GetVorelException()->GetCode(), 0);
}

TEST_F(BaseLibraryTest, GenericConverterGivesDirectFormatsAndPassesThemThrough) {
  AVBased::IRawVideoFrame* in = Decoded(5);
  // Zero width and height keep the input's size, as the 160x120 check further down confirms.
  Handle<AVBased::IImageConverter> to_rgb(CreateImageConverterEx(AVBased::kPixRGB24, 0, 0, 0));
  AVBased::IRawVideoFrame* rgb = to_rgb->Convert(in);
  ASSERT_NE(rgb, nullptr);
  EXPECT_EQ(rgb->GetPixelFormat(), AVBased::kPixRGB24);
  Handle<AVBased::IImageConverter> generic(CreateImageConverter(0));
  AVBased::IRawVideoFrame* direct = generic->Convert(rgb);
  ASSERT_NE(direct, nullptr);
  EXPECT_TRUE(AVBased::IsDirectPixelFormat(direct->GetPixelFormat()));
  int32_t w = 0, h = 0;
  direct->GetSize(&w, &h);
  EXPECT_EQ(w, 160);
  EXPECT_EQ(h, 120);
  // Compares pointers: the very same frame must come back, not an equal copy.
  EXPECT_EQ(generic->Convert(in), in);  // already direct
}

TEST_F(BaseLibraryTest, ResamplerConvertsRateLayoutOrderAndVolume) {
  Opened wav = OpenMedia(host_.get(), media::Path("tone44m.wav"));  // s16 mono 44.1 kHz
  ASSERT_TRUE(wav.source);
  // This converter and the next differ only in the seventh argument, which selects little-endian
  // (1) or big-endian (0) samples.
  Handle<AVBased::IAudioResampler> le(CreateAudioResampler(AVBased::kSampleS16, 48000, 2, 0, 0, 1, 1, 3));
  Handle<AVBased::IAudioResampler> be(CreateAudioResampler(AVBased::kSampleS16, 48000, 2, 0, 0, 1, 0, 3));
  // Rate and channel count match the source, so the volume is what should change the peak.
  Handle<AVBased::IAudioResampler> quiet(CreateAudioResampler(AVBased::kSampleFloat, 44100, 1, 0, 0, 1, 1, 3));
  ASSERT_TRUE(le && be && quiet);
  quiet->SetVolume(0.5f);
  uint64_t in_samples = 0, out_samples = 0;
  int32_t in_peak = 0;
  float out_peak = 0;
  AVBased::IRawAudioFrame* a = nullptr;
  AVBased::IRawVideoFrame* v = nullptr;
  uint32_t flags = 0;
  // Ends when reading fails or when a read delivers no audio frame.
  while (wav.source->Read(&a, &v, &flags, 2) && a) {
    in_samples += a->GetSampleCount();
    int32_t size = 0;
    const auto* s = reinterpret_cast<const int16_t*>(a->GetPlane(0, &size));
    for (int32_t i = 0; i < size / 2; ++i) in_peak = std::max(in_peak, std::abs(int32_t{s[i]}));
    AVBased::IRawAudioFrame* out = le->Resample(a);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->GetSampleRate(), 48000);
    EXPECT_EQ(out->GetChannels(), 2);
    EXPECT_EQ(out->GetChannelLayout(), 0x3u);
    EXPECT_TRUE(out->IsInterleaved());
    out_samples += out->GetSampleCount();
    // Four bytes per sample: two channels of 16 bits. At least one sample is allocated so that
    // data() is a real pointer for memcpy even if the resampler returned nothing for this input.
    std::vector<uint8_t> little(static_cast<size_t>(std::max(out->GetSampleCount(), 1u)) * 4);
    out->GetPlane(0, &size);
    std::memcpy(little.data(), out->GetPlane(0, &size), static_cast<size_t>(size));
    AVBased::IRawAudioFrame* big = be->Resample(a);
    ASSERT_NE(big, nullptr);
    EXPECT_FALSE(big->IsLittleEndian());
    int32_t big_size = 0;
    const uint8_t* b = big->GetPlane(0, &big_size);
    ASSERT_EQ(big_size, size);
    // The two outputs must hold the same samples with each byte pair swapped, which is why their
    // sizes are compared first.
    for (int32_t i = 0; i + 1 < size; i += 2) ASSERT_TRUE(b[i] == little[i + 1] && b[i + 1] == little[i]);
    AVBased::IRawAudioFrame* f = quiet->Resample(a);
    ASSERT_NE(f, nullptr);
    const auto* fs = reinterpret_cast<const float*>(f->GetPlane(0, &size));
    for (int32_t i = 0; i < size / 4; ++i) out_peak = std::max(out_peak, std::abs(fs[i]));
  }
  // The ratio turns 44100 input samples into 48000. The loop never drains the resampler, so the
  // tolerance of 100 leaves room for samples still held inside it.
  EXPECT_NEAR(static_cast<double>(out_samples), in_samples * 48000.0 / 44100.0, 100);
  // Dividing by 32768 brings the 16-bit peak to float scale before halving it: a peak of 16384
  // becomes 0.5, then 0.25.
  EXPECT_NEAR(out_peak, in_peak / 32768.0 * 0.5, 0.01);
  EXPECT_EQ(CreateAudioResampler(AVBased::kSampleOpaque32A, 48000, 2, 0, 0, 1, 1, 3), nullptr);
}

TEST_F(BaseLibraryTest, DeinterlacerInterpolatesOddLines) {
  Handle<AVBased::IImageConverter> conv(CreateImageConverterEx(AVBased::kPixYUV420P, 0, 0, 0));
  Handle<AVBased::IImageConverter> to444(CreateImageConverterEx(AVBased::kPixYUV444P, 0, 0, 0));
  // The trip through 4:4:4 and back yields a frame produced by conv instead of the decoder's own,
  // and it must be writable because the test paints over it.
  AVBased::IRawVideoFrame* frame = conv->Convert(to444->Convert(Decoded(0)));
  ASSERT_TRUE(frame->IsWritable());
  uint8_t* y = frame->GetData(0);
  const int32_t stride = frame->GetStride(0);
  // Lines repeat as 100, 200, 0, 200, so every odd line except the last lies between a 100 and a 0
  // and must become 50. A result near 200 would show that the old odd line was still used.
  for (int32_t r = 0; r < 120; ++r) std::memset(y + r * stride, r % 2 ? 200 : (r % 4 ? 0 : 100), 160);
  Handle<AVBased::IImageDeinterlace> d(CreateImageDeinterlace());
  AVBased::IRawVideoFrame* copy = d->Deinterlace(frame);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(media::LumaAt(copy, 10, 1), 50);   // between 100 and 0
  EXPECT_EQ(media::LumaAt(copy, 10, 2), 0);    // even lines stay
  EXPECT_EQ(media::LumaAt(copy, 10, 119), 0);  // the last line repeats the one above
  EXPECT_EQ(media::LumaAt(frame, 10, 1), 200); // Deinterlace left its input alone
  // Comes after the checks on the copy because it overwrites the frame they compare against.
  ASSERT_TRUE(d->DeinterlaceInPlace(frame));
  EXPECT_EQ(media::LumaAt(frame, 10, 1), 50);
  EXPECT_EQ(media::LumaAt(frame, 10, 3), 50);
}

TEST_F(BaseLibraryTest, CropPointsIntoThePictureWithoutCopying) {
  AVBased::IRawVideoFrame* in = Decoded(3);
  Handle<AVBased::IRawVideoFrameCropPan> crop(CreateRawVideoFrameCropPan());
  crop->SetCropLeft(10);
  crop->SetCropTop(4);
  crop->SetCropRight(6);
  crop->SetCropBottom(2);
  AVBased::IRawVideoFrame* out = crop->ApplyCrop(in);
  ASSERT_NE(out, nullptr);
  int32_t w = 0, h = 0;
  out->GetSize(&w, &h);
  // 160 - 10 - 6 = 144 wide and 120 - 4 - 2 = 114 high.
  EXPECT_EQ(w, 144);
  EXPECT_EQ(h, 114);
  EXPECT_EQ(out->GetData(0), in->GetData(0) + 4 * in->GetStride(0) + 10);
  // Chroma has half the resolution both ways, so 4 lines and 10 pixels become 2 and 5. Even crop
  // offsets keep both planes aligned.
  EXPECT_EQ(out->GetData(1), in->GetData(1) + 2 * in->GetStride(1) + 5);
  // The stride stays that of the full picture, since each row still steps over the cropped pixels.
  EXPECT_EQ(out->GetStride(0), in->GetStride(0));
  EXPECT_EQ(out->GetTime(), in->GetTime());
  AVBased::IRawVideoFrame* kept = out->Clone();  // a view's clone owns a copy
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(media::FrameIndex(kept), 3);
  kept->Release();
  // Left 10 plus right 200 exceeds the width of 160, leaving no picture, so null is expected.
  crop->SetCropRight(200);
  EXPECT_EQ(crop->ApplyCrop(in), nullptr);
}

}  // namespace
