// seix info: the movie description (from the importer) and the items (from
// the module's model), as a table or as JSON.
#include <cstdio>

#include "timeline/TimelineTiming.h"
#include "tools/seix/Commands.h"
#include "tools/seix/Json.h"
#include "tools/seix/MovieFacts.h"
#include "tools/seix/ProjectCheck.h"
#include "tools/seix/ProjectModel.h"
#include "tools/seix/ProjectPaths.h"
#include "tools/seix/Progress.h"

namespace seix {

namespace {

using AVBased::CSimpleEditTimeLine;
using AVBased::TimelineItem;

void WriteParams(JsonWriter& j, const AVBased::EffectParams& params) {
  j.BeginObject("params");
  for (const auto& [name, value] : params) j.Value(name.c_str(), value);
  j.EndObject();
}

std::string Json(const std::string& project, const MovieFacts& movie, const CSimpleEditTimeLine& t) {
  JsonWriter j;
  j.BeginObject();
  j.Value("project", project);
  j.Value("duration_ms", static_cast<int64_t>(AVBased::TotalDuration(t)));
  j.Value("mode", t.mode);
  j.BeginObject("output");
  j.Value("width", static_cast<int32_t>(t.width)).Value("height", static_cast<int32_t>(t.height));
  j.Value("pix_fmt", t.pix_fmt).Value("fps", t.fps);
  j.Value("samplerate", static_cast<int32_t>(t.samplerate)).Value("channels", static_cast<int32_t>(t.channels));
  j.Value("littlendian", t.littlendian).Value("sampleformat", t.sampleformat);
  j.Value("replace_audio_source", t.replace_audio_source).Value("replace_audio_importer", t.replace_audio_importer);
  j.Value("replace_audio_loop", t.replace_audio_loop);
  j.EndObject();
  // Every field of every stream, as the description holds it (0 where a
  // field does not apply to the kind).
  j.BeginArray("streams");
  for (const StreamFacts& st : movie.streams) {
    j.BeginObject().Value("kind", st.kind == AVBased::kStreamVideo ? "video" : st.kind == AVBased::kStreamAudio ? "audio" : "other");
    j.Value("width", st.width).Value("height", st.height);
    j.BeginObject("frame_rate").Value("rate", st.rate).Value("scale", st.scale).EndObject();
    j.Value("aspect", st.aspect).Value("sample_rate", st.sample_rate).Value("channels", st.channels);
    j.Value("duration_seconds", st.duration_seconds).EndObject();
  }
  j.EndArray();
  j.BeginArray("items");
  const std::vector<uint32_t> starts = ItemStarts(t);
  for (size_t i = 0; i < t.items.size(); ++i) {
    const TimelineItem& it = *t.items[i];
    j.BeginObject();
    j.Value("index", static_cast<int64_t>(i)).Value("source", it.source).Value("source_importer", it.source_importer);
    j.Value("trim_start", it.trim_start).Value("trim_end", it.trim_end).Value("length", it.length);
    j.Value("start", starts[i]).Value("usable", !it.unusable);
    j.BeginObject("crop").Value("left", static_cast<int32_t>(it.crop_left)).Value("top", static_cast<int32_t>(it.crop_top));
    j.Value("right", static_cast<int32_t>(it.crop_right)).Value("bottom", static_cast<int32_t>(it.crop_bottom)).EndObject();
    j.Value("deinterlace", it.deinterlace).Value("sound_scale", it.sound_scale);
    j.Value("audio_fadein", it.audio_fadein).Value("audio_fadeout", it.audio_fadeout);
    j.Value("replace_audio_source", it.replace_audio_source).Value("replace_audio_importer", it.replace_audio_importer);
    j.Value("replace_audio_loop", it.replace_audio_loop).Value("replace_audio_failed", it.replace_audio_failed);
    j.BeginObject("media").Value("duration_ms", it.org.org_duration).Value("width", it.org.org_width);
    j.Value("height", it.org.org_height);
    j.BeginObject("frame_rate").Value("rate", AVBased::FrameRateRate(it.org.org_framerate));
    j.Value("scale", AVBased::FrameRateScale(it.org.org_framerate)).EndObject();
    j.Value("sample_rate", it.org.org_samplerate).Value("channels", it.org.org_channels);
    j.Value("aspect", it.org.org_aspect).EndObject();
    j.BeginArray("effects");
    for (const auto& e : it.video_effects) {
      j.BeginObject().Value("name", e.name).Value("start", e.start).Value("duration", e.duration);
      WriteParams(j, e.params);
      j.EndObject();
    }
    j.EndArray();
    j.BeginArray("watermarks");
    for (const auto& w : it.watermarks) {
      j.BeginObject().Value("source", w.source).Value("text", w.text).Value("start", w.start);
      j.Value("duration", w.duration).Value("watermark_item_offset", w.watermark_item_offset).Value("loop", w.loop);
      j.Value("x", w.x).Value("y", w.y).Value("xAlign", w.xAlign).Value("yAlign", w.yAlign);
      j.Value("width", w.width).Value("height", w.height).Value("zIndex", w.zIndex);
      j.BeginArray("effects");
      for (const auto& e : w.video_effects) {
        j.BeginObject().Value("name", e.name).Value("start", e.start).Value("duration", e.duration);
        WriteParams(j, e.params);
        j.EndObject();
      }
      j.EndArray().EndObject();
    }
    j.EndArray();
    j.EndObject();
  }
  j.EndArray();
  j.EndObject();
  return j.text();
}

std::string Clock(int64_t ms) {
  char buf[32];
  FormatClock(ms, buf, sizeof buf);
  return buf;
}

void Table(const std::string& project, const MovieFacts& movie, const CSimpleEditTimeLine& t) {
  std::printf("project   %s\n", project.c_str());
  std::printf("mode      %d (%s)\n", t.mode, ModeName(t.mode));
  std::printf("duration  %s (%u ms)\n", Clock(AVBased::TotalDuration(t)).c_str(), AVBased::TotalDuration(t));
  if (movie.video)
    std::printf("video     %dx%d, %.3f fps (%u/%u), aspect %d\n", movie.width, movie.height,
                movie.scale != 0 ? static_cast<double>(movie.rate) / movie.scale : 0.0, movie.rate, movie.scale,
                movie.aspect);
  if (movie.audio) std::printf("audio     %d Hz, %d channels\n", movie.sample_rate, movie.channels);
  if (!t.replace_audio_source.empty())
    std::printf("sound     replaced by %s%s\n", t.replace_audio_source.c_str(), t.replace_audio_loop ? " (looped)" : "");
  std::printf("\n  #  %-9s %-9s %-17s %-5s %s\n", "start", "length", "trim", "fx/wm", "source");
  const std::vector<uint32_t> starts = ItemStarts(t);
  for (size_t i = 0; i < t.items.size(); ++i) {
    const TimelineItem& it = *t.items[i];
    const std::string trim =
        std::to_string(it.trim_start) + ".." + (it.trim_end == -1 ? std::string("end") : std::to_string(it.trim_end));
    char fx[16];
    std::snprintf(fx, sizeof fx, "%zu/%zu", it.video_effects.size(), it.watermarks.size());
    std::printf("%3zu  %-9s %-9s %-17s %-5s %s%s\n", i, Clock(starts[i]).c_str(), Clock(it.length).c_str(),
                trim.c_str(), fx, it.source.c_str(), it.unusable ? "  [unusable: media cannot be opened]" : "");
  }
}

int Run(const Args& args) {
  const std::string project = AbsolutePath(TakeProject(args, "info"));
  Session session = MakeSession(args);
  EnterProjectFolder(project);
  AVBased::HostPtr<AVBased::IAVImporter> importer = session.OpenProject(project);
  const MovieFacts movie = DescribeOpened(*importer);
  const auto model = LoadModel(session.host(), project);
  if (args.Has("json")) std::fputs(Json(project, movie, *model).c_str(), stdout);
  else Table(project, movie, *model);
  // What the description holds but a render cannot make (seix check says the rest).
  for (const Finding& f : ValueFindings(*model)) std::fprintf(stderr, "seix info: note: %s\n", f.text.c_str());
  return 0;
}

}  // namespace

Command InfoCommand() {
  std::vector<OptionDef> options = {{"json", 0, nullptr, "print JSON (fields: tools/seix/README.md)"}};
  for (const OptionDef& o : ModuleOptions()) options.push_back(o);
  return {{"info", "PROJECT [--json]", "Describe a project: its movie and its items.",
           "The movie description comes from the importer (GetMovieInfo); item lengths, positions,\n"
           "media information, effects and watermarks from the module's own reader.",
           options},
          Run};
}

}  // namespace seix
