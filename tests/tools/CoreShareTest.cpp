// How seix render splits the cores between decoding and a threaded encoder,
// and which encoders count as threaded.
#include <gtest/gtest.h>

#include <string>

#include "tools/seix/CoreShare.h"
#include "tools/seix/Encoder.h"
#include "tools/seix/Session.h"

namespace seixtest {
namespace {

TEST(CoreShare, AThreadedEncoderGetsFourCoresOfFiveOnceThereAreFive) {
  // Without one, below five cores each decoder gets one thread a core.
  struct Case {
    int32_t cores;
    bool threaded;
    int32_t encoder, decoders;
  } cases[] = {
      {0, true, 1, 0},     {1, true, 1, 0},     {2, true, 2, 0},      {4, true, 4, 0},
      {5, true, 4, 2},     {9, true, 8, 2},     {10, true, 8, 2},     {15, true, 12, 3},
      {15, false, 15, 0},  {5, false, 5, 0},    {4, false, 4, 4},     {2, false, 2, 2},
      {1, false, 1, 1},    {64, true, 52, 12},  {200, true, 160, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cores) + (c.threaded ? " cores, threaded" : " cores, not threaded"));
    const seix::CoreShare share = seix::ShareCores(c.cores, c.threaded);
    EXPECT_EQ(share.encoder_threads, c.encoder);
    EXPECT_EQ(share.decoder_threads, c.decoders);
  }
}

TEST(CoreShare, TheEncoderAWriterWouldOpenTellsWhetherItIsThreaded) {
  struct Case {
    const char* format;
    const char* codec;
    bool threaded;
  } cases[] = {
      {"mp4", "", true},           // libx264, the container's H.264
      {"mp4", "libx264", true},
      {"matroska", "ffv1", true},  // slice threads
      {"nut", "", false},          // rawvideo, which copies on frame threads
      {"framemd5", "", false},
      {"yuv4mpegpipe", "", false},  // wrapped pictures
      {"wav", "", false},          // holds no pictures
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.codec);
    seix::EncodeSettings s;
    s.format = c.format;
    s.video_codec = c.codec;
    EXPECT_EQ(seix::EncodesPicturesWithThreads(s), c.threaded);
  }
  seix::EncodeSettings s;
  s.format = "mp4";
  s.video_codec = "nosuch";
  EXPECT_THROW(seix::EncodesPicturesWithThreads(s), seix::ToolError);
}

}  // namespace
}  // namespace seixtest
