// seix new/add/set/rm/list/save: building and changing a project through the
// module's ISimpleEditTimeLine, saving with its Save.
#include <sys/stat.h>

#include <cstdio>
#include <limits>
#include <optional>

extern "C" {
#include <libavutil/parseutils.h>
}

#include "tools/seix/Commands.h"
#include "tools/seix/EditArgs.h"
#include "tools/seix/FontFile.h"
#include "tools/seix/FormatNames.h"
#include "tools/seix/Json.h"
#include "tools/seix/OutputFile.h"
#include "tools/seix/ProjectCheck.h"
#include "tools/seix/ProjectModel.h"
#include "tools/seix/ProjectPaths.h"
#include "tools/seix/TimeText.h"

namespace seix {

namespace {

using AVBased::ISimpleEditTimeLine;

// The position handed to the insert calls for effects and watermarks, so that a new one goes after
// those already there.
constexpr uint32_t kAppend = std::numeric_limits<uint32_t>::max();

// Turns a failed timeline call into an exception. `what` says which step failed; the rest of the
// message is left to FailWithThreadError, which is why ClearThreadError is called ahead of many
// edits: an error left by an earlier call should not be blamed on this one.
void Expect(bool ok, const std::string& what) {
  if (!ok) FailWithThreadError(what);
}

// Every media source string the command line gives, taken from the
// caller's folder and made relative to the project's folder.
struct Sources {
  // The folder of the project being edited, set from FolderOf(project) before any source is
  // converted.
  std::string folder;
  // Used for media, replacement sounds, watermark pictures and fonts alike, so that they all
  // follow the same rule for paths in the project.
  std::string Fix(const std::string& s) const { return SourceForProject(s, folder); }
};

// What a command stored, one "name value" a setting, printed as one line.
class Stored {
 public:
  // Text is kept rather than printed at once, because an edit may still be refused after this
  // setting was applied to the timeline in memory.
  void Add(const std::string& what) { parts_.push_back(what); }
  // Prints nothing when no setting was recorded. With two it gives a line such as "item 0: trim
  // 1.5s..end, volume 0.5".
  void Print(const std::string& subject) const {
    if (parts_.empty()) return;
    std::string line = subject + ":";
    for (size_t i = 0; i < parts_.size(); ++i) line += (i == 0 ? " " : ", ") + parts_[i];
    std::printf("%s\n", line.c_str());
  }

