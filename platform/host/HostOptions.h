// Settings of one host object, parsed from its option text (see VorelHost.h
// for the keys).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorel {

// The widest and tallest picture a source decodes.
constexpr int64_t kMaxPictureSide = 16384;
// The most host option maxpixels allows: libavcodec's own ceiling.
constexpr int64_t kMaxPixelsCeiling = 268435455;

struct HostOptions {
  std::vector<std::string> protocols{"file"};
  std::vector<std::string> demuxers;  // allowed besides the default set
  int64_t probesize = 5000000;
  int64_t analyzeduration = 5000000;
  int32_t timeout_ms = 10000;
  // Pictures larger than this, or than kMaxPictureSide a side, are refused
  // at the open: decoding one costs memory in proportion to its size.
  int64_t max_pixels = int64_t{8192} * 8192;
  int32_t threads = 0;
  // Where released sources are destroyed: on a thread of the host's own
  // (true), on the releasing thread (false), or by the usable cores (unset).
  int32_t background_closing = -1;  // -1 unset, 0 no, 1 yes
  bool relay = true;  // follow a play plan given to the host
  int32_t log_level = -8;  // FFmpeg's log level; quiet by default
  std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

  bool AllowsProtocol(const std::string& name) const;
  bool AllowsDemuxer(const std::string& name) const;
  // Comma-separated list of protocols, as FFmpeg's protocol_whitelist wants it.
  std::string ProtocolList() const;
};

// False with a reason for an unknown key or a bad value; null text gives
// the defaults.
bool ParseHostOptions(const char* text, HostOptions* options, std::string* error);

}  // namespace vorel
