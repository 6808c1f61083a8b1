// The exported factories of the base library.
//
// Constant arguments: `flags` of the converters and the resampler are
// reserved (0); CreateAudioResampler's `layout` is a speaker mask (0 = the
// default for the channel count), `interleaved` 1 = one plane, 0 = planar,
// `littlendian` the byte order of the output, `quality` 0..5 (3 = default).
#include <memory>
#include <new>

#include "platform/avbase/AudioResampler.h"
#include "platform/avbase/CropPan.h"
#include "platform/avbase/Deinterlacer.h"
#include "platform/avbase/HostError.h"
#include "platform/avbase/ImageConverter.h"
#include "plugin/ErrorCodes.h"

namespace {

// Factories answer null rather than letting an exception cross the C boundary.
template <typename Make>
auto Guard(Make make) -> decltype(make().release()) {
  try {
    return make().release();
  } catch (const std::bad_alloc&) {
    vorel::SetError(AVBased::kErrNoMemory, "No enough memory", __LINE__, "avbase");
  } catch (const std::exception& e) {
    vorel::SetError(AVBased::kErrStdException, e.what(), __LINE__, "avbase");
  }
  return nullptr;
}

}  // namespace

AVBASED_API AVBased::IImageConverter* CreateImageConverterEx(int32_t pix_fmt, int32_t width, int32_t height,
                                                             int32_t) {
  return Guard([&] { return vorel::MakeImageConverter(pix_fmt, width, height); });
}

AVBASED_API AVBased::IImageConverter* CreateImageConverter(int32_t) {
  return Guard([&] { return vorel::MakeImageConverter(-1, 0, 0); });
}

AVBASED_API AVBased::IAudioResampler* CreateAudioResampler(int32_t sampleformat, int32_t samplerate, int32_t channels,
                                                           int32_t layout, int32_t, int32_t interleaved,
                                                           int32_t littlendian, int32_t quality) {
  return Guard([&] {
    vorel::ResamplerSettings s;
    s.format = sampleformat;
    s.rate = samplerate;
    s.channels = channels;
    s.layout = static_cast<uint32_t>(layout);
    s.interleaved = interleaved != 0;
    s.little_endian = littlendian != 0;
    s.quality = quality;
    return vorel::MakeAudioResampler(s);
  });
}

AVBASED_API AVBased::IImageDeinterlace* CreateImageDeinterlace() {
  return Guard([] { return vorel::MakeDeinterlacer(); });
}

AVBASED_API AVBased::IRawVideoFrameCropPan* CreateRawVideoFrameCropPan() {
  return Guard([] { return vorel::MakeCropPan(); });
}