 private:
  std::vector<std::string> parts_;
};

// A time as the commands take it back: "1.5s", "8s", "-1" as "end" where
// `end_word` is given.
std::string Shown(int32_t ms, const char* end_word = nullptr) {
  // Must come before the arithmetic, which would show the marker -1 as "-0.001s".
  if (end_word != nullptr && ms == -1) return end_word;
  char text[32];
  // Whole seconds need no decimals: 8000 gives "8s". Otherwise three decimals are written and
  // trailing zeros dropped, so 1500 goes from "1.500s" over "1.50s" to "1.5s". The loop cannot
  // reach the point, since a remainder other than 0 leaves at least one decimal that is not '0'.
  if (ms % 1000 == 0) std::snprintf(text, sizeof text, "%ds", ms / 1000);
  else std::snprintf(text, sizeof text, "%.3fs", ms / 1000.0);
  std::string out = text;
  if (out.find('.') != std::string::npos) {
    while (out[out.size() - 2] == '0') out.erase(out.size() - 2, 1);  // "1.500s" -> "1.5s"
  }
  return out;
}

// Here the file written and the name the project goes by are the same; RunSave calls SaveProject
// with two different paths.
void Save(ISimpleEditTimeLine& t, const std::string& path) { SaveProject(t, path, path); }

// Turns --item into an index that exists. With 5 items, -1 becomes 4 and -5 becomes 0, while -6
// and 5 are refused; an empty project has no valid index. The sum and the comparison are done in
// long long, so a huge number is refused before the cast could cut it down.
int32_t ItemIndex(const Args& args, ISimpleEditTimeLine& t, const char* command) {
  if (!args.Has("item")) throw UsageError{std::string("seix ") + command + " needs --item N"};
  const long long n = args.GetInt("item", -1);
  const int32_t count = t.GetItemCount();
  const long long index = n < 0 ? count + n : n;  // -1 = the last item
  if (index < 0 || index >= count)
    throw ToolError("--item " + std::to_string(n) + ": the project has " + std::to_string(count) + " items");
  return static_cast<int32_t>(index);
}

// Applies the item options to one item of the timeline in memory and notes each in `stored`. The
// order is fixed by the code, not by the command line: plain settings first, then effects, then
// watermarks, then watermark effects, which need the watermarks to exist. A throw halfway leaves
// earlier settings applied in memory, so callers save only after this has returned. Used by RunAdd
// for each new item and by RunSet for an existing one.
void ApplyItemOptions(ISimpleEditTimeLine& t, int32_t index, const Args& args, const Sources& sources, Stored& stored) {
  const std::string at = "item " + std::to_string(index);
  if (args.Has("trim") || args.Has("trim-start") || args.Has("trim-end")) {
    AVBased::ItemInfo info{};
    ClearThreadError();
    Expect(t.GetItemInfo(index, &info), "GetItemInfo of " + at);
    // Starting from the item's present trims lets --trim-start or --trim-end change one side and
    // keep the other. --trim is applied first, so the single options win over it. An item at 0..-1
    // given a start of 1500 ms ends up at 1500..-1, reported as "trim 1.5s..end".
    int32_t start = info.trim_start, end = info.trim_end;
    if (args.Has("trim")) ParseTrim(args.Get("trim"), &start, &end);
    if (args.Has("trim-start")) start = TimeArgument(args.Get("trim-start"), "trim-start");
    // "end" is not a time, so it is caught before TimeArgument would refuse it, and stored as -1,
    // the value for the end of the media.
    if (args.Has("trim-end")) end = args.Get("trim-end") == "end" ? -1 : TimeArgument(args.Get("trim-end"), "trim-end");
    Expect(t.SetItemTrim(index, start, end), "SetItemTrim of " + at);
    stored.Add("trim " + Shown(start) + ".." + Shown(end, "end"));
  }
  if (args.Has("crop")) {
    // The present crop is not read first, unlike the trims, because --crop names all four margins
    // in the order left, top, right, bottom.
    uint16_t c[4];
    ParseCrop(args.Get("crop"), c);
    Expect(t.SetItemCrop(index, c[0], c[1], c[2], c[3]), "SetItemCrop of " + at);
    stored.Add("crop " + std::to_string(c[0]) + ":" + std::to_string(c[1]) + ":" + std::to_string(c[2]) + ":" +
               std::to_string(c[3]));
  }
  if (args.Has("volume")) {
    Expect(t.SetItemSoundScale(index, args.GetNumber("volume", 1.0)), "SetItemSoundScale of " + at);
    char volume[32];
    // The value is read back from the timeline instead of repeating the argument, so the report
    // shows what the item now holds.
    std::snprintf(volume, sizeof volume, "volume %g", t.GetItemSoundScale(index));
    stored.Add(volume);
  }
  if (args.Has("deinterlace")) {
    Expect(t.SetItemDeinterlace(index, static_cast<int32_t>(args.GetInt("deinterlace", 0))), "SetItemDeinterlace of " + at);
    stored.Add("deinterlace " + std::to_string(t.GetItemDeinterlace(index)));
  }
  if (args.Has("fade") || args.Has("fade-in") || args.Has("fade-out")) {
    // The same scheme as for the trims: read both fades, let --fade replace the pair, then let
    // --fade-in and --fade-out replace one side, and write both back. --fade-in alone therefore
    // keeps the fade-out.
    int32_t in = 0, out = 0;
    Expect(t.GetItemAudioFade(index, &in, &out), "GetItemAudioFade of " + at);
    if (args.Has("fade")) ParseFade(args.Get("fade"), &in, &out);
    if (args.Has("fade-in")) in = TimeArgument(args.Get("fade-in"), "fade-in");
    if (args.Has("fade-out")) out = TimeArgument(args.Get("fade-out"), "fade-out");
    Expect(t.SetItemAudioFade(index, in, out), "SetItemAudioFade of " + at);
    stored.Add("fade in " + Shown(in) + ", out " + Shown(out));
  }
  // Removal comes before the replacement below, so when both options are given the item ends up
  // with the new sound.
  if (args.Has("no-replace-audio")) {
    Expect(t.SetItemReplaceAudio(index, nullptr, nullptr, false), "SetItemReplaceAudio of " + at);
    stored.Add("no replacement sound");
  }
  if (args.Has("replace-audio")) {
    const std::string src = sources.Fix(args.Get("replace-audio"));
    // An absent or empty importer name is passed as a null pointer, not as an empty string. This
    // option and --replace-audio-loop are looked at only together with --replace-audio.
    const std::string importer = args.Get("replace-audio-importer");
    Expect(t.SetItemReplaceAudio(index, src.c_str(), importer.empty() ? nullptr : importer.c_str(),
                                 args.Has("replace-audio-loop")),
           "SetItemReplaceAudio of " + at);
    stored.Add("replacement sound " + src + (args.Has("replace-audio-loop") ? " (looped)" : ""));
  }
  for (const std::string& text : args.All("effect")) {
    // The last argument is the duration used when the text gives none: -1 here and -2 for
    // watermark effects. The help states both, so the three places change together.
    const EffectArgument e = ParseEffect(text, "effect", -1);
    // `p` holds the parameter names and values in the form the insert call wants; it and `e` stay
    // in scope until that call has returned.
    const ParamArrays p(e.names, e.values);
    ClearThreadError();
    Expect(t.InsertItemVideoEffectEx(index, kAppend, e.start, e.duration, e.name.c_str(), p.names(), p.values()) >= 0,
           "adding effect " + e.name + " to " + at);
    stored.Add("effect " + e.name);
  }
  // The watermark that --watermark-effect will apply to, empty until one is known. It is filled by
  // the last --watermark, replaced by --watermark-index, and failing both set to the item's last
  // watermark.
  std::optional<uint32_t> watermark;
  for (const std::string& text : args.All("watermark")) {
    WatermarkArgument w = ParseWatermark(text, "watermark");
    w.source = sources.Fix(w.source);
    if (!w.font.empty()) {
      // The font is tested by the name the user gave, before Fix below rewrites it for the
      // project. The test stops the command because an unusable font would not fail by itself: the
      // text would just look different.
      const std::string problem = FontFileProblem(AbsolutePath(w.font));
      if (!problem.empty())
        throw ToolError("--watermark: font " + w.font + " cannot be used (" + problem +
                        "); the text would be drawn in the host's default font");
      w.font = sources.Fix(w.font);
    }
    // Made only now that `w` carries the source and font as the project stores them. The string is
    // a local of its own because the insert call takes a pointer into it; an empty one is passed
    // as null.
    const std::string shown_text = WatermarkText(w);
    ClearThreadError();
    const int32_t pos = t.InsertItemWatermark(index, kAppend, w.source.c_str(),
                                              shown_text.empty() ? nullptr : shown_text.c_str(), &w.info);
    Expect(pos >= 0, "adding watermark " + w.source + " to " + at);
    // Each round overwrites this, so after several --watermark options the effects go to the last
    // one added.
    watermark = static_cast<uint32_t>(pos);
    stored.Add("watermark " + (w.source.empty() ? "'" + w.text + "'" : w.source));
  }
  if (args.Has("watermark-index")) {
    // Checked against the count after the insertions above, so a watermark added by the same
    // command can be named. With two present and one added, 0 to 2 are valid. The test runs on the
    // long long, before the cast.
    const long long k = args.GetInt("watermark-index", 0);
    if (k < 0 || k >= t.GetItemWatermarkCount(index)) throw ToolError("--watermark-index " + std::to_string(k) + ": " + at + " has " + std::to_string(t.GetItemWatermarkCount(index)) + " watermarks");
    watermark = static_cast<uint32_t>(k);
  }
  for (const std::string& text : args.All("watermark-effect")) {
    // Runs at most once: with three watermarks the index becomes 2, and further --watermark-effect
    // options find it already set and go to the same one.
    if (!watermark) {
      const int32_t count = t.GetItemWatermarkCount(index);
      if (count <= 0) throw ToolError("--watermark-effect: " + at + " has no watermark");
      watermark = static_cast<uint32_t>(count - 1);
    }
    // Options are taken in the order given, each appended to the same watermark. The default
    // duration is -2 here, unlike the -1 of --effect.
    const EffectArgument e = ParseEffect(text, "watermark-effect", -2);
    const ParamArrays p(e.names, e.values);
    ClearThreadError();
    Expect(t.InsertItemWatermarkEffect(index, *watermark, kAppend, e.start, e.duration, e.name.c_str(), p.names(),
                                       p.values()) >= 0,
           "adding effect " + e.name + " to watermark " + std::to_string(*watermark) + " of " + at);
    stored.Add("watermark " + std::to_string(*watermark) + " effect " + e.name);
  }
}

// The timeline's settings as the editing interface reads them back.
std::string TimelineSettings(ISimpleEditTimeLine& t) {
  // These start values are the ones worded below as not set: 0 for sizes and rates, -1 for the
  // pixel format, little-endian samples. A new field should follow this, so that an untouched
  // value reads as a default.
  int32_t w = 0, h = 0, pix = -1, rate = 0, channels = 0, format = 0;
  double fps = 0;
  bool little = true;
  t.GetVideoFormat(&w, &h, &pix, &fps);
  t.GetAudioFormat(&rate, &channels, &little, &format);
  char text[512];
  // The c_str() pointers come from temporary strings, which live until the end of this whole
  // statement and so through the snprintf call. Moving one into a variable beforehand would leave
  // it dangling. Text beyond 511 characters would be cut.
  std::snprintf(text, sizeof text,
                "mode %d (%s); video %s, %s, %s; audio %s, %s, %s%s", t.GetMode(), ModeName(t.GetMode()),
                w == 0 && h == 0 ? "size from the items" : (std::to_string(w) + "x" + std::to_string(h)).c_str(),
                pix == -1 ? "pixel format as delivered" : PixelFormatName(pix).c_str(),
                fps == 0 ? "frame rate from the items" : (FormatFrameRate(fps) + " fps").c_str(),
                rate == 0 ? "rate from the items" : (std::to_string(rate) + " Hz").c_str(),
                channels == 0 ? "channels from the items" : (std::to_string(channels) + " channels").c_str(),
                format == 0 ? "default sample format" : SampleFormatName(format).c_str(), little ? "" : " big-endian");
  return text;
}

// Applies the timeline options in memory, for a new project and for `set` without --item. Settings
// that share one setter are read first and written back together, so an option that is not given
// keeps its present value. Saving is left to the caller.
void ApplyTimelineOptions(ISimpleEditTimeLine& t, const Args& args, const Sources& sources) {
  if (args.Has("mode")) {
    ClearThreadError();
    Expect(t.SetMode(static_cast<int32_t>(args.GetInt("mode", 0))), "SetMode");
  }
  if (args.Has("size") || args.Has("pix-fmt")) {
    // Looked up before the format is touched, so an unknown name changes nothing. The optional
    // tells "no such name" from a code of any value, which matters because -1 is itself a valid
    // request.
    std::optional<int32_t> code;
    if (args.Has("pix-fmt") && !(code = PixelFormatCode(args.Get("pix-fmt"))))
      throw UsageError{"--pix-fmt: the framework has no code for '" + args.Get("pix-fmt") + "'; names: " + PixelFormatNames()};
    int32_t w = 0, h = 0, pix = -1;
    double fps = 0;
    t.GetVideoFormat(&w, &h, &pix, &fps);
    // Without --size the width and height just read go back unchanged, so --pix-fmt alone keeps
    // the picture size. "auto" stores 0x0, which means the size of the items. Other text goes to
    // libav, which also knows names such as "hd720"; the bound of 65535 is there because the
    // setter takes 16-bit numbers.
    if (args.Has("size")) {
      if (args.Get("size") == "auto") w = h = 0;
      else if (av_parse_video_size(&w, &h, args.Get("size").c_str()) < 0 || w > 65535 || h > 65535)
        throw UsageError{"--size wants WxH (or 'auto'), not '" + args.Get("size") + "'"};
    }
    // Tests whether a code was found, not its value, so 0 and -1 are applied too.
    if (code) pix = *code;
    t.SetVideoFormat(static_cast<uint16_t>(w), static_cast<uint16_t>(h), pix);
  }
  if (args.Has("fps")) {
    ClearThreadError();
    const std::string text = args.Get("fps");
    // A bare "0" stands for the rate of the items and skips the parser, which accepts real rates
    // only. Everything else is parsed, so "30000/1001" is stored as about 29.97.
    const double fps = text == "0" ? 0.0 : FrameRateArgument(text, "fps").value();
    Expect(t.SetFrameRate(fps), "SetFrameRate");
  }
  if (args.Has("rate") || args.Has("channels") || args.Has("sample-format") || args.Has("big-endian")) {
    int32_t rate = 0, channels = 0, format = 0;
    bool little = true;
    // All four audio values pass through one setter. Reading them first means --rate alone keeps
    // channels, byte order and sample format.
    t.GetAudioFormat(&rate, &channels, &little, &format);
    if (args.Has("rate")) rate = static_cast<int32_t>(args.GetInt("rate", 0));
    if (args.Has("channels")) channels = static_cast<int32_t>(args.GetInt("channels", 0));
    if (args.Has("sample-format")) {
      const std::optional<int32_t> code = SampleFormatCode(args.Get("sample-format"));
      if (!code) throw UsageError{"--sample-format wants one of " + SampleFormatNames() + " (or a code), not '" + args.Get("sample-format") + "'"};
      format = *code;
    }
    // The flag only switches to big-endian. Without it the byte order already stored is kept, and
    // there is no option that switches back.
    if (args.Has("big-endian")) little = false;
    if (rate < 0 || rate > 65535 || channels < 0 || channels > 65535)
      throw UsageError{"--rate and --channels are 0..65535 (the project stores 16 bits)"};
    t.SetAudioFormat(static_cast<uint16_t>(rate), static_cast<uint16_t>(channels), little, format);
  }
  // As with items, removal goes first, so --replace-audio wins when both are given.
  if (args.Has("no-replace-audio")) t.SetReplaceAudio(nullptr, nullptr, false);
  if (args.Has("replace-audio")) {
    const std::string src = sources.Fix(args.Get("replace-audio"));
    const std::string importer = args.Get("replace-audio-importer");
    t.SetReplaceAudio(src.c_str(), importer.empty() ? nullptr : importer.c_str(), args.Has("replace-audio-loop"));
  }
}

// Keeps together what an edit needs for as long as it runs. Members are destroyed in reverse
// order, so the importer goes before the session it came from; swapping the two would turn that
// round. `timeline` is a plain pointer obtained from the importer and must not be used after this
// struct is gone.
struct Opened {
  Session session;
  AVBased::HostPtr<AVBased::IAVImporter> importer;
  ISimpleEditTimeLine* timeline;
};

// Opens the project in a fixed order: the session, then the project's folder, then the project
// itself. MakeSession comes first so that a --module path is made absolute before the folder is
// entered. The moves into the result leave `t` valid, because it points to the object and not to
// the handle being moved.
Opened OpenForEdit(const Args& args, const std::string& project) {
  Session session = MakeSession(args);
  EnterProjectFolder(project);
  AVBased::HostPtr<AVBased::IAVImporter> importer = session.OpenProject(project);
  ISimpleEditTimeLine* t = TimelineOf(*importer);
  return {std::move(session), std::move(importer), t};
}

int RunNew(const Args& args) {
  if (args.positional.size() != 1) throw UsageError{"seix new wants one project file to create (see seix new --help)"};
  const std::string project = AbsolutePath(args.positional[0]);
  // Asked before the module is loaded, so an existing file is reported at once. --overwrite and
  // --force mean the same here. The last argument lists files the output must not replace; a
  // project not yet created has none, while RunSave passes FilesOfProject.
  CheckOutput(project, args.Has("overwrite") || args.Has("force"), {});
  const Sources sources{FolderOf(project)};
  Session session = MakeSession(args);
  AVBased::HostPtr<AVBased::IAVImporter> importer = session.NewImporter();
  ISimpleEditTimeLine* t = TimelineOf(*importer);
  ApplyTimelineOptions(*t, args, sources);
  // Comes before Save, so a refused setting leaves no file behind. The empty item list with `true`
  // marks an edit of the timeline itself, as in the timeline branch of RunSet.
  RefuseBadEdit(session.host(), *t, project, {{}, true}, "new");
  Save(*t, project);
  std::printf("created %s: %s\n", args.positional[0].c_str(), TimelineSettings(*t).c_str());
  return 0;
}

// Adds each source as an item with the same item options, checks the result once and saves once.
// If any source or option fails, the exception comes before Save, so none of the items is stored.
int RunAdd(const Args& args) {
  const std::vector<std::string>& p = args.positional;
  if (p.size() < 2) throw UsageError{"seix add wants PROJECT SOURCE... (see seix add --help)"};
  // Every argument after the first is searched, since several sources may stand before a misplaced
  // project. Nothing is refused when the first argument looks like a project, so a project can
  // itself be added as a source.
  if (!LooksLikeProject(p[0]))
    for (size_t i = 1; i < p.size(); ++i)
      if (LooksLikeProject(p[i])) throw UsageError{"the project comes first: seix add " + p[i] + " SOURCE..."};
  const std::string project = ExistingProject(p[0]);
  const Sources sources{FolderOf(project)};
  // The names as the project will store them; the report printed at the end shows these and not
  // the words typed.
  std::vector<std::string> media;
  for (size_t i = 1; i < args.positional.size(); ++i) media.push_back(sources.Fix(args.positional[i]));
  const std::string importer_name = args.Get("importer");
  Opened o = OpenForEdit(args, project);
  ISimpleEditTimeLine& t = *o.timeline;
  // -1 appends. Any index from 0 up is a moving insertion point, pushed along in the loop.
  int32_t at = static_cast<int32_t>(args.GetInt("at", -1));
  EditScope added;
  // Runs parallel to added.items: entry i of both belongs to the i-th source. The two must be
  // pushed together, or the final report would pair settings with the wrong item.
  std::vector<Stored> stores;
  for (const std::string& source : media) {
    ClearThreadError();
    const int32_t index = t.InsertItem(at, source.c_str(), importer_name.empty() ? nullptr : importer_name.c_str(), 0, -1);
    Expect(index >= 0, "adding " + source);
    Stored stored;
    stored.Add(source);
    ApplyItemOptions(t, index, args, sources, stored);
    // An insertion moves every item at or behind it up by one, so the indexes noted earlier have
    // to follow. If 2 and 3 are noted and a new item lands at 2, they become 3 and 4.
    for (int32_t& earlier : added.items)
      if (earlier >= index) ++earlier;
    added.items.push_back(index);
    stores.push_back(std::move(stored));
    // Keeps the sources in the order given: with --at 2 the first lands at 2 and the next at 3.
    // Leaving `at` alone would insert each one before the last and reverse them. When appending it
    // stays -1.
    if (at >= 0) at = index + 1;
  }
  RefuseBadEdit(o.session.host(), t, project, added, "add");
  Save(t, project);
  // Said only once it is saved; added.items holds each one's final index.
  for (size_t i = 0; i < stores.size(); ++i) stores[i].Print("item " + std::to_string(added.items[i]));
  return 0;
}

// Has two modes. With --item it changes one item, if asked replacing its media first; without it,
// it changes the timeline. Options that belong to the other mode are refused rather than ignored.
// Each branch checks with RefuseBadEdit, saves, and only then prints what was stored.
int RunSet(const Args& args) {
  const std::string project = TakeProject(args, "set");
  const Sources sources{FolderOf(project)};
  Stored stored;
  // The --replace-audio options are left out on purpose, because they exist in both modes: with
  // --item they change the item, without it the timeline. An option new to ItemOptions has to be
  // added here, or it would be silently ignored when --item is missing.
  const bool item_options = args.Has("trim") || args.Has("trim-start") || args.Has("trim-end") || args.Has("crop") ||
                            args.Has("volume") || args.Has("deinterlace") || args.Has("fade") || args.Has("fade-in") ||
                            args.Has("fade-out") || args.Has("effect") || args.Has("watermark") ||
                            args.Has("watermark-effect") || args.Has("watermark-index") || args.Has("source");
  Opened o = OpenForEdit(args, project);
  ISimpleEditTimeLine& t = *o.timeline;
  if (args.Has("item")) {
    const int32_t index = ItemIndex(args, t, "set");
    if (args.Has("mode") || args.Has("size") || args.Has("fps") || args.Has("rate") || args.Has("channels") ||
        args.Has("pix-fmt") || args.Has("sample-format") || args.Has("big-endian"))
      throw UsageError{"--mode, --size, --pix-fmt, --fps, --rate, --channels, --sample-format and --big-endian set the timeline; leave out --item"};
    if (args.Has("source")) {
      // The interface has no source setter: the item is rebuilt in place
      // with the new source and its trims and crops.
      AVBased::ItemInfo info{};
      Expect(t.GetItemInfo(index, &info), "GetItemInfo");
      const std::string source = sources.Fix(args.Get("source"));
      // The strings are copied out before the item is removed, so the rebuilt item does not depend
      // on pointers into the old one. A null pointer becomes an empty string here and is turned
      // back into null below.
      std::string importer = info.source_importer ? info.source_importer : "";
      std::string ra = info.replace_audio_source ? info.replace_audio_source : "";
      std::string rai = info.replace_audio_importer ? info.replace_audio_importer : "";
      // Carries over by value what this structure holds, such as trims, crops and the loop flag;
      // only the pointers are then replaced. The new source keeps the old trims unless the command
      // also gives new ones.
      AVBased::ItemInfo copy = info;
      copy.source = source.c_str();
      copy.source_importer = importer.empty() ? nullptr : importer.c_str();
      copy.replace_audio_source = ra.empty() ? nullptr : ra.c_str();
      copy.replace_audio_importer = rai.empty() ? nullptr : rai.c_str();
      // Has to come before RemoveItem: after it the effects and watermarks could not be rebuilt.
      if (t.GetItemVideoEffectCount(index) > 0 || t.GetItemWatermarkCount(index) > 0)
        throw ToolError("--source: item " + std::to_string(index) +
                        " has effects or watermarks, which the editing interface cannot read back to carry over");
      // Volume, deinterlacing and fades are read by calls of their own, so they are fetched while
      // the item still exists and set again on the new one.
      const double volume = t.GetItemSoundScale(index);
      const int32_t deinterlace = t.GetItemDeinterlace(index);
      int32_t in = 0, out = 0;
      t.GetItemAudioFade(index, &in, &out);
      // Removing first and inserting at the same index puts the new item in the old place, and the
      // items behind it return to their former indexes. If the insertion fails, the loss is in
      // memory only, since nothing has been saved.
      Expect(t.RemoveItem(index), "RemoveItem");
      Expect(t.InsertItemEx(index, &copy) >= 0, "InsertItemEx");
      Expect(t.SetItemSoundScale(index, volume) && t.SetItemDeinterlace(index, deinterlace) &&
                 t.SetItemAudioFade(index, in, out),
             "restoring item settings");
      stored.Add("source " + source);
    }
    // Runs after the rebuild, so options given along with --source apply to the new media and
    // override the settings carried over.
    ApplyItemOptions(t, index, args, sources, stored);
    RefuseBadEdit(o.session.host(), t, project, {{index}, false}, "set");
    Save(t, project);
    stored.Print("item " + std::to_string(index));
  } else {
    // Without this, a forgotten --item would save the project with none of the requested item
    // changes.
    if (item_options) throw UsageError{"item settings need --item N"};
    ApplyTimelineOptions(t, args, sources);
    RefuseBadEdit(o.session.host(), t, project, {{}, true}, "set");
    Save(t, project);
    std::printf("timeline: %s\n", TimelineSettings(t).c_str());
  }
  return 0;
}

// Removes one thing or everything, choosing by which options are present. --all wins and needs no
// --item. Otherwise --watermark with --effect removes an effect of that watermark, --watermark
// alone the watermark, --effect alone an effect of the item, and --item alone the item itself.
int RunRm(const Args& args) {
  const std::string project = TakeProject(args, "rm");
  Opened o = OpenForEdit(args, project);
  ISimpleEditTimeLine& t = *o.timeline;
  // One clearing is enough, because whichever branch is taken makes a single removal.
  ClearThreadError();
  if (args.Has("all")) {
    t.RemoveAllItems();
  } else {
    const int32_t index = ItemIndex(args, t, "rm");
    const std::string at = "item " + std::to_string(index);
    if (args.Has("watermark")) {
      const auto w = static_cast<uint32_t>(args.GetInt("watermark", 0));
      if (args.Has("effect"))
        Expect(t.RemoveItemWatermarkEffect(index, w, static_cast<uint32_t>(args.GetInt("effect", 0))),
               "removing the effect of watermark " + std::to_string(w) + " of " + at);
      else
        Expect(t.RemoveItemWatermark(index, w), "removing watermark " + std::to_string(w) + " of " + at);
    } else if (args.Has("effect")) {
      Expect(t.RemoveItemVideoEffect(index, static_cast<uint32_t>(args.GetInt("effect", 0))), "removing the effect of " + at);
    } else {
      Expect(t.RemoveItem(index), "removing " + at);
    }
  }
  Save(t, project);
  return 0;
}

// Reads the project back through the editing interface and prints it as a table or as JSON,
// without saving. Table rows are printed as they are read, whereas the JSON is collected and
// printed at the end, so a failing item leaves no half-written JSON on standard output.
int RunList(const Args& args) {
  const std::string project = TakeProject(args, "list");
  Opened o = OpenForEdit(args, project);
  ISimpleEditTimeLine& t = *o.timeline;
  int32_t w = 0, h = 0, pix = -1, rate = 0, channels = 0, format = 0;
  double fps = 0;
  bool little = true;
  t.GetVideoFormat(&w, &h, &pix, &fps);
  t.GetAudioFormat(&rate, &channels, &little, &format);
  const int32_t count = t.GetItemCount();
  const bool json = args.Has("json");
  Json j;
  if (json) {
    // The raw values go out here, with 0 and -1 left for the reader to interpret; the table's
    // first line puts them into words through TimelineSettings.
    j = {{"mode", t.GetMode()}, {"width", w},          {"height", h},           {"pix_fmt", pix},
         {"fps", JsonNumber(fps)}, {"samplerate", rate}, {"channels", channels}, {"littlendian", little},
         {"sampleformat", format}, {"items", Json::array()}};
  } else {
    std::printf("%s\n", TimelineSettings(t).c_str());
    // The column widths must match those of the row format at the end of the loop.
    std::printf("%3s  %-14s %-15s %-6s %-11s %-5s %-4s %-4s %s\n", "#", "trim", "crop", "volume", "fade", "deint",
                "fx", "wm", "source");
  }
  for (int32_t i = 0; i < count; ++i) {
    AVBased::ItemInfo info{};
    ClearThreadError();
    Expect(t.GetItemInfo(i, &info), "GetItemInfo of item " + std::to_string(i));
    int32_t in = 0, out = 0;
    t.GetItemAudioFade(i, &in, &out);
    const int32_t effects = t.GetItemVideoEffectCount(i);
    const int32_t marks = t.GetItemWatermarkCount(i);
    // One count for each watermark, in order, so the array's length in the JSON is also the number
    // of watermarks.
    std::vector<int32_t> mark_effects;
    for (int32_t k = 0; k < marks; ++k) mark_effects.push_back(t.GetItemWatermarkEffectCount(i, static_cast<uint32_t>(k)));
    const std::string ra = info.replace_audio_source ? info.replace_audio_source : "";
    if (json) {
      j["items"].push_back({{"index", i},
                            {"source", info.source},
                            {"source_importer", info.source_importer ? info.source_importer : ""},
                            {"trim_start", info.trim_start},
                            {"trim_end", info.trim_end},
                            {"crop",
                             {{"left", info.crop_left}, {"top", info.crop_top}, {"right", info.crop_right},
                              {"bottom", info.crop_bottom}}},
                            {"volume", JsonNumber(t.GetItemSoundScale(i))},
                            {"deinterlace", t.GetItemDeinterlace(i)},
                            {"audio_fadein", in},
                            {"audio_fadeout", out},
                            {"replace_audio_source", ra},
                            {"replace_audio_loop", info.replace_audio_loop != 0},
                            {"effects", effects},
                            {"watermark_effects", mark_effects}});
    } else {
      // Trims are shown as plain milliseconds, such as "1500..end", not in the seconds that `set`
      // and `add` report.
      const std::string trim = std::to_string(info.trim_start) + ".." + (info.trim_end == -1 ? "end" : std::to_string(info.trim_end));
      char crop[40], fade[32];
      std::snprintf(crop, sizeof crop, "%d,%d,%d,%d", info.crop_left, info.crop_top, info.crop_right, info.crop_bottom);
      // Two 32-bit numbers take at most 11 characters each, so with the slash and the end mark 24
      // of the 32 bytes are used.
      std::snprintf(fade, sizeof fade, "%d/%d", in, out);
      std::printf("%3d  %-14s %-15s %-6g %-11s %-5d %-4d %-4d %s%s%s\n", i, trim.c_str(), crop, t.GetItemSoundScale(i),
                  fade, t.GetItemDeinterlace(i), effects, marks, info.source, ra.empty() ? "" : "  sound: ", ra.c_str());
    }
  }
  if (json) std::fputs(JsonText(j).c_str(), stdout);
  return 0;
}

int RunSave(const Args& args) {
  // Catches "seix save A.seix B.seix" before TakeProject does, whose message about two project
  // files would not mention -o.
  if (args.positional.size() == 2 && LooksLikeProject(args.positional[0]) && !args.Has("output"))
    throw UsageError{"the output is given with -o: seix save " + args.positional[0] + " -o " + args.positional[1]};
  const std::string project = TakeProject(args, "save");
  if (!args.Has("output")) throw UsageError{"seix save needs -o OUT"};
  const std::string output = AbsolutePath(args.Get("output"));
  const bool overwrite = args.Has("overwrite");
  // The files the project uses are passed along, so that even --overwrite cannot replace the
  // project or its media with the output.
  CheckOutput(output, overwrite, FilesOfProject(project));
  Opened o = OpenForEdit(args, project);
  // Beside the real name, so the relative media paths it keeps mean the same.
  OutputFile file(output, overwrite);
  // Writes to the temporary name but passes the real one as well. Should this throw, Commit is not
  // reached and the output is not put in place.
  SaveProject(*o.timeline, file.temporary(), output);
  file.Commit();
  return 0;
}

// The item options shared by `add` and `set`. Parsing and help come from this table, but the
// effect comes from ApplyItemOptions, which looks the names up as strings; an entry without a
// counterpart there would be accepted and do nothing.
std::vector<OptionDef> ItemOptions() {
  return {
      {"trim", 0, "START:END", "the stretch of the media played: START:END or START..END; END 'end' = to its end"},
      {"trim-start", 0, "TIME", "start trim alone"},
      {"trim-end", 0, "TIME", "end trim alone ('end' = to the end)"},
      {"crop", 0, "L:T:R:B", "crop margins in pixels"},
      {"volume", 0, "X", "volume factor (1.0 = unchanged)"},
      {"fade", 0, "IN:OUT", "audio fade-in and fade-out times (IN:OUT or IN..OUT)"},
      {"fade-in", 0, "TIME", "audio fade-in alone"},
      {"fade-out", 0, "TIME", "audio fade-out alone"},
      {"deinterlace", 0, "N", "deinterlace mode (0 = off)"},
      {"replace-audio", 0, "SOURCE", "the item's own replacement sound track"},
      {"replace-audio-importer", 0, "NAME", "importer name for the replacement track"},
      {"replace-audio-loop", 0, nullptr, "loop the replacement track"},
      {"no-replace-audio", 0, nullptr, "remove the replacement track"},
      {"effect", 0, "DESC",
       "append a video effect: NAME[@START[,DURATION]][:PARAM=VALUE...]; START and DURATION are times in the item, "
       "DURATION 'end' = to its end (repeatable)"},
      {"watermark", 0, "DESC",
       "append a watermark: SOURCE[:KEY=VALUE...][:text=TEXT] (repeatable); see below"},
      {"watermark-effect", 0, "DESC", "append an effect (as --effect; duration default -2) to the watermark just added, or to --watermark-index, or to the last one"},
      {"watermark-index", 0, "K", "the watermark --watermark-effect applies to"},
  };
}

// The help's account of times and watermarks, for the commands that take item options.
std::string ItemDetails() {
  // Begins with a std::string so that the literals after it are joined with +. The result is a
  // temporary; EditCommands keeps it in a static because CommandDef stores only a pointer. The
  // defaults named in the text are copies of what the parsers use and have to be kept in step by
  // hand.
  return std::string("Times: ") + kTimeForms + ".\n\n" +
         "Watermarks: SOURCE[:KEY=VALUE...][:text=TEXT]. SOURCE is a picture or movie file; an empty\n"
         "SOURCE with a text draws the text. text= takes the rest of DESC as written. Keys:\n"
         "  x, y            pixels in from the aligned edges (default 0, 0)\n"
         "  xAlign, yAlign  left|center|right and top|center|bottom (or 0, 2, 3);\n"
         "                  default left and bottom: the bottom-left corner\n"
         "  width, height   drawn size in pixels (default: the picture's own)\n"
         "  start, duration, offset   times in the item; duration -1 = until the item ends,\n"
         "                  -2 (default) = the clip's own length\n"
         "  zIndex, loop    stacking order (lower beneath) and looping of a movie (default 1)\n"
         "  fontsize, color, font     a text's size in pixels (default 24), colour (#RRGGBB or\n"
         "                  a name, default white) and TrueType file (default the host's)\n"
         "In SOURCE and in effect and key values '\\:' stands for ':' and '\\\\' for '\\', e.g.\n"
         "  --watermark 'art/10\\:30.png:xAlign=right:y=16'  --watermark ':fontsize=48:color=yellow:text=Take 2'";
}

// Used by `new` and `set`. The replacement sound options repeat names from ItemOptions; in `set`
// both tables are joined, FindLong finds the first, and this works because both take the same kind
// of argument. A new timeline option also belongs in the list that RunSet refuses together with
// --item.
std::vector<OptionDef> TimelineOptions() {
  return {
      {"mode", 0, "N", "0 video and audio, 1 video only, 2 audio only"},
      {"size", 0, "WxH", "output picture size ('auto' = from the items)"},
      {"pix-fmt", 0, "NAME", "output pixel format: yuv420p, rgba, ... or a framework code ('none' or -1 = as delivered)"},
      {"fps", 0, "RATE", "output frame rate: 25, 29.97, 30000/1001 (0 = from the items; at most 160)"},
      {"rate", 0, "HZ", "output sample rate (0 = from the items)"},
      {"channels", 0, "N", "output channel count (0 = from the items)"},
      {"sample-format", 0, "NAME", "output sample format: u8 s16 s32 flt dbl (or a framework code; 0 = default)"},
      {"big-endian", 0, nullptr, "output samples big-endian"},
      {"replace-audio", 0, "SOURCE", "replacement sound track of the whole timeline"},
      {"replace-audio-importer", 0, "NAME", "importer name for it"},
      {"replace-audio-loop", 0, nullptr, "loop it"},
      {"no-replace-audio", 0, nullptr, "remove it"},
  };
}

// Joins option lists in the order given, which is also their order in the help. Duplicate names
// are kept, and parsing uses the first.
template <class... Lists>
std::vector<OptionDef> Join(Lists... lists) {
  std::vector<OptionDef> all;
  for (const auto& list : {lists...})
    for (const OptionDef& o : list) all.push_back(o);
  return all;
}

}  // namespace

std::vector<Command> EditCommands() {
  // Static because CommandDef holds bare char pointers: they must stay valid as long as a Command
  // exists, long after this function returns.
  static const std::string paths_text =
      "Paths given relative to the current folder (media, replacement sounds, watermarks, fonts)\n"
      "are stored relative to the project's folder, so a project and its media move together.\n"
      "An edit that seix check would report (missing media, a reversed or out-of-media trim, an\n"
      "unknown effect or parameter, a value out of range) is refused and the project left as it was.";
  // Built from paths_text, so it has to be declared after it.
  static const std::string item_text = paths_text + "\n\n" + ItemDetails();
  const char* paths = paths_text.c_str();
  const char* item_paths = item_text.c_str();
  std::vector<OptionDef> add_options = {{"at", 0, "INDEX", "insert before this item (default: append)"},
                                         {"importer", 0, "NAME", "importer name for the sources"}};
  std::vector<OptionDef> set_own = {{"item", 0, "N", "the item to change (-1 = the last); without it the timeline settings change"},
                                     {"source", 0, "SOURCE", "replace the item's media (items without effects and watermarks)"}};
  // --effect and --watermark take an index here, while in `add` and `set` the same names take a
  // description. That is why `rm` has a table of its own and does not join ItemOptions.
  std::vector<OptionDef> rm_options = {{"item", 0, "N", "the item (-1 = the last)"},
                                        {"effect", 0, "K", "remove the item's effect K (or the watermark's, with --watermark)"},
                                        {"watermark", 0, "K", "remove the item's watermark K"},
                                        {"all", 0, nullptr, "remove every item"}};
  // Both names are separate entries, so Parse files them under separate keys and RunNew has to ask
  // for each.
  std::vector<OptionDef> new_own = {{"overwrite", 'y', nullptr, "replace an existing file"},
                                     {"force", 0, nullptr, "the same as --overwrite"}};
  std::vector<OptionDef> list_own = {{"json", 0, nullptr, "print JSON"}};
  std::vector<OptionDef> save_own = {{"output", 'o', "OUT", "the file to write"},
                                      {"overwrite", 'y', nullptr, "replace OUT when it exists (never the project or a file it uses)"}};
  // Each entry pairs a table with the function that runs it, and a command's own options come
  // first in its help. `rm` has an empty text for details rather than a null pointer, because
  // HelpText reads its first character.
  return {
      {{"new", "PROJECT [timeline options]", "Create an empty project.", paths, Join(new_own, TimelineOptions(), ModuleOptions())}, RunNew},
      {{"add", "PROJECT SOURCE... [item options]", "Append (or insert) items, each with the item options given.", item_paths,
        Join(add_options, ItemOptions(), ModuleOptions())},
       RunAdd},
      {{"set", "PROJECT [--item N item options | timeline options]", "Change an item or the timeline settings.", item_paths,
        Join(set_own, ItemOptions(), TimelineOptions(), ModuleOptions())},
       RunSet},
      {{"rm", "PROJECT --item N [--effect K | --watermark K [--effect J]] | --all", "Remove items, effects or watermarks.", "",
        Join(rm_options, ModuleOptions())},
       RunRm},
      {{"list", "PROJECT [--json]", "List the project as the editing interface reads it back.",
        "Shows what ISimpleEditTimeLine can return; seix info shows the rest (lengths, effects, ...).",
        Join(list_own, ModuleOptions())},
       RunList},
      {{"save", "PROJECT -o OUT", "Load a project and save it again through the module.",
        "Relative media paths are kept as written.", Join(save_own, ModuleOptions())},
       RunSave},
  };
}

}  // namespace seix
