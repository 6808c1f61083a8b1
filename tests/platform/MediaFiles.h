// Test media, made once per build tree by the ffmpeg command and reused by
// every test process. Pictures carry their own frame index: every pixel of
// frame n has the gray level 4 n (Y = 4 n, neutral chroma).
#pragma once

#include <cstdint>
#include <string>

#include "plugin/AVBased.h"

namespace media {

// The path of a named clip, made on first use; fails the test when ffmpeg
// cannot make it. Names: "h264_aac.mp4" (160x120 25 fps 2 s, B-frames, GOP
// 12; AAC 48 kHz stereo), "mpeg2.mpg" (MPEG-PS, 29.97 fps 2 s, GOP 15; MP2
// 44.1 kHz mono), "ffv1.mkv" (25 fps 2 s, PCM 48 kHz stereo), "video.mp4"
// (H.264 29.97 fps 2 s, no sound), "tone44m.wav" (44.1 kHz mono 1 s),
// "tone48s.flac" (48 kHz stereo 1 s), "red.png" (32x16 RGBA, half
// transparent red), "opaque_blue.png" (16x16 blue), "h264_bframes.mp4"
// (160x120 25 fps 3 s, two B-frames, GOP 12, every key frame an IDR; AAC),
// "h264_bframes_128.mp4" (the same at 128x96), "h264_bframes_open.mp4" (the
// same with open GOPs: later key frames are recovery points).
std::string Path(const std::string& name);
// A scratch file name in the media folder (not created).
std::string Scratch(const std::string& name);
// Writes bytes to a scratch file and returns its path.
std::string WriteFile(const std::string& name, const std::string& bytes);
std::string ReadFile(const std::string& path);

// The frame index encoded in a picture: the mean luma of a central block
// divided by 4, rounded; -1 when the frame has no readable picture.
int32_t FrameIndex(AVBased::IRawVideoFrame* frame);
// Luma (or, for RGB frames, the green level) at one pixel.
int32_t LumaAt(AVBased::IRawVideoFrame* frame, int32_t x, int32_t y);

}  // namespace media
