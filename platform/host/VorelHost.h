// The reference host object over FFmpeg, for tools and tests that load the
// module. Library: vorelhost.
//
// Options: a text of ";"-separated key=value pairs, or null for defaults.
//   font=path                 TrueType font of text watermarks (default DejaVuSans)
//   protocols=file[,name...]  protocols a media source may use (default: file;
//                             file is always allowed)
//   demuxers=name[,name...]   playlist-like input formats to allow besides
//                             the default set (hls, dash, concat, image2 and
//                             other readers of further files stay refused
//                             unless named here)
//   probesize=bytes           bytes probed to find the streams (default 5000000)
//   analyzeduration=us        microseconds analysed (default 5000000)
//   timeout=ms                deadline of one blocking open or read (default 10000)
//   threads=n                 decoder threads (0 = automatic, the default)
//   log=quiet|error|warning|info  FFmpeg's own log (process-wide; default quiet,
//                             failures are reported through the error object)
// An unknown key or a bad value makes CreateVorelHost fail (null, reason in
// the thread's error object).
#pragma once

#include "plugin/AVBased.h"

#define VORELHOST_API extern "C" __attribute__((visibility("default")))

// A new host object owned by the caller (give back with ReleaseVorelHost);
// null on failure.
VORELHOST_API AVBased::IAVHost* CreateVorelHost(const char* options);
// Destroys a host object made by CreateVorelHost; null does nothing. Sources
// and components it made must be released first.
VORELHOST_API void ReleaseVorelHost(AVBased::IAVHost* host);
