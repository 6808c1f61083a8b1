// What check learns of a media source string by opening and reading it
// through the host, once per distinct string however many items name it.
//
// Damage is judged as a full decode would: the source's pictures and sound
// are read from its first picture and over its last stretch, and the end of
// the last frame delivered (its time plus its duration, so a picture held
// for seconds counts to the end of its hold) is compared with the length the
// file states. Reading the last stretch starts 2 s before the stated end and
// moves back, 4 times as far each time, until a frame of each stream comes,
// so a file whose last picture starts long before its end, or whose sound
// stops seconds before its pictures, is still read to the end of each.
//
// An item plays only some of its media: the streams its mode plays, from
// its trim start to its trim end. The item lasts what it describes only if
// those streams start by its start and reach its end, each within the
// tolerance of timeline/MediaEnd.h; a stream the mode leaves out does not
// fill for them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "plugin/AVBased.h"
#include "plugin/HostPtr.h"
#include "timeline/MediaEnd.h"

namespace seix {

struct MediaFacts {
  // Why the source cannot be played at all ("" = it opened): missing, not a
  // regular file, or the host's reason.
  std::string unopened;
  int32_t video_stream = -1;  // as the host answers; -1 = none
  int32_t audio_stream = -1;
  int32_t duration_ms = 0;    // the length the source states
  bool decoded = false;  // whether the start was read
  // The first picture from the start: its pixel format code (-1 = none
  // decoded) and size.
  int32_t picture_code = -1;
  int32_t width = 0;
  int32_t height = 0;
  bool sound_decoded = false;
  std::string read_error;     // the host's reason when a read failed
  bool tail_read = false;     // whether end_ms was measured
  int64_t end_ms = -1;        // where the last frame read ends; -1 = none read
  int64_t longest_frame_ms = 0;  // of the frames read over the last stretch

  // One kind of frame as read, ms of media time (-1 = none read): where
  // its first frame from the beginning starts, where its last frame over
  // the last stretch ends, and the longest of those last frames.
  struct Span {
    int64_t start_ms = -1;
    int64_t end_ms = -1;
    int64_t longest_frame_ms = 0;
  };
  Span pictures;
  Span sound;

  // Whether the data read ends before the stated length by more than the
  // tolerance of timeline/MediaEnd.h.
  bool EndsEarly() const;
};

// What an item plays of its media.
struct PlayedPart {
  int32_t mode = 0;       // the timeline's: 0 pictures and sound, 1 pictures, 2 sound
  bool own_sound = true;  // in mode 0: its own sound, not a replacement
  int64_t from_ms = 0;    // trim_start
  int64_t to_ms = -1;     // trim_end; -1 = the stated end
};

// Why an item playing `part` of the media `f` describes would play less
// than it describes (its played streams start after its start or end
// before its end by more than the tolerance), as "its pictures end at ...";
// "" when it plays all of it or nothing could be measured. Data that ends
// early in every stream is EndsEarly's finding, not this one's.
std::string PlayedShortfall(const MediaFacts& f, const PlayedPart& part);


// How much of each source is read.
enum class MediaReading {
  kOpenOnly,    // opened and described: nothing is decoded
  kStartAndEnd  // also its first picture and sound, and its last stretch
};

enum class AVMediaKind { kPictures, kSound };

class MediaChecker {
 public:
  MediaChecker(AVBased::IAVHost* host, MediaReading reading) : host_(host), reading_(reading) {}

  // The facts of `source` opened with `importer`, measured at the first ask.
  // Only opening, the source is opened as `loaded` (the strings the
  // module's load opens it with, which may switch a stream off) when that
  // finds the stream `needs`, so the load then takes the source this open
  // leaves instead of probing the file again; else as named.
  const MediaFacts& Facts(const std::string& source, const std::string& importer);
  const MediaFacts& Facts(const std::string& source, const std::string& importer, const std::string& loaded,
                          const std::string& loaded_importer, AVMediaKind needs);

 private:
  MediaFacts Measure(const std::string& source, const std::string& importer);
  // Opens and describes `source` as the host names it; false when it does not open.
  bool Open(const std::string& source, const std::string& importer, MediaFacts* f,
            AVBased::HostPtr<AVBased::IAVSource>* media);

  AVBased::IAVHost* host_;
  MediaReading reading_;
  std::map<std::pair<std::string, std::string>, MediaFacts> known_;
};

// The file a source string names on this machine, or "" when it names
// none (a source through another protocol).
std::string LocalFileOf(const std::string& source);

}  // namespace seix
