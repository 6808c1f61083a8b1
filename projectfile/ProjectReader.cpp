/*
 * Turns a project file into a filled timeline in stages: the bytes are read and normalised,
 * measured for nesting, parsed by TinyXML, and then copied attribute by attribute into the
 * timeline and its items. An absent attribute leaves its field at the value it was constructed or
 * reset with, so defaults live in the timeline types and not here. Once the items exist, the probe
 * asks the host about their media and fills in formats, durations and lengths. An unusable
 * document raises, while a medium that fails to open only marks its item. The project folder and
 * the settings have to be in place before the probe, because the openings are built from the
 * timeline.
 */
#include "projectfile/ProjectReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <locale.h>
#include <tinyxml.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "dependency/VorelBased/sysutils.h"
#include "plugin/BaseException.h"
#include "plugin/HostPtr.h"
#include "projectfile/MediaOpening.h"
#include "projectfile/XmlNesting.h"
#include "timeline/TimeUnits.h"
#include "timeline/TimelineTiming.h"

namespace AVBased {

namespace {

constexpr char kBadFile[] = "Bad seix file";

// Callers pass their own __LINE__, which tells apart the checks that share this one code and
// message.
[[noreturn]] void RaiseBadFile(int32_t line) { Raise(kErrBadFile, kBadFile, line, kUnitImporter); }

// The folder of `file_name`, absolute (as named: links are not resolved);
// empty when the current folder cannot be told.
std::string FolderOfFile(const std::string& file_name) {
  std::string path = file_name;
  if (path.empty() || path[0] != '/') {
    // A current folder whose name does not fit in 4096 bytes makes getcwd fail, which gives the
    // empty answer.
    std::vector<char> here(4096);
    if (getcwd(here.data(), here.size()) == nullptr) return std::string();
    path = std::string(here.data()) + "/" + path;
  }
  // A slash is certain to be found, since the path either began with one or had one joined in
  // above. "/a.seix" has it at 0 and gives "/" where substr would give an empty string; "p/a.seix"
  // read from "/work" gives "/work/p".
  const size_t slash = path.rfind('/');
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Closes the descriptor on every way out of the reading function. Copying is deleted because two
// owners would close the same number twice, and the second close could hit a descriptor opened
// since.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool ReadProjectText(const char* utf8_path, std::vector<char>& text) {
  const std::string file_name = Utf8ToAnsi(utf8_path != nullptr ? utf8_path : "");
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO, so the check for
  // a regular file below gets its chance to refuse it. O_NOCTTY keeps a terminal from becoming the
  // controlling one.
  const FileDescriptor file(open(file_name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) return false;
  struct stat info {};
  // The type is asked of the open descriptor and not of the name, so the answer belongs to the
  // very file that is read next.
  if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  text.clear();
  // The size only saves reallocations; the loop reads until end of file, so a file that grows or
  // shrinks meanwhile is still taken as read returns it.
  text.reserve(static_cast<size_t>(info.st_size) + 1 + kXmlTextPadding);
  char chunk[65536];
  while (true) {
    const ssize_t got = read(file.get(), chunk, sizeof(chunk));
    if (got < 0) {
      // A signal interrupted the read before it delivered anything; the same read is tried again.
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    text.insert(text.end(), chunk, chunk + got);
  }
  // Line ends are rewritten in place. The write position never passes the read position, so no
  // unread byte is overwritten: "a\r\nb\rc" shrinks from six characters to "a\nb\nc".
  size_t length = 0;
  for (size_t at = 0; at < text.size() && text[at] != '\0'; ++at) {
    if (text[at] == '\r') {
      text[length++] = '\n';
      if (at + 1 < text.size() && text[at + 1] == '\n') ++at;
    } else {
      text[length++] = text[at];
    }
  }
  // Cuts off the leftovers of the compaction first. A single resize to the padded length could
  // keep old bytes where the padding has to be zero.
  text.resize(length);
  text.resize(length + 1 + kXmlTextPadding, '\0');
  return true;
}

namespace {

// Attribute conversions. Integers wrap at 32 bits; a text that does not
// start with a number reads as 0.

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Stops at the first character that is no digit, so "12px" gives 12 and "-" gives 0. The sum is
// unsigned because signed overflow would be undefined: "4294967297" wraps to 1.
int32_t ToInteger(const char* text) {
  while (IsSpace(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + static_cast<uint32_t>(*text - '0');
  return static_cast<int32_t>(negative ? 0u - value : value);
}

// Reads a decimal point whatever the host's locale is, with trailing text ignored: "1,5" gives 1.
// The sign is taken off by hand because from_chars refuses a leading plus.
double ToNumber(const char* text) {
  while (IsSpace(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  // Without this, from_chars would accept the second sign of "+-5" and give -5; a doubled sign
  // counts as no number.
  if (*text == '+' || *text == '-') return 0.0;
  double value = 0.0;
  const char* end = text + std::strlen(text);
  const std::from_chars_result result = std::from_chars(text, end, value);
  if (result.ec == std::errc::invalid_argument) return 0.0;
  if (result.ec == std::errc::result_out_of_range) {
    // Beyond a double: the C library's answer (infinity, or zero and the
    // smallest numbers), read in the C locale.
    const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (c_locale == static_cast<locale_t>(nullptr)) return 0.0;
    // from_chars leaves the value unchanged when out of range, but its pointer marks the end of
    // the number, so just that stretch is copied and converted again. "1e999" becomes infinity
    // here.
    value = strtod_l(std::string(text, result.ptr).c_str(), nullptr, c_locale);
    freelocale(c_locale);
  }
  return negative ? -value : value;
}

// A number truncated toward zero into 64 bits, saturating; NaN reads as 0.
uint64_t ToPackedFrameRate(double value) {
  if (std::isnan(value)) return 0;
  // The limits are tested before the casts because converting a double outside the target type's
  // range is undefined. The bound is 2 to the power 64, the first value that no longer fits.
  if (value >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  if (value >= 0.0) return static_cast<uint64_t>(value);
  if (value <= -9223372036854775808.0) return static_cast<uint64_t>(std::numeric_limits<int64_t>::min());
  // Negative values pass through the signed type and keep their bit pattern: -1.0 becomes
  // 18446744073709551615.
  return static_cast<uint64_t>(static_cast<int64_t>(value));
}

// Reads one element's attributes into fields, leaving a field alone when its attribute is absent.
// A present but empty attribute does count: it clears a string and sets a number to 0. The element
// is held by reference and has to outlive this object.
class Attributes {
 public:
  explicit Attributes(const TiXmlElement& element) : element_(element) {}
  const char* Text(const char* name) const { return element_.Attribute(name); }
  void String(const char* name, std::string& field) const {
    if (const char* text = Text(name)) field = text;
  }
  void Integer(const char* name, int32_t& field) const {
    if (const char* text = Text(name)) field = ToInteger(text);
  }
  void Integer16(const char* name, uint16_t& field) const {
    // Keeps the low 16 bits: "65537" is stored as 1 and "-1" as 65535.
    if (const char* text = Text(name)) field = static_cast<uint16_t>(ToInteger(text));
  }
  void Boolean(const char* name, bool& field) const {
    // Only a nonzero number is true; the word "true" does not start with a digit and so reads as
    // false.
    if (const char* text = Text(name)) field = ToInteger(text) != 0;
  }
  void Number(const char* name, double& field) const {
    if (const char* text = Text(name)) field = ToNumber(text);
  }

 private:
  const TiXmlElement& element_;
};

void ReadParams(const TiXmlElement& effect, EffectParams& params) {
  for (const TiXmlElement* param = effect.FirstChildElement("param"); param != nullptr;
       param = param->NextSiblingElement("param")) {
    const char* name = param->Attribute("name");
    const char* value = param->Attribute("value");
    // Both halves have to be present, though either may be empty; pairs are handed over in
    // document order.
    if (name != nullptr && value != nullptr) AddParam(params, name, value);
  }
}

void ReadItemEffects(const TiXmlElement& item_element, TimelineItem& item) {
  // Only the first such child is looked at; effects under a second one are not read.
  const TiXmlElement* effects = item_element.FirstChildElement("video_effects");
  if (effects == nullptr) return;
  for (const TiXmlElement* element = effects->FirstChildElement("effect"); element != nullptr;
       element = element->NextSiblingElement("effect")) {
    const Attributes attributes(*element);
    // An effect without a name attribute is dropped together with its parameters, while one with
    // an empty name is kept.
    if (attributes.Text("name") == nullptr) continue;
    VideoEffect effect;  // start 0, duration -1
    attributes.String("name", effect.name);
    attributes.Integer("start", effect.start);
    attributes.Integer("duration", effect.duration);
    ReadParams(*element, effect.params);
    item.video_effects.push_back(std::move(effect));
  }
}

// Works as ReadItemEffects does, but on a type whose duration starts at -2, so a missing duration
// means something else here than on an item's effect.
void ReadWatermarkEffects(const TiXmlElement& watermark_element, Watermark& watermark) {
  const TiXmlElement* effects = watermark_element.FirstChildElement("video_effects");
  if (effects == nullptr) return;
  for (const TiXmlElement* element = effects->FirstChildElement("effect"); element != nullptr;
       element = element->NextSiblingElement("effect")) {
    const Attributes attributes(*element);
    if (attributes.Text("name") == nullptr) continue;
    WatermarkEffect effect;  // start 0, duration -2
    attributes.String("name", effect.name);
    attributes.Integer("start", effect.start);
    attributes.Integer("duration", effect.duration);
    ReadParams(*element, effect.params);
    watermark.video_effects.push_back(std::move(effect));
  }
}

void ReadWatermarks(const TiXmlElement& item_element, TimelineItem& item) {
  const TiXmlElement* watermarks = item_element.FirstChildElement("watermarks");
  if (watermarks == nullptr) return;
  for (const TiXmlElement* element = watermarks->FirstChildElement("watermark"); element != nullptr;
       element = element->NextSiblingElement("watermark")) {
    const Attributes attributes(*element);
    if (attributes.Text("source") == nullptr) continue;
    Watermark watermark;  // starts with the file's defaults
    attributes.String("source", watermark.source);
    attributes.String("text", watermark.text);
    attributes.Boolean("loop", watermark.loop);
    attributes.Integer("start", watermark.start);
    attributes.Integer("duration", watermark.duration);
    attributes.Integer("watermark_item_offset", watermark.watermark_item_offset);
    attributes.Integer("x", watermark.x);
    attributes.Integer("y", watermark.y);
    attributes.Integer("xAlign", watermark.xAlign);
    attributes.Integer("yAlign", watermark.yAlign);
    attributes.Integer("width", watermark.width);
    attributes.Integer("height", watermark.height);
    attributes.Integer("zIndex", watermark.zIndex);
    // An importer is kept only as a prefix of a source that names a scheme.
    const char* importer = attributes.Text("source_importer");
    if (importer != nullptr && *importer != '\0' && FindString(watermark.source, "://") != -1)
      watermark.source = std::string(importer) + "://" + watermark.source;
    ReadWatermarkEffects(*element, watermark);
    item.watermarks.push_back(std::move(watermark));
  }
}

// Fills an item from its attributes and children alone, without asking the host. The length is not
// set here; ProbeTimelineMedia works it out once the media information is known.
std::unique_ptr<TimelineItem> ReadItem(const TiXmlElement& element) {
  auto item = std::make_unique<TimelineItem>();
  const Attributes attributes(element);
  attributes.String("source", item->source);
  attributes.String("source_importer", item->source_importer);
  attributes.String("replace_audio_source", item->replace_audio_source);
  attributes.String("replace_audio_importer", item->replace_audio_importer);
  attributes.Boolean("replace_audio_loop", item->replace_audio_loop);
  attributes.Integer("trim_start", item->trim_start);
  attributes.Integer("trim_end", item->trim_end);
  attributes.Integer16("crop_left", item->crop_left);
  attributes.Integer16("crop_top", item->crop_top);
  attributes.Integer16("crop_right", item->crop_right);
  attributes.Integer16("crop_bottom", item->crop_bottom);
  attributes.Integer("deinterlace", item->deinterlace);
  attributes.Number("sound_scale", item->sound_scale);
  attributes.Integer("audio_fadein", item->audio_fadein);
  attributes.Integer("audio_fadeout", item->audio_fadeout);
  OrgInfo& org = item->org;
  attributes.Integer("org_duration", org.org_duration);
  attributes.Integer("org_width", org.org_width);
  attributes.Integer("org_height", org.org_height);
  // The packed 64-bit rate is stored as a decimal number and passes through a double, so values
  // above 2 to the power 53 may come back rounded.
  if (const char* text = attributes.Text("org_framerate")) org.org_framerate = ToPackedFrameRate(ToNumber(text));
  attributes.Integer("org_samplerate", org.org_samplerate);
  attributes.Integer("org_channels", org.org_channels);
  attributes.Integer("org_aspect", org.org_aspect);
  ReadItemEffects(element, *item);
  ReadWatermarks(element, *item);
  return item;
}

void ReadTimelineSettings(const TiXmlElement& element, CSimpleEditTimeLine& timeline) {
  const Attributes attributes(element);
  attributes.Integer("mode", timeline.mode);
  // A mode outside the known range becomes video with audio, so the code after this sees a known
  // one. The other settings are taken as they convert.
  if (timeline.mode < kModeVideoAudio || timeline.mode > kModeAudioOnly) timeline.mode = kModeVideoAudio;
  attributes.Integer16("width", timeline.width);
  attributes.Integer16("height", timeline.height);
  attributes.Integer("pix_fmt", timeline.pix_fmt);
  attributes.Number("fps", timeline.fps);
  attributes.Integer16("samplerate", timeline.samplerate);
  attributes.Integer16("channels", timeline.channels);
  attributes.Boolean("littlendian", timeline.littlendian);
  attributes.Integer("sampleformat", timeline.sampleformat);
  attributes.String("replace_audio_source", timeline.replace_audio_source);
  attributes.String("replace_audio_importer", timeline.replace_audio_importer);
  attributes.Boolean("replace_audio_loop", timeline.replace_audio_loop);
}

// --- the media probe -------------------------------------------------------

constexpr int32_t kNoStream = -1;

// What the host says about a source it opened for the probe.
struct OpenedMedia {
  HostPtr<IAVSource> source;
  int32_t video_stream = kNoStream;
  int32_t audio_stream = kNoStream;
  MovieInfo* description = nullptr;

  // The description's record of a stream; null when there is none.
  const StreamInfo* Stream(int32_t index) const {
    if (index == kNoStream || description == nullptr || description->streams == nullptr) return nullptr;
    // Matches the recorded stream number and not the array position, as the two may differ: stream
    // 2 can be the first record.
    for (int32_t i = 0; i < description->stream_count; ++i)
      if (description->streams[i].stream_index == index) return &description->streams[i];
    return nullptr;
  }
};

OpenedMedia OpenForProbe(IAVHost* host, const MediaOpening& what) {
  OpenedMedia opened;
  if (host == nullptr) return opened;
  int32_t unused = 0;
  opened.source.reset(host->OpenMediaSource(what.source.c_str(), what.importer.c_str(), &unused,
                                            &opened.video_stream, &opened.audio_stream, &opened.description));
  // Whatever the host wrote to the description is dropped when no source came back, so Stream then
  // answers null.
  if (!opened.source) opened.description = nullptr;
  return opened;
}

// Seconds as whole milliseconds, truncated toward zero and held to 32 bits.
int32_t SecondsToMs(double seconds) {
  // 1.9996 seconds become 1999 ms. The limits below come before the cast, which would be undefined
  // beyond them: 3000000 seconds are held at 2147483647 ms.
  const double ms = seconds * static_cast<double>(kMsPerSecond);
  if (std::isnan(ms)) return 0;
  if (ms >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (ms <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(ms);
}

struct SoundFormat {
  int32_t sample_rate = 0;
  int32_t channels = 0;
};

// Replaces all that is known of an item's media with what the host reports. A non-null
// timeline_sound means that the timeline's track is in force, even if its format could not be
// read.
void ProbeItem(const CSimpleEditTimeLine& timeline, const SoundFormat* timeline_sound, TimelineItem& item) {
  item.unusable = false;
  item.replace_audio_failed = false;
  // Media values read from the file are cleared first, so a failed or partial probe does not leave
  // a mixture of old and new ones.
  item.org = OrgInfo{};
  const OpenedMedia media = OpenForProbe(timeline.host, ItemMediaOpening(timeline, item, OpeningFor::kProbe));
  if (!media.source) {
    item.unusable = true;
    return;
  }
  OrgInfo& org = item.org;
  if (const StreamInfo* video = media.Stream(media.video_stream)) {
    org.org_width = video->width;
    org.org_height = video->height;
    org.org_framerate = video->frame_rate;
    org.org_aspect = video->aspect;
    org.org_duration = SecondsToMs(video->duration_seconds);
  }
  // With the timeline's track in force its format stands in for the item's own sound, as zeros if
  // the track gave none, and the duration then comes from the video stream alone.
  if (timeline_sound != nullptr) {
    org.org_samplerate = timeline_sound->sample_rate;
    org.org_channels = timeline_sound->channels;
  } else if (const StreamInfo* audio = media.Stream(media.audio_stream)) {
    org.org_samplerate = audio->sample_rate;
    org.org_channels = audio->channel_count;
    // The sound's duration counts only where the picture gave none, as for a medium with sound
    // only.
    if (org.org_duration == 0) org.org_duration = SecondsToMs(audio->duration_seconds);
  }
}

// Overwrites just the sound format; the duration stays that of the item's media. When the track
// fails to open, the format found before stays and the item is flagged.
void ProbeItemReplaceAudio(const CSimpleEditTimeLine& timeline, TimelineItem& item) {
  const OpenedMedia track = OpenForProbe(timeline.host, ItemSoundOpening(timeline, item));
  if (!track.source) {
    item.replace_audio_failed = true;
    return;
  }
  if (const StreamInfo* audio = track.Stream(track.audio_stream)) {
    item.org.org_samplerate = audio->sample_rate;
    item.org.org_channels = audio->channel_count;
  }
}

}  // namespace

void ProbeTimelineMedia(CSimpleEditTimeLine& timeline) {
  // Openings as ProbeOpenings lists them.
  const bool timeline_track = TimelineSoundInForce(timeline);
  // Opened once and shared by the items; it stays at zeros when the track cannot be opened or has
  // no sound stream.
  SoundFormat timeline_sound;
  if (timeline_track) {
    const OpenedMedia track = OpenForProbe(timeline.host, TimelineSoundOpening(timeline));
    if (const StreamInfo* audio = track.Stream(track.audio_stream)) {
      timeline_sound.sample_rate = audio->sample_rate;
      timeline_sound.channels = audio->channel_count;
    }
  }
  for (const auto& entry : timeline.items) {
    TimelineItem& item = *entry;
    if (ProbesItemMedia(item)) ProbeItem(timeline, timeline_track ? &timeline_sound : nullptr, item);
    // The length is computed after the item's media probe has had its turn. The item's own track
    // comes last, because its sound format has to win over the one found in the media.
    item.length = LengthAfterLoad(item);
    if (ProbesItemSound(timeline, item)) ProbeItemReplaceAudio(timeline, item);
  }
}

void ReadProject(const char* utf8_path, CSimpleEditTimeLine& timeline) {
  std::vector<char> text;
  if (!ReadProjectText(utf8_path, text)) RaiseBadFile(__LINE__);
  ReadProjectFromText(utf8_path, text, timeline);
}

// Every check that raises stands before Reset, so a refused document leaves the caller's timeline
// as it was. The text has to end in a NUL, because its size is not passed on to the nesting check
// or the parser.
void ReadProjectFromText(const char* utf8_path, const std::vector<char>& text, CSimpleEditTimeLine& timeline) {
  const std::string file_name = Utf8ToAnsi(utf8_path != nullptr ? utf8_path : "");
  if (text.empty() || text[0] == '\0') RaiseBadFile(__LINE__);
  // Has to run before Parse, which recurses once for each level of nesting and could exhaust the
  // stack first.
  if (XmlNestingExceeds(text.data(), kMaxElementNesting)) RaiseBadFile(__LINE__);
  TiXmlDocument document;
  document.Parse(text.data(), nullptr, TIXML_DEFAULT_ENCODING);
  if (document.Error()) RaiseBadFile(__LINE__);
  const TiXmlElement* seix = document.FirstChildElement("seix");
  if (seix == nullptr) RaiseBadFile(__LINE__);
  const TiXmlElement* settings = seix->FirstChildElement("timeline");
  if (settings == nullptr) RaiseBadFile(__LINE__);

  timeline.Reset();
  // Set between Reset and the probe, as relative media paths are looked up from this folder too.
  timeline.project_folder = FolderOfFile(file_name);
  ReadTimelineSettings(*settings, timeline);
  for (const TiXmlElement* element = settings->FirstChildElement("item"); element != nullptr;
       element = element->NextSiblingElement("item"))
    timeline.items.push_back(ReadItem(*element));
  ProbeTimelineMedia(timeline);
}

}  // namespace AVBased
