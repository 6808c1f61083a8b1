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
#include "tools/seix/TimeText.h"

namespace seix {

namespace {

using AVBased::CSimpleEditTimeLine;
using AVBased::TimelineItem;

Json Params(const AVBased::EffectParams& params) {
  // Made an object at once, so an effect without parameters still gives an object and not null.
  Json j = Json::object();
  for (const auto& [name, value] : params) j[name] = value;
  return j;
}

// Serves an item's effects and a watermark's alike; an element only needs name, start, duration
// and params.
template <class Effects>
Json EffectList(const Effects& effects) {
  Json list = Json::array();
  for (const auto& e : effects)
    list.push_back({{"name", e.name}, {"start", e.start}, {"duration", e.duration}, {"params", Params(e.params)}});
  return list;
}

// Joins the importer's stream facts with the model's output settings and items. Values stay as
// they are held, formats as codes and frame rates as rate and scale, where Table turns them into
// text. Lists are written even when empty, so a reader finds the same keys for every project.
std::string JsonOf(const std::string& project, const MovieFacts& movie, const CSimpleEditTimeLine& t) {
  Json j;
  j["project"] = project;
  // The total is unsigned (Table prints it with %u); the wider signed type keeps its value.
  j["duration_ms"] = static_cast<int64_t>(AVBased::TotalDuration(t));
  j["mode"] = t.mode;
  j["output"] = {{"width", t.width},
                 {"height", t.height},
                 {"pix_fmt", t.pix_fmt},
                 {"fps", JsonNumber(t.fps)},
                 {"samplerate", t.samplerate},
                 {"channels", t.channels},
                 {"littlendian", t.littlendian},
                 {"sampleformat", t.sampleformat},
                 {"replace_audio_source", t.replace_audio_source},
                 {"replace_audio_importer", t.replace_audio_importer},
                 {"replace_audio_loop", t.replace_audio_loop}};
  // Every field of every stream, as the description holds it (0 where a
  // field does not apply to the kind).
  j["streams"] = Json::array();
  // A stream that is neither picture nor sound is listed as "other" and not left out, so positions
  // in the array match those in movie.streams.
  for (const StreamFacts& st : movie.streams) {
    j["streams"].push_back(
        {{"kind", st.kind == AVBased::kStreamVideo ? "video" : st.kind == AVBased::kStreamAudio ? "audio" : "other"},
         {"width", st.width},
         {"height", st.height},
         {"frame_rate", {{"rate", st.rate}, {"scale", st.scale}}},
         {"aspect", st.aspect},
         {"sample_rate", st.sample_rate},
         {"channels", st.channels},
         {"duration_seconds", JsonNumber(st.duration_seconds)}});
  }
  j["items"] = Json::array();
  // Positions are worked out over the whole timeline, one for each item in the same order;
  // starts[i] below relies on that.
  const std::vector<uint32_t> starts = ItemStarts(t);
  for (size_t i = 0; i < t.items.size(); ++i) {
    const TimelineItem& it = *t.items[i];
    Json item;
    item["index"] = i;
    item["source"] = it.source;
    item["source_importer"] = it.source_importer;
    item["trim_start"] = it.trim_start;
    item["trim_end"] = it.trim_end;
    item["length"] = it.length;
    item["start"] = starts[i];
    // Turned round from the model's flag: false means the item's media cannot be opened. The item
    // is still listed.
    item["usable"] = !it.unusable;
    item["crop"] = {{"left", it.crop_left}, {"top", it.crop_top}, {"right", it.crop_right}, {"bottom", it.crop_bottom}};
    item["deinterlace"] = it.deinterlace;
    item["sound_scale"] = JsonNumber(it.sound_scale);
    item["audio_fadein"] = it.audio_fadein;
    item["audio_fadeout"] = it.audio_fadeout;
    item["replace_audio_source"] = it.replace_audio_source;
    item["replace_audio_importer"] = it.replace_audio_importer;
    item["replace_audio_loop"] = it.replace_audio_loop;
    item["replace_audio_failed"] = it.replace_audio_failed;
    // The figures of the whole media, beside the item's own trim and length above. Its frame rate
    // is one value that holds both rate and scale, taken apart by the two helpers.
    item["media"] = {{"duration_ms", it.org.org_duration},
                     {"width", it.org.org_width},
                     {"height", it.org.org_height},
                     {"frame_rate",
                      {{"rate", AVBased::FrameRateRate(it.org.org_framerate)},
                       {"scale", AVBased::FrameRateScale(it.org.org_framerate)}}},
                     {"sample_rate", it.org.org_samplerate},
                     {"channels", it.org.org_channels},
                     {"aspect", it.org.org_aspect}};
    item["effects"] = EffectList(it.video_effects);
    item["watermarks"] = Json::array();
    for (const auto& w : it.watermarks) {
      item["watermarks"].push_back({{"source", w.source},
                                    {"text", w.text},
                                    {"start", w.start},
                                    {"duration", w.duration},
                                    {"watermark_item_offset", w.watermark_item_offset},
                                    {"loop", w.loop},
                                    {"x", w.x},
                                    {"y", w.y},
                                    {"xAlign", w.xAlign},
                                    {"yAlign", w.yAlign},
                                    {"width", w.width},
                                    {"height", w.height},
                                    {"zIndex", w.zIndex},
                                    {"effects", EffectList(w.video_effects)}});
    }
    // Moved, as the item with its nested lists is not used again.
    j["items"].push_back(std::move(item));
  }
  return JsonText(j);
}

// The description's aspect is the display aspect ratio in thousandths
// (4:3 = 1333); 0 means the media did not state one.
std::string AspectText(int32_t aspect) {
  // A negative value counts as not stated too.
  if (aspect <= 0) return "display aspect not stated (square pixels)";
  static const struct {
    int32_t w, h;
  } kRatios[] = {{4, 3}, {16, 9}, {1, 1}, {3, 2}, {5, 4}, {16, 10}, {21, 9}, {9, 16}, {3, 4}};
  // Room to spare: the largest int32_t prints as 2147483.647, 26 characters with the words before
  // it.
  char text[64];
  std::snprintf(text, sizeof text, "display aspect %.3f", aspect / 1000.0);
  std::string out = text;
  // Both sides are whole thousandths and must be equal. The division cuts the fraction off, so
  // 16:9 is 16000 / 9 = 1777; 1778 finds no entry and is printed as the number alone.
  for (const auto& r : kRatios)
    if (aspect == r.w * 1000 / r.h) return out + " (" + std::to_string(r.w) + ":" + std::to_string(r.h) + ")";
  return out;
}

// Gives each time a string of its own, so one printf can take several; the temporaries live until
// that call has returned.
std::string Clock(int64_t ms) {
  char buf[32];
  FormatClock(ms, buf, sizeof buf);
  return buf;
}

// The short form for a terminal: picture, sound and replacement lines appear only where the
// project has them, and effects and watermarks are only counted. Names and figures for those are
// in the JSON.
void Table(const std::string& project, const MovieFacts& movie, const CSimpleEditTimeLine& t) {
  std::printf("project   %s\n", project.c_str());
  std::printf("mode      %d (%s)\n", t.mode, ModeName(t.mode));
  std::printf("duration  %s (%u ms)\n", Clock(AVBased::TotalDuration(t)).c_str(), AVBased::TotalDuration(t));
  if (movie.video) {
    const std::string rate = FormatFrameRate(FrameRate{static_cast<int32_t>(movie.rate), static_cast<int32_t>(movie.scale)});
    std::printf("video     %dx%d, %s fps, %s\n", movie.width, movie.height, rate.c_str(), AspectText(movie.aspect).c_str());
  }
  if (movie.audio)
    std::printf("audio     %d Hz, %d channel%s\n", movie.sample_rate, movie.channels, movie.channels == 1 ? "" : "s");
  if (!t.replace_audio_source.empty())
    std::printf("sound     replaced by %s%s\n", t.replace_audio_source.c_str(), t.replace_audio_loop ? " (looped)" : "");
  // The column widths repeat those of the row format in the loop below; change both together.
  std::printf("\n  #  %-9s %-9s %-17s %-5s %s\n", "start", "length", "trim", "fx/wm", "source");
  const std::vector<uint32_t> starts = ItemStarts(t);
  for (size_t i = 0; i < t.items.size(); ++i) {
    const TimelineItem& it = *t.items[i];
    // A trim_end of -1 is shown as the end: 500 and -1 print as "500..end". The JSON keeps the -1.
    const std::string trim =
        std::to_string(it.trim_start) + ".." + (it.trim_end == -1 ? std::string("end") : std::to_string(it.trim_end));
    // Holds two counts of up to seven digits with the slash; snprintf cuts anything longer.
    char fx[16];
    std::snprintf(fx, sizeof fx, "%zu/%zu", it.video_effects.size(), it.watermarks.size());
    std::printf("%3zu  %-9s %-9s %-17s %-5s %s%s\n", i, Clock(starts[i]).c_str(), Clock(it.length).c_str(),
                trim.c_str(), fx, it.source.c_str(), it.unusable ? "  [unusable: media cannot be opened]" : "");
  }
}

int Run(const Args& args) {
  // Made absolute before the folder is entered, so the path no longer depends on the working
  // folder.
  const std::string project = AbsolutePath(TakeProject(args, "info"));
  // Declared before the importer and the model, which are obtained through it, so it is destroyed
  // after them.
  Session session = MakeSession(args);
  EnterProjectFolder(project);
  AVBased::HostPtr<AVBased::IAVImporter> importer = session.OpenProject(project);
  const MovieFacts movie = DescribeOpened(*importer);
  const auto model = LoadModel(session.host(), project);
  // Only the chosen form goes to stdout. The notes below go to stderr, so the JSON can be piped to
  // a parser even when there are findings.
  if (args.Has("json")) std::fputs(JsonOf(project, movie, *model).c_str(), stdout);
  else Table(project, movie, *model);
  // What the description holds but a render cannot make (seix check says the rest).
  for (const Finding& f : ValueFindings(*model)) std::fprintf(stderr, "seix info: note: %s\n", f.text.c_str());
  // Findings are notes here and do not change the exit code.
  return 0;
}

}  // namespace

Command InfoCommand() {
  // Run asks for this option by the same name, "json". The module's options are appended after it,
  // so the command takes both sets.
  std::vector<OptionDef> options = {{"json", 0, nullptr, "print JSON (fields: tools/seix/README.md)"}};
  for (const OptionDef& o : ModuleOptions()) options.push_back(o);
  return {{"info", "PROJECT [--json]", "Describe a project: its movie and its items.",
           "The movie description comes from the importer (GetMovieInfo); item lengths, positions,\n"
           "media information, effects and watermarks from the module's own reader.",
           options},
          Run};
}

}  // namespace seix
