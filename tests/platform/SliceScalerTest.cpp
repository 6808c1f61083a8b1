// The scaler that splits a picture into bands on threads: how many threads
// a picture gets, and that the bands together make exactly the picture one
// thread makes, also when the destination is a window inside a larger one.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "platform/avbase/SliceScaler.h"

namespace {

using vorel::ScaleShape;
using vorel::ScaleThreads;
using vorel::SliceScaler;

TEST(SliceScaler, ThreadsFollowTheLargerPictureUpToTheCores) {
  struct Case {
    int64_t src, dst;
    int32_t cores, threads;
  } cases[] = {
      {3840 * 2160, 1280 * 720, 15, 8},  // 4K into 720p
      {3840 * 2160, 1280 * 720, 2, 2},   // under taskset -c 0,1
      {1280 * 720, 3840 * 2160, 15, 8},  // scaled up: the output sets the work
      {1920 * 1080, 1280 * 720, 15, 2},
      {1280 * 720, 1280 * 720, 15, 1},
      {int64_t{1} << 20, 16, 15, 1},  // exactly one thread's share
      {(int64_t{1} << 20) + 1, 16, 15, 2},
      {7680 * 4320, 1920 * 1080, 64, 32},
      {0, 0, 15, 1},
      {1920 * 1080, 1280 * 720, 0, 1},  // no core known: the caller's thread
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.src) + " -> " + std::to_string(c.dst) + " pixels, " + std::to_string(c.cores) + " cores");
    EXPECT_EQ(ScaleThreads(c.src, c.dst, c.cores), c.threads);
  }
}

// A picture of random samples in its own buffer.
struct Picture {
  Picture(int32_t width, int32_t height, AVPixelFormat format, uint32_t seed) {
    size = av_image_fill_arrays(data, linesize, nullptr, format, width, height, 64);
    EXPECT_GT(size, 0);
    bytes.resize(static_cast<size_t>(size) + 64);
    av_image_fill_arrays(data, linesize, bytes.data(), format, width, height, 64);
    std::mt19937 random(seed);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    const bool ten_bit = d->comp[0].depth > 8;
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(random());
    if (ten_bit)  // little-endian samples below 1024
      for (size_t i = 1; i < bytes.size(); i += 2) bytes[i] &= 3;
  }
  std::vector<uint8_t> bytes;
  uint8_t* data[4] = {};
  int linesize[4] = {};
  int size = 0;
};

// The planes of the window at (x, y) of `pic` (even x and y).
void Window(Picture& pic, AVPixelFormat format, int32_t x, int32_t y, uint8_t* planes[4]) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  for (int p = 0; p < 4; ++p) {
    planes[p] = nullptr;
    if (pic.data[p] == nullptr) continue;
    const bool chroma = (p == 1 || p == 2) && !(d->flags & AV_PIX_FMT_FLAG_RGB);
    const int row = chroma ? y >> d->log2_chroma_h : y;
    planes[p] = pic.data[p] + static_cast<ptrdiff_t>(row) * pic.linesize[p] + av_image_get_linesize(format, x, p);
  }
}

