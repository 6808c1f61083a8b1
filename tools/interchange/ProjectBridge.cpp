/*
 * Carries a seix project to and from the neutral Timeline that the interchange formats work on.
 * ReadProject loads the project's model and copies output settings, items, effects and watermarks
 * out of it; WriteProject replays such data as calls on a new importer's timeline and saves the
 * result. Reading also brings along facts about the media, such as duration and size, which
 * writing does not pass on. When writing, an item must be inserted before its settings, effects
 * and watermarks, since those calls need the index that the insertion returns.
 */
#include "tools/interchange/ProjectBridge.h"

#include <limits>

#include "timeline/TimelineTiming.h"
#include "tools/interchange/FrameTime.h"
#include "tools/seix/EditArgs.h"
#include "tools/seix/ProjectModel.h"

namespace seix::interchange {

namespace {

using AVBased::ISimpleEditTimeLine;

// Given as the position to the effect and watermark inserts below; items pass -1 for theirs.
constexpr uint32_t kAppend = std::numeric_limits<uint32_t>::max();

Params ParamsOf(const AVBased::EffectParams& params) {
  Params out;
  for (const auto& [name, value] : params) out.emplace_back(name, value);
  return out;
}

// The picture rate and size the timeline's movie description states.
void Described(AVBased::CSimpleEditTimeLine& model, Timeline* t) {
  AVBased::MovieInfo movie{};
  AVBased::DescribeMovie(model, &movie);
  for (int32_t i = 0; i < movie.stream_count; ++i) {
    const AVBased::StreamInfo& s = movie.streams[i];
    if (s.kind != AVBased::kStreamVideo) continue;
    // The cast keeps the low 32 bits of the packed frame rate, which hold the divisor: 30000 over
    // 1001 gives about 29.97.
    const uint32_t num = AVBased::FrameRateRate(s.frame_rate), den = static_cast<uint32_t>(s.frame_rate);
    // Fills the rate only if the project's own fps left it unset; the tests on num and den also
    // keep the division from meeting a zero.
    if (t->rate.num == 0 && num > 0 && den > 0) t->rate = RateOfFps(static_cast<double>(num) / den);
    t->picture_width = s.width;
    t->picture_height = s.height;
    // The first video stream decides. Leaving the loop rather than the function lets
    // FreeMovieStreams below still run.
    break;
  }
  AVBased::FreeMovieStreams(&movie);
}

// The message comes from the thread's error state, which is why callers use ClearThreadError
// first: an older error would otherwise be reported for this call.
void Expect(bool ok, const std::string& what) {
  if (!ok) FailWithThreadError(what);
}

}  // namespace

Timeline ReadProject(const Session& session, const std::string& project) {
  const auto model = LoadModel(session.host(), project);
  Timeline t;
  // Without a slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole string is
  // kept.
  const std::string base = project.substr(project.find_last_of('/') + 1);
  // "cut.seix" becomes "cut", while a file called just ".seix" keeps its name instead of ending up
  // with an empty one.
  t.name = base.size() > 5 && base.compare(base.size() - 5, 5, ".seix") == 0 ? base.substr(0, base.size() - 5) : base;
  Output& o = t.output;
  o.mode = model->mode;
  o.width = model->width;
  o.height = model->height;
  o.pix_fmt = model->pix_fmt;
  o.fps = model->fps;
  o.samplerate = model->samplerate;
  o.channels = model->channels;
  o.littlendian = model->littlendian;
  o.sampleformat = model->sampleformat;
  o.replace_audio = {model->replace_audio_source, model->replace_audio_importer, model->replace_audio_loop};
  // Must come before Described, which leaves a rate that is already set alone.
  if (model->fps > 0) t.rate = RateOfFps(model->fps);
  Described(*model, &t);
  for (const auto& item : model->items) {
    Clip c;
    c.source = item->source;
    c.importer = item->source_importer;
    c.trim_start = item->trim_start;
    c.trim_end = item->trim_end;
    // Left, top, right, bottom; WriteProject unpacks the array in the same order.
    c.crop[0] = item->crop_left;
    c.crop[1] = item->crop_top;
    c.crop[2] = item->crop_right;
    c.crop[3] = item->crop_bottom;
    c.deinterlace = item->deinterlace;
    c.volume = item->sound_scale;
    c.fade_in = item->audio_fadein;
    c.fade_out = item->audio_fadeout;
    c.replace_audio = {item->replace_audio_source, item->replace_audio_importer, item->replace_audio_loop};
    for (const auto& e : item->video_effects) c.effects.push_back({e.name, e.start, e.duration, ParamsOf(e.params)});
    for (const auto& w : item->watermarks) {
      Watermark m;
      m.source = w.source;
      m.text = w.text;
      m.start = w.start;
      m.duration = w.duration;
      m.offset = w.watermark_item_offset;
      m.loop = w.loop;
      m.x = w.x;
      m.y = w.y;
      m.x_align = w.xAlign;
      m.y_align = w.yAlign;
      m.width = w.width;
      m.height = w.height;
      m.z_index = w.zIndex;
      for (const auto& e : w.video_effects) m.effects.push_back({e.name, e.start, e.duration, ParamsOf(e.params)});
      c.watermarks.push_back(std::move(m));
    }
    c.usable = !item->unusable;
    // An unusable item reports length 0 whatever the model holds, and usable tells that apart from
    // a real length of 0.
    c.length = item->unusable ? 0 : item->length;
    c.media_duration = item->org.org_duration;
    c.media_width = item->org.org_width;
    c.media_height = item->org.org_height;
    t.clips.push_back(std::move(c));
  }
  return t;
}

void WriteProject(const Session& session, const Timeline& timeline, const std::string& path) {
  AVBased::HostPtr<AVBased::IAVImporter> importer = session.NewImporter();
  // A reference into the importer's timeline, so importer has to stay alive until the project is
  // saved.
  ISimpleEditTimeLine& t = *TimelineOf(*importer);
  const Output& o = timeline.output;
  ClearThreadError();
  Expect(t.SetMode(o.mode), "SetMode");
  t.SetVideoFormat(o.width, o.height, o.pix_fmt);
  Expect(t.SetFrameRate(o.fps), "SetFrameRate");
  t.SetAudioFormat(o.samplerate, o.channels, o.littlendian, o.sampleformat);
  if (!o.replace_audio.empty())
    t.SetReplaceAudio(o.replace_audio.source.c_str(),
                      o.replace_audio.importer.empty() ? nullptr : o.replace_audio.importer.c_str(), o.replace_audio.loop);
  for (const Clip& c : timeline.clips) {
    // The count before the insertion is the index the new item will get, so error messages name
    // the right item.
    const std::string at = "item " + std::to_string(t.GetItemCount());
    // Holds bare pointers into the strings of c, which outlive the insert call. Optional strings
    // that are empty are passed as null rather than as "".
    AVBased::ItemInfo info{};
    info.source = c.source.c_str();
    info.source_importer = c.importer.empty() ? nullptr : c.importer.c_str();
    info.replace_audio_source = c.replace_audio.empty() ? nullptr : c.replace_audio.source.c_str();
    info.replace_audio_importer = c.replace_audio.importer.empty() ? nullptr : c.replace_audio.importer.c_str();
    info.replace_audio_loop = c.replace_audio.loop ? 1 : 0;
    info.trim_start = c.trim_start;
    info.trim_end = c.trim_end;
    info.crop_left = c.crop[0];
    info.crop_top = c.crop[1];
    info.crop_right = c.crop[2];
    info.crop_bottom = c.crop[3];
    ClearThreadError();
    const int32_t index = t.InsertItemEx(-1, &info);
    Expect(index >= 0, "adding " + at);
    // Stops at the first setter that fails, so the thread's error is still the one that setter
    // left.
    Expect(t.SetItemSoundScale(index, c.volume) && t.SetItemDeinterlace(index, c.deinterlace) &&
               t.SetItemAudioFade(index, c.fade_in, c.fade_out),
           "setting " + at);
    for (const Effect& e : c.effects) {
      // Parallel lists: values[i] belongs to names[i]. They are declared before p and so outlive
      // it.
      std::vector<std::string> names, values;
      for (const auto& [n, v] : e.params) {
        names.push_back(n);
        values.push_back(v);
      }
      const ParamArrays p(names, values);
      Expect(t.InsertItemVideoEffectEx(index, kAppend, e.start, e.duration, e.name.c_str(), p.names(), p.values()) >= 0,
             "adding effect " + e.name + " to " + at);
    }
    for (const Watermark& w : c.watermarks) {
      // Filled by position, so the order must follow the struct's fields: offset, duration, start,
      // unlike the order in Watermark reads above.
      AVBased::WatermarkInfo wi{w.offset,
                                w.duration,
                                w.start,
                                w.z_index,
                                w.loop ? 1 : 0,
                                static_cast<int16_t>(w.x),
                                static_cast<int16_t>(w.y),
                                w.x_align,
                                w.y_align,
                                static_cast<uint16_t>(w.width),
                                static_cast<uint16_t>(w.height)};
      const int32_t k = t.InsertItemWatermark(index, kAppend, w.source.c_str(), w.text.empty() ? nullptr : w.text.c_str(), &wi);
      // Has to precede the effects, which use k as an unsigned index; a negative k would turn into
      // a huge one.
      Expect(k >= 0, "adding a watermark to " + at);
      for (const Effect& e : w.effects) {
        std::vector<std::string> names, values;
        for (const auto& [n, v] : e.params) {
          names.push_back(n);
          values.push_back(v);
        }
        const ParamArrays p(names, values);
        Expect(t.InsertItemWatermarkEffect(index, static_cast<uint32_t>(k), kAppend, e.start, e.duration, e.name.c_str(),
                                           p.names(), p.values()) >= 0,
               "adding effect " + e.name + " to watermark " + std::to_string(k) + " of " + at);
      }
    }
  }
  // The path is first used here, once all items are in, so nothing is written to it while the
  // timeline is being built.
  SaveProject(t, path, path);
}

}  // namespace seix::interchange
