// The exported factories of the base library.
#include "plugin/AVBased.h"

AVBASED_API AVBased::IImageConverter* CreateImageConverterEx(int32_t, int32_t, int32_t, int32_t) { return nullptr; }
AVBASED_API AVBased::IImageConverter* CreateImageConverter(int32_t) { return nullptr; }
AVBASED_API AVBased::IAudioResampler* CreateAudioResampler(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                                           int32_t, int32_t) {
  return nullptr;
}
AVBASED_API AVBased::IImageDeinterlace* CreateImageDeinterlace() { return nullptr; }
AVBASED_API AVBased::IRawVideoFrameCropPan* CreateRawVideoFrameCropPan() { return nullptr; }
