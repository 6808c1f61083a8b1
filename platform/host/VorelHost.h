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
//   maxpixels=n               the largest picture a source decodes, in pixels
//                             (default 67108864, 8192 x 8192; at most 16384 a
//                             side whatever this says): a file with a larger
//                             one, as decoded or as its header states, does
//                             not open
//   threads=n                 decoder threads (0 = automatic, the default:
//                             one for sound; for pictures one a core the
//                             process may use and one more, at most eight)
//   closing=auto|background|inline  where sources the owner releases are
//                             destroyed: on a thread of the host's own, so
//                             that the release does not wait for pictures
//                             still being decoded, or on the releasing
//                             thread, so that no two decoders' pictures are
//                             held at once (auto, the default: background
//                             with four or more usable cores)
//   relay=on|off              whether a play plan (VorelHostPlanItem) is
//                             followed (default on)
//   log=quiet|error|warning|info  FFmpeg's own log (process-wide; default quiet,
//                             failures are reported through the error object)
// An unknown key or a bad value makes CreateVorelHost fail (null, reason in
// the thread's error object).
#pragma once

#include <cstdint>

#include "plugin/AVBased.h"

#define VORELHOST_API extern "C" __attribute__((visibility("default")))

// A new host object owned by the caller (give back with ReleaseVorelHost);
// null on failure.
VORELHOST_API AVBased::IAVHost* CreateVorelHost(const char* options);
// Destroys a host object made by CreateVorelHost; null does nothing. Sources
// and components it made must be released first.
VORELHOST_API void ReleaseVorelHost(AVBased::IAVHost* host);
// Opens `source` (null importer = none) on a thread of the host's own, ahead
// of the host's OpenMediaSource for it, and seeks it to `position_ms` when
// that is not negative. The next OpenMediaSource of exactly these source and
// importer strings takes the prepared source over, which then behaves as if
// opened by that call (a first Seek to `position_ms` finds it already there;
// a first Read reads from the start). Requests are served in order, a few
// at a time and at most one sought ahead; those an OpenMediaSource passes
// over are dropped. Only the calling host's speed depends on the requests.
VORELHOST_API void VorelHostOpenAhead(AVBased::IAVHost* host, const char* source, const char* importer,
                                      int32_t position_ms);
// Tells the host that, after the items planned before, its owner will
// play `source` (null importer = none; the strings exactly as its
// OpenMediaSource will get them) from media time `in_ms` to `out_ms` (-1:
// to the end). A source played as planned readies the next item's source as
// it reaches its end, handing it its picture decoder when both streams can
// share it, so that the next item's first pictures are decoded while its
// own last ones finish. A plan changes what the host's sources deliver in
// no case, only how fast.
VORELHOST_API void VorelHostPlanItem(AVBased::IAVHost* host, const char* source, const char* importer,
                                     int32_t in_ms, int32_t out_ms);
// For an owner whose consumer sets the pace (an encoder with threads of its
// own, which needs the cores more than decoders that would only run further
// ahead): the planned sources' picture decoders take `threads` threads for
// a picture of `pixels` pixels, and in proportion for larger or smaller
// ones, up to what they would take by themselves. Threads 0 gives each its
// own choice again; host option `threads` overrides both.
VORELHOST_API void VorelHostPlanDecoderThreads(AVBased::IAVHost* host, int32_t threads, int64_t pixels);
// How many times so far a source of the host handed its picture decoder
// on to the next planned item's source.
VORELHOST_API int32_t VorelHostHandOvers(AVBased::IAVHost* host);
// Pictures the decoders of planned sources returned so far, and of those the
// ones at or past their item's planned end (or owned by no item).
VORELHOST_API int32_t VorelHostPicturesDecoded(AVBased::IAVHost* host);
VORELHOST_API int32_t VorelHostPicturesDecodedPastEnd(AVBased::IAVHost* host);
// Items planned so far, and how many of them were played as planned: their
// source opened with the planned strings and started where the item starts
// (a first Seek to in_ms, or a first Read for an item starting at 0). A
// plan whose strings or starts differ from the play's costs speed only;
// these tell it.
VORELHOST_API int32_t VorelHostPlannedItems(AVBased::IAVHost* host);
VORELHOST_API int32_t VorelHostPlanFollowed(AVBased::IAVHost* host);
// The host keeps a source its owner released untouched (opened and
// described only) for the next open of the same strings, up to 16 of them
// by default: an owner that will open `count` distinct sources again (a
// project checked, loaded and played, each pass opening every item's
// media) keeps that many, so that no file is probed twice. Each kept source
// holds its file and what the probe read of it, no decoder.
VORELHOST_API void VorelHostKeepReleased(AVBased::IAVHost* host, int32_t count);
// How many times so far the host opened a media file and probed its
// streams: for its owner's OpenMediaSource, ahead of it, or to ready a
// planned item. A source handed over from an open ahead, kept from an
// untouched release or readied by a plan costs no open of its own.
VORELHOST_API int32_t VorelHostFilesOpened(AVBased::IAVHost* host);
// The effects (component kind 2, by name) CreateComponent makes, in the
// order the documentation lists them; ends with a null entry. Their
// parameters are the options of the libavfilter filter of the same name.
VORELHOST_API const char* const* VorelHostEffectNames();