TEST(SliceScaler, BandsOnThreadsMakeThePictureOneThreadMakes) {
  struct Case {
    const char* name;
    int32_t src_w, src_h;
    AVPixelFormat src_format;
    int32_t out_w, out_h;  // the whole destination picture
    int32_t x, y, w, h;    // the window scaled into
    AVPixelFormat dst_format;
  } cases[] = {
      {"4K into 720p", 3840, 2160, AV_PIX_FMT_YUV420P, 1280, 720, 0, 0, 1280, 720, AV_PIX_FMT_YUV420P},
      {"4:3 into a 16:9 window", 2880, 2160, AV_PIX_FMT_YUV420P, 1280, 720, 160, 0, 960, 720, AV_PIX_FMT_YUV420P},
      {"letterboxed", 3840, 1600, AV_PIX_FMT_YUV420P, 1920, 1080, 0, 140, 1920, 800, AV_PIX_FMT_YUV420P},
      {"BGRA into YUV", 2560, 1440, AV_PIX_FMT_BGRA, 1280, 720, 0, 0, 1280, 720, AV_PIX_FMT_YUV420P},
      {"10-bit to 8-bit, same size", 1920, 1080, AV_PIX_FMT_YUV420P10LE, 1920, 1080, 0, 0, 1920, 1080, AV_PIX_FMT_YUV420P},
      {"4:2:2 scaled up", 1280, 720, AV_PIX_FMT_YUV422P, 3840, 2160, 0, 0, 3840, 2160, AV_PIX_FMT_YUV422P},
      {"odd gray sizes", 2501, 1407, AV_PIX_FMT_GRAY8, 1301, 733, 0, 0, 1301, 733, AV_PIX_FMT_GRAY8},
  };
  constexpr uint8_t kUntouched = 0x5A;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture src(c.src_w, c.src_h, c.src_format, 7);
    const ScaleShape shape{c.src_w, c.src_h, c.src_format, c.w, c.h, c.dst_format};
    const int32_t expected_threads =
        ScaleThreads(int64_t{c.src_w} * c.src_h, int64_t{c.w} * c.h, 8);
    ASSERT_GT(expected_threads, 1) << "a case that runs on one thread compares nothing";

    std::unique_ptr<Picture> results[2];
    for (int run = 0; run < 2; ++run) {
      SliceScaler scaler(run == 0 ? 1 : 8);
      results[run] = std::make_unique<Picture>(c.out_w, c.out_h, c.dst_format, 1);
      Picture& dst = *results[run];
      std::memset(dst.bytes.data(), kUntouched, dst.bytes.size());
      uint8_t* window[4];
      Window(dst, c.dst_format, c.x, c.y, window);
      // Twice: the second scale reuses the scaler made for the shape.
      for (int again = 0; again < 2; ++again)
        ASSERT_TRUE(scaler.Scale(shape, src.data, src.linesize, window, dst.linesize));
      EXPECT_EQ(scaler.threads(), run == 0 ? 1 : expected_threads);
    }
    EXPECT_TRUE(results[0]->bytes == results[1]->bytes) << "the threaded scale differs from the one-thread scale";
    // The first plane holds the picture inside the window and nothing outside it.
    const Picture& out = *results[1];
    const int bytes_per_pixel = av_image_get_linesize(c.dst_format, 1, 0);
    int outside = 0, inside_untouched = 0;
    for (int y = 0; y < c.out_h; ++y)
      for (int x = 0; x < c.out_w * bytes_per_pixel; ++x) {
        const bool in = y >= c.y && y < c.y + c.h && x >= c.x * bytes_per_pixel && x < (c.x + c.w) * bytes_per_pixel;
        const bool untouched = out.data[0][static_cast<ptrdiff_t>(y) * out.linesize[0] + x] == kUntouched;
        if (!in && !untouched) ++outside;
        if (in && untouched) ++inside_untouched;
      }
    EXPECT_EQ(outside, 0) << "bytes written outside the window";
    EXPECT_LT(inside_untouched, c.w * c.h / 64) << "the window was not scaled into";
  }
}

TEST(SliceScaler, AConversionLibswscaleDoesNotOfferFails) {
  Picture src(64, 64, AV_PIX_FMT_YUV420P, 3);
  Picture dst(64, 64, AV_PIX_FMT_YUV420P, 3);
  SliceScaler scaler(4);
  const ScaleShape bad{64, 64, AV_PIX_FMT_YUV420P, 64, 64, AV_PIX_FMT_NONE};
  EXPECT_FALSE(scaler.Scale(bad, src.data, src.linesize, dst.data, dst.linesize));
  const ScaleShape good{64, 64, AV_PIX_FMT_YUV420P, 32, 32, AV_PIX_FMT_YUV420P};
  EXPECT_TRUE(scaler.Scale(good, src.data, src.linesize, dst.data, dst.linesize));
}

}  // namespace
