// seix render: plays a project through the importer and encodes it.
#include <malloc.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/parseutils.h>
}

#include "plugin/ErrorCodes.h"
#include "tools/farm/FarmCommands.h"
#include "platform/host/UsableCores.h"
#include "tools/seix/Commands.h"
#include "tools/seix/Container.h"
#include "tools/seix/CoreShare.h"
#include "tools/seix/Encoder.h"
#include "tools/seix/FrameRange.h"
#include "tools/seix/FreedMemory.h"
#include "tools/seix/MovieFacts.h"
#include "tools/seix/OutputFile.h"
#include "tools/seix/ProjectCheck.h"
#include "tools/seix/ProjectModel.h"
#include "tools/seix/ProjectPaths.h"
#include "tools/seix/Progress.h"
#include "tools/seix/RenderOpening.h"
#include "tools/seix/TimeText.h"

namespace seix {

namespace {

constexpr int kHeaps = 2;  // malloc arenas of the whole process
constexpr int64_t kTicksPerSecond = 10000000;  // sound timestamps are 100 ns
// How far before the movie's end the last sound may stop and still count as
// played to it: what a resampler holds back, under a millisecond.
constexpr int64_t kSoundEndSlackMs = 2;

std::string Extension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

Container ChooseContainer(const std::string& forced, const std::string& output) {
  static const struct {
    const char* ext;
    Container c;
  } known[] = {
      {"mp4", {"mp4", "libx264", "aac"}},      {"m4v", {"mp4", "libx264", "aac"}},
      {"mov", {"mov", "libx264", "aac"}},      {"mkv", {"matroska", "libx264", "aac"}},
      {"wav", {"wav", "", "pcm_s16le"}},       {"y4m", {"yuv4mpegpipe", "", ""}},
      {"nut", {"nut", "rawvideo", "pcm_s16le"}},
  };
  if (!forced.empty()) {
    if (av_guess_format(forced.c_str(), nullptr, nullptr) == nullptr)
      throw UsageError{"libavformat has no muxer '" + forced + "' (see ffmpeg -muxers)"};
    for (const auto& k : known)
      if (forced == k.c.format) return k.c;
    return {forced, "", ""};
  }
  if (output == "-") return {"nut", "rawvideo", "pcm_s16le"};
  const std::string ext = Extension(output);
  for (const auto& k : known)
    if (ext == k.ext) return k.c;
  const AVOutputFormat* guessed = av_guess_format(nullptr, output.c_str(), nullptr);
  if (guessed == nullptr)
    throw UsageError{"cannot tell the container from '" + output + "'; name it with -f (e.g. -f mp4)"};
  return {guessed->name, "", ""};
}

namespace {

int64_t ParseBitrate(const Args& args, const char* name) {
  if (!args.Has(name)) return 0;
  const std::string text = args.Get(name);
  double value = 0;
  std::string number = text;
  double unit = 1;
  if (!text.empty() && (text.back() == 'k' || text.back() == 'K')) unit = 1e3, number.pop_back();
  else if (!text.empty() && (text.back() == 'M' || text.back() == 'm')) unit = 1e6, number.pop_back();
  if (!ParseNumber(number, &value) || value <= 0)
    throw UsageError{std::string("--") + name + " wants a bitrate such as 800k or 2M, not '" + text + "'"};
  return static_cast<int64_t>(value * unit);
}

bool CanHold(const std::string& format, AVMediaType type, const std::string& codec) {
  if (!codec.empty()) return true;
  const AVOutputFormat* of = av_guess_format(format.c_str(), nullptr, nullptr);
  if (of == nullptr) return false;
  return (type == AVMEDIA_TYPE_VIDEO ? of->video_codec : of->audio_codec) != AV_CODEC_ID_NONE;
}

// KEY=VALUE options of --vopt or --aopt, in order.
std::vector<std::pair<std::string, std::string>> EncoderOptions(const Args& args, const char* option) {
  std::vector<std::pair<std::string, std::string>> options;
  for (const std::string& text : args.All(option)) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
      throw UsageError{std::string("--") + option + " wants KEY=VALUE (an option of the encoder), not '" + text + "'"};
    options.emplace_back(text.substr(0, eq), text.substr(eq + 1));
  }
  return options;
}

// Why a project with a timeline of no length plays nothing.
std::string NothingToPlay(const std::string& project, const AVBased::CSimpleEditTimeLine* written) {
  if (written == nullptr || written->items.empty()) return "it has no items";
  return "none of its " + std::to_string(written->items.size()) +
         " items can be played (seix check " + project + " says why)";
}

// A render must deliver the whole timeline it describes: pictures, or
// sound when there are none, to within one frame period. Short of that a
// part was dropped while playing (an item whose media cannot be played as
// the mode needs); the output is refused unless --keep-going, and one that
// holds nothing at all is always refused.
void CheckDelivered(const std::string& project, int64_t delivered_ms, int64_t described_ms, const EncodeSettings& s,
                    bool keep_going) {
  const int64_t slack_ms = s.video ? av_rescale_q(1, av_inv_q(s.frame_rate), AVRational{1, 1000}) + 1 : 1;
  if (delivered_ms + slack_ms >= described_ms) return;
  const std::string text = "the render delivered " + FormatTimecode(delivered_ms) + " of the " +
                           FormatTimecode(described_ms) + " that " + project +
                           " describes: parts of the timeline could not be played (seix check " + project +
                           " says why)";
  if (delivered_ms <= 0 || !keep_going) throw ToolError(text + "; nothing written");
  std::fprintf(stderr, "seix render: warning: %s\n", text.c_str());
}

int Run(const Args& args) {
  // Every decoder and encoder thread would get a heap of its own, each
  // keeping what its thread freed: a render makes new threads for every
  // item, so the process grew by heaps it never used again. Two heaps held
  // the peak a quarter lower at all cores, a seventh on two, at no cost in
  // speed measured.
  mallopt(M_ARENA_MAX, kHeaps);
  KeepFreedMemory();
  if (farm::WantsFarm(args)) return farm::RenderOnFarm(args);
  const std::vector<std::string>& positional = args.positional;
  if (positional.size() == 2 && LooksLikeProject(positional[0]) && !LooksLikeProject(positional[1]) &&
      !args.Has("output"))
    throw UsageError{"the output is given with -o: seix render " + positional[0] + " -o " + positional[1]};
  // Read once: opened ahead as the module's load will open it, checked, and planned.
  std::string text;
  const std::string project = TakeProject(args, "render", &text);
  if (!args.Has("output") && args.Get("format") != "null")
    throw UsageError{"seix render needs -o OUT (or -f null to play without writing)"};
  const Container container = ChooseContainer(args.Get("format"), args.Get("output"));
  const bool to_null = container.format == "null";
  const std::string output = args.Get("output");
  const bool to_stdout = output == "-";
  const std::string output_path = to_null || to_stdout ? "" : AbsolutePath(output);
  if (to_stdout && isatty(STDOUT_FILENO)) throw UsageError{"-o - writes NUT to standard output, which is a terminal"};
  const bool overwrite = args.Has("overwrite");
  if (!output_path.empty()) CheckOutput(output_path, overwrite, FilesOfProject(project));

  EncodeSettings s;
  s.format = container.format;
  s.video_codec = args.Get("vcodec", container.video_codec);
  s.audio_codec = args.Get("acodec", container.audio_codec);
  s.pixel_format = args.Get("pix-fmt");
  s.preset = args.Get("preset");
  s.crf = static_cast<int32_t>(args.GetInt("crf", -1));
  if (args.Has("crf") && (s.crf < 0 || s.crf > 63)) throw UsageError{"--crf wants 0..63"};
  s.video_bitrate = ParseBitrate(args, "video-bitrate");
  s.audio_bitrate = ParseBitrate(args, "audio-bitrate");
  s.video_options = EncoderOptions(args, "vopt");
  s.audio_options = EncoderOptions(args, "aopt");
  s.queue_frames = static_cast<int32_t>(args.GetInt("queue", 8));
  if (s.queue_frames < 1 || s.queue_frames > 256) throw UsageError{"--queue wants 1..256"};

  // An encoder with threads of its own shares the cores with the decoders.
  const CoreShare share = ShareCores(vorel::UsableCores(), !to_null && !args.Has("no-video") && EncodesPicturesWithThreads(s));
  s.encoder_threads = share.encoder_threads;
  // Encoding, the encoder sets the pace and the playing thread can wait for
  // a released source's last pictures; destroying it beside the next one
  // would only hold both decoders' pictures at once.
  Session session = MakeSession(args, to_null ? "" : "closing=inline");
  EnterProjectFolder(project);
  OpenedForRender opened = OpenForRender(session, project, text, project, args.Has("keep-going"));
  const std::unique_ptr<AVBased::CSimpleEditTimeLine> written = std::move(opened.written);
  AVBased::HostPtr<AVBased::IAVImporter> importer = std::move(opened.importer);
  const MovieFacts movie = DescribeOpened(*importer);

  s.video = movie.video && !args.Has("no-video");
  s.audio = movie.audio && !args.Has("no-audio");
  if (s.video && !CanHold(s.format, AVMEDIA_TYPE_VIDEO, s.video_codec)) {
    s.video = false;
    std::fprintf(stderr, "seix render: note: %s holds no pictures; writing sound only\n", s.format.c_str());
  }
  if (s.audio && !CanHold(s.format, AVMEDIA_TYPE_AUDIO, s.audio_codec)) {
    s.audio = false;
    std::fprintf(stderr, "seix render: note: %s holds no sound; writing pictures only\n", s.format.c_str());
  }
  if (!s.video && !s.audio)
    throw ToolError("nothing to write: the movie has " + std::string(movie.video ? "pictures" : "") +
                    (movie.video && movie.audio ? " and " : "") + (movie.audio ? "sound" : "") +
                    ", which " + s.format + " cannot hold");

  s.width = movie.width;
  s.height = movie.height;
  if (args.Has("size")) {
    int w = 0, h = 0;
    if (av_parse_video_size(&w, &h, args.Get("size").c_str()) < 0) throw UsageError{"--size wants WxH, not '" + args.Get("size") + "'"};
    s.width = w;
    s.height = h;
  }
  s.frame_rate = AVRational{static_cast<int>(movie.rate), static_cast<int>(movie.scale)};
  if (args.Has("fps")) {
    const FrameRate rate = FrameRateArgument(args.Get("fps"), "fps");
    s.frame_rate = AVRational{rate.num, rate.den};
  }
  if (s.frame_rate.den != 0) av_reduce(&s.frame_rate.num, &s.frame_rate.den, s.frame_rate.num, s.frame_rate.den, 1 << 30);
  s.sample_rate = static_cast<int32_t>(args.GetInt("rate", movie.sample_rate));
  s.channels = static_cast<int32_t>(args.GetInt("channels", movie.channels));
  const std::string out_of_range = RenderSettingsProblem(s.video, s.width, s.height, s.frame_rate.den > 0 ? av_q2d(s.frame_rate) : 0,
                                                         s.audio, s.sample_rate, s.channels);
  if (!out_of_range.empty()) throw ToolError("cannot render an output whose " + out_of_range);

  // A range is played from a seek to its first slot and ends after its last.
  uint32_t seek_ms = 0;
  int64_t range_ms = -1;  // what the range plays, for the progress line; -1 = all
  if (args.Has("range")) {
    std::string why;
    const std::optional<TimeRange> range = ParseTimeRange(args.Get("range"), &why);
    if (!range) throw UsageError{"--range " + why};
    if (!movie.video) throw UsageError{"--range counts picture frames, and the movie has no pictures"};
    const SlotRate rate{s.frame_rate.num, s.frame_rate.den};
    const int64_t duration_ms = static_cast<int64_t>(std::llround(movie.duration_seconds * 1000.0));
    if (range->start_ms >= duration_ms) {
      throw UsageError{"--range starts at " + FormatTimecode(range->start_ms) + ", not before the timeline's end at " +
                       FormatTimecode(duration_ms)};
    }
    s.first_slot = FirstSlotFrom(range->start_ms, rate);
    if (range->end_ms) s.end_slot = FirstSlotFrom(*range->end_ms, rate);
    if (s.end_slot <= s.first_slot) throw UsageError{"--range " + args.Get("range") + " holds no frame start"};
    // Pictures joined to others by copying must not refer outside the range.
    s.closed_gop = true;
    // Without pictures, the sound still ends where the range's pictures would.
    s.count_pictures = !s.video;
    seek_ms = static_cast<uint32_t>(SlotSeekMs(s.first_slot, rate));
    range_ms = (range->end_ms ? std::min<int64_t>(*range->end_ms, duration_ms) : duration_ms) - seek_ms;
  }

  const int64_t described = movie.duration_seconds > 0 ? std::llround(movie.duration_seconds * 1000) : 0;
  if (described <= 0) throw ToolError(project + " plays nothing: " + NothingToPlay(project, written.get()));

  std::optional<OutputFile> file;
  if (to_stdout) s.path = "pipe:1";
  else if (!to_null) {
    file.emplace(output_path, overwrite);
    s.path = file->temporary();
  }

  if (seek_ms > 0) session.PlanPlayFrom(project, seek_ms);
  else if (written) session.PlanPlay(*written);
  // The decoders' share is for pictures of the output's size: a larger
  // source costs more to decode than the encoder's pictures do to encode.
  if (share.decoder_threads > 0) session.PlanDecoderThreads(share.decoder_threads, int64_t{s.width} * s.height);
  ClearThreadError();
  AVBased::HostPtr<AVBased::IAVSource> source(importer->CreateSource(0, 0, 0));
  if (!source) FailWithThreadError("CreateSource failed");
  if (seek_ms > 0) source->Seek(seek_ms);
  MovieWriter writer(s);
  const int64_t duration = range_ms >= 0 ? range_ms : source->GetDuration();
  const bool show = !args.Has("no-progress") && (args.Has("progress") || isatty(STDERR_FILENO));
  Progress progress(show, duration);

  int64_t sound_end = 0;  // where the last sound frame ends, 100 ns
  for (;;) {
    AVBased::IRawAudioFrame* audio = nullptr;
    AVBased::IRawVideoFrame* video = nullptr;
    uint32_t flags = 0;
    ClearThreadError();
    if (!source->Read(&audio, &video, &flags, 0)) {
      if (ThreadErrorCode() == AVBased::kErrEndOfTimeline) break;
      char at[32];
      FormatClock(source->GetPosition(), at, sizeof at);
      FailWithThreadError(std::string("playing stopped at ") + at);
    }
    if (video != nullptr && (s.video || s.count_pictures)) writer.Video(*video);
    if (audio != nullptr && s.audio) {
      writer.Audio(*audio);
      if (audio->GetSampleRate() > 0)
        sound_end = std::max(sound_end, audio->GetTimestamp() + av_rescale(audio->GetSampleCount(), kTicksPerSecond,
                                                                          audio->GetSampleRate()));
    }
    progress.Update(source->GetPosition() - int64_t{seek_ms});
    if (writer.done()) break;
  }
  // Sound alone lasts the movie's length to the sample. The module starts
  // each item at the millisecond nearest where the sound before it ended
  // and cuts an item's sound at its trim end, rounded down to a whole
  // sample; the writer lets sound run on across a join and so the samples
  // lost there, and those its resampler holds at the end, are made up at
  // the end. Only when the sound stops short of the length (items that
  // could not be played, --keep-going) does it end where it stops.
  const bool played_to_end = sound_end / (kTicksPerSecond / 1000) + kSoundEndSlackMs >= duration;
  writer.Finish(played_to_end ? duration : 0);
  progress.Done(duration);
  // What was written, in ms of the output's own clock.
  const int64_t delivered =
      s.video ? av_rescale_q(writer.video_frames(), av_inv_q(s.frame_rate), AVRational{1, 1000})
              : av_rescale_q(writer.audio_samples(), AVRational{1, writer.audio_rate()}, AVRational{1, 1000});
  // A range is held to its own length: from its seek to the earlier of its
  // end and the timeline's.
  const int64_t expected = range_ms >= 0 ? range_ms : std::max<int64_t>(duration, described);
  CheckDelivered(project, delivered, expected, s, args.Has("keep-going"));
  if (file) file->Commit();

  if (!args.Has("quiet")) {
    const std::string what = to_null ? "played " + project : "wrote " + (to_stdout ? std::string("standard output") : output_path);
    if (s.video)
      std::fprintf(stderr, "seix render: %s, %s, %lld frames: %s\n", what.c_str(), FormatTimecode(delivered).c_str(),
                   static_cast<long long>(writer.video_frames()), writer.Describe().c_str());
    else
      std::fprintf(stderr, "seix render: %s, %s of sound: %s\n", what.c_str(), FormatTimecode(delivered).c_str(),
                   writer.Describe().c_str());
  }
  return 0;
}

}  // namespace

Command RenderCommand() {
  std::vector<OptionDef> options = {
      {"output", 'o', "OUT", "file to write; '-' writes NUT to standard output"},
      {"overwrite", 'y', nullptr, "replace OUT when it exists (never the project or a file it uses)"},
      {"format", 'f', "NAME", "container (any libavformat muxer, e.g. mp4, matroska, framemd5, null); default from OUT's name"},
      {"vcodec", 0, "NAME", "video encoder (default: libx264 for mp4/mov/mkv, rawvideo for nut, else the muxer's)"},
      {"acodec", 0, "NAME", "audio encoder (default: aac for mp4/mov/mkv, pcm_s16le for wav/nut, else the muxer's)"},
      {"crf", 0, "N", "constant quality for encoders that have it (x264: 0 lossless .. 51 worst)"},
      {"preset", 0, "NAME", "encoder speed preset (x264: ultrafast .. veryslow)"},
      {"video-bitrate", 0, "RATE", "video bitrate, e.g. 2M"},
      {"audio-bitrate", 0, "RATE", "audio bitrate, e.g. 128k"},
      {"pix-fmt", 0, "NAME", "output pixel format (default: yuv420p when the encoder takes it)"},
      {"vopt", 0, "KEY=VALUE", "an option of the video encoder, e.g. tune=film, crf=20, x264-params=... (repeatable)"},
      {"aopt", 0, "KEY=VALUE", "an option of the audio encoder, e.g. b=96k, profile=aac_he (repeatable)"},
      {"size", 0, "WxH", "picture size; frames of another size are fitted with their aspect kept (default: the movie's)"},
      {"fps", 0, "RATE", "frame rate, e.g. 25 or 30000/1001 (default: the movie's)"},
      {"rate", 0, "HZ", "sample rate (default: the movie's)"},
      {"channels", 0, "N", "channel count (default: the movie's)"},
      {"range", 0, "START:END", "only the frames whose slots begin in START:END of the timeline (END 'end': to its end); the first is a key frame and no picture refers outside"},
      {"no-video", 0, nullptr, "leave the picture out (with --range the sound still ends where the range's pictures end)"},
      {"no-audio", 0, nullptr, "leave the sound out"},
      {"queue", 0, "N", "pictures buffered between playing and encoding (default 8)"},
      {"progress", 0, nullptr, "show the progress line even when standard error is not a terminal"},
      {"no-progress", 0, nullptr, "never show the progress line"},
      {"quiet", 'q', nullptr, "no summary line when done"},
      {"keep-going", 0, nullptr, "render even when seix check finds problems (each is printed as a warning)"},
  };
  for (const OptionDef& o : ModuleOptions()) options.push_back(o);
  for (const OptionDef& o : farm::RenderFarmOptions()) options.push_back(o);
  return {{"render", "PROJECT -o OUT [options]", "Play a project and encode it.",
           "The output is written under a temporary name beside OUT and renamed when complete;\n"
           "a failed or interrupted render leaves nothing. Relative media paths in the project\n"
           "are relative to the project's folder. -f null plays without writing (for timing);\n"
           "-f framemd5 writes one hash per frame.",
           options},
          Run};
}

}  // namespace seix
