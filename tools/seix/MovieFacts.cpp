/*
 * Flattens an importer's movie description into plain values: a list with every stream in order,
 * plus summary fields for video and audio filled in during the same pass.
 */
#include "tools/seix/MovieFacts.h"

#include "tools/seix/Session.h"

namespace seix {

MovieFacts DescribeOpened(AVBased::IAVImporter& importer) {
  // Cleared first, so that a failure below is not reported with an earlier call's error.
  ClearThreadError();
  const AVBased::MovieInfo* movie = importer.GetMovieInfo(0);
  if (movie == nullptr) FailWithThreadError("GetMovieInfo failed");
  MovieFacts facts;
  for (int32_t i = 0; i < movie->stream_count; ++i) {
    const AVBased::StreamInfo& s = movie->streams[i];
    facts.streams.push_back({s.kind, s.width, s.height, AVBased::FrameRateRate(s.frame_rate),
                             AVBased::FrameRateScale(s.frame_rate), s.aspect, s.sample_rate, s.channel_count,
                             s.duration_seconds});
    // A later stream of the same kind overwrites the summary: audio at 44100 then 48000 leaves
    // sample_rate at 48000.
    if (s.kind == AVBased::kStreamVideo) {
      facts.video = true;
      facts.width = s.width;
      facts.height = s.height;
      facts.rate = AVBased::FrameRateRate(s.frame_rate);
      facts.scale = AVBased::FrameRateScale(s.frame_rate);
      facts.aspect = s.aspect;
    } else if (s.kind == AVBased::kStreamAudio) {
      facts.audio = true;
      facts.sample_rate = s.sample_rate;
      facts.channels = s.channel_count;
    }
    facts.duration_seconds = s.duration_seconds;
  }
  return facts;
}

}  // namespace seix
