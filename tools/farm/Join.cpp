/*
 * Copies the packets of finished segment files, and of one sound file if the plan has it, into a
 * single output without encoding again. Run checks that the files exist and their headers agree,
 * opens the output, then copies segment after segment while feeding in the sound by time. Times
 * pass through picture slots, one frame of the plan's rate each: a segment counts from 0 and is
 * shifted by its first frame. The copying steps share running state, so their order is fixed and a
 * Joiner serves one Run. Failures throw ToolError before the output is committed.
 */
#include "tools/farm/Join.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/pixdesc.h>
}

#include "tools/seix/Container.h"
#include "tools/seix/OutputFile.h"
#include "tools/seix/Session.h"

namespace seix::farm {

namespace {

// av_strerror fills in a generic text even for a code it does not know, so its result needs no
// test.
std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// A folder or pipe of that name does not count, so it is reported as missing.
bool IsFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// avformat_close_input closes the file as well as freeing the context. It wants the pointer's
// address, hence the by-value parameter.
struct InputCloser {
  void operator()(AVFormatContext* c) const noexcept { avformat_close_input(&c); }
};
struct PacketFree {
  void operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

// One file of the plan, opened, with the one stream of the kind it gives.
struct Input {
  std::string name;
  std::unique_ptr<AVFormatContext, InputCloser> ctx;
  // Owned by ctx. Moving an Input leaves the context itself where it is, so this pointer stays
  // good.
  AVStream* stream = nullptr;
};

Input Open(const Plan& plan, const std::string& name, AVMediaType kind) {
  Input in;
  in.name = name;
  const std::string path = plan.PathOf(name);
  AVFormatContext* ctx = nullptr;
  const int rc = avformat_open_input(&ctx, path.c_str(), nullptr, nullptr);
  if (rc < 0) throw ToolError(name + " cannot be read: " + AvError(rc));
  // Owned from here on, so the throws below close the file.
  in.ctx.reset(ctx);
  if (avformat_find_stream_info(ctx, nullptr) < 0) throw ToolError(name + " cannot be read: no stream information");
  const int index = av_find_best_stream(ctx, kind, -1, -1, nullptr, 0);
  if (index < 0) throw ToolError(name + " is mismatched: it holds no " + av_get_media_type_string(kind));
  // Lets the demuxer skip the other streams. The read loops still compare stream_index, because a
  // demuxer may return such packets anyway.
  for (unsigned i = 0; i < ctx->nb_streams; ++i)
    if (static_cast<int>(i) != index) ctx->streams[i]->discard = AVDISCARD_ALL;
  in.stream = ctx->streams[index];
  return in;
}

// What every segment's pictures must share with the first's for a copy to decode.
std::string PictureDifference(const AVCodecParameters& a, const AVCodecParameters& b) {
  // Returns an empty string for a match. `a` is the reference and `b` the one blamed, as in "size
  // 1280x720, not 1920x1080"; Run adds the file names around it.
  auto pixels = [](int f) {
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(f));
    return std::string(name != nullptr ? name : "unknown");
  };
  if (a.codec_id != b.codec_id) return std::string("codec ") + avcodec_get_name(b.codec_id) + ", not " + avcodec_get_name(a.codec_id);
  if (a.width != b.width || a.height != b.height)
    return "size " + std::to_string(b.width) + "x" + std::to_string(b.height) + ", not " + std::to_string(a.width) + "x" +
           std::to_string(a.height);
  if (a.format != b.format) return "pixel format " + pixels(b.format) + ", not " + pixels(a.format);
  // The output stream has one codec header, taken from the first segment, and pictures encoded
  // under another could not be decoded with it. The sizes are compared first so that memcmp stays
  // within both buffers.
  if (a.extradata_size != b.extradata_size ||
      (a.extradata_size > 0 && std::memcmp(a.extradata, b.extradata, static_cast<size_t>(a.extradata_size)) != 0))
    return "another codec header (encoder settings differ)";
  return "";
}

class Joiner {
 public:
  Joiner(const Plan& plan, const std::string& output, const std::string& format)
      : plan_(plan), output_(output), format_(format), packet_(av_packet_alloc()), sound_packet_(av_packet_alloc()) {
    if (!packet_ || !sound_packet_) throw ToolError("cannot allocate a packet");
  }

  // Needs a plan with at least one segment, as the first is the reference for the others.
  JoinResult Run() {
    CheckPresent();
    // Headers first: a mismatch is refused before anything is copied.
    Input first = Open(plan_, plan_.segments[0].name, AVMEDIA_TYPE_VIDEO);
    // Each of these files is closed at the end of its turn and opened again for copying, so a plan
    // with many segments does not hold them all open.
    for (size_t i = 1; i < plan_.segments.size(); ++i) {
      const Input other = Open(plan_, plan_.segments[i].name, AVMEDIA_TYPE_VIDEO);
      const std::string why = PictureDifference(*first.stream->codecpar, *other.stream->codecpar);
      if (!why.empty()) throw ToolError(other.name + " is mismatched: " + why + " as in " + first.name);
    }
    std::optional<Input> sound;
    if (plan_.sound) sound = Open(plan_, *plan_.sound, AVMEDIA_TYPE_AUDIO);

    OutputFile file(output_);
    OpenOutput(*first.stream->codecpar, sound ? sound->stream : nullptr, file.temporary());
    // Set after OpenOutput, because WriteSound needs audio_out_ as soon as sound_ is not null. It
    // points at a local of Run and is good no longer than that.
    if (sound) sound_ = &*sound;
    for (size_t i = 0; i < plan_.segments.size(); ++i) {
      // The first segment is still open with no packet taken from it, so it is moved in, not
      // reopened; `first` must not be used after this.
      Input in = i == 0 ? std::move(first) : Open(plan_, plan_.segments[i].name, AVMEDIA_TYPE_VIDEO);
      CopySegment(plan_.segments[i], in);
    }
    // The sound after the last picture.
    while (sound_ != nullptr && WriteSound(INT64_MAX)) {
    }
    // Stands before the trailer and Commit, so a sound file of the wrong length stops the output
    // from being put in place.
    CheckSoundEnd();
    int rc = av_write_trailer(out_.get());
    if (rc < 0) throw ToolError("cannot finish " + output_ + ": " + AvError(rc));
    // Closed by hand so that an error in the last flush is seen before Commit. avio_closep also
    // clears pb, which leaves OutputCloser nothing to close twice.
    if (!(out_->oformat->flags & AVFMT_NOFILE) && avio_closep(&out_->pb) < 0) throw ToolError("cannot close " + output_);
    file.Commit();
    result_.format = out_->oformat->name;
    return result_;
  }

 private:
  struct OutputCloser {
    void operator()(AVFormatContext* c) const noexcept {
      if (c == nullptr) return;
      if (!(c->oformat->flags & AVFMT_NOFILE)) avio_closep(&c->pb);
      avformat_free_context(c);
    }
  };

  // The length of one picture as a time base. At 30000/1001 frames a second it is 1001/30000 s, so
  // slot 30 lies at 1.001 s.
  AVRational SlotBase() const { return AVRational{plan_.rate.den, plan_.rate.num}; }

  // Collects the names of all absent files before throwing, so one run tells everything that has
  // to be made again.
  void CheckPresent() const {
    std::string missing;
    for (const Segment& s : plan_.segments)
      if (!IsFile(plan_.PathOf(s.name))) missing += (missing.empty() ? "" : ", ") + s.name;
    if (plan_.sound && !IsFile(plan_.PathOf(*plan_.sound))) missing += (missing.empty() ? "" : ", ") + *plan_.sound;
    if (!missing.empty()) throw ToolError("missing in " + plan_.work + ": " + missing);
  }

  void OpenOutput(const AVCodecParameters& picture, const AVStream* sound, const std::string& temporary) {
    // A format given to Join wins over the plan's. The final name is passed and not the temporary
    // one, since the name can decide the container.
    const Container container = ChooseContainer(format_.empty() ? plan_.format : format_, output_);
    AVFormatContext* ctx = nullptr;
    int rc = avformat_alloc_output_context2(&ctx, nullptr, container.format.c_str(), temporary.c_str());
    if (rc < 0 || ctx == nullptr) throw ToolError("libavformat has no muxer '" + container.format + "'");
    out_.reset(ctx);
    video_out_ = avformat_new_stream(ctx, nullptr);
    if (video_out_ == nullptr || avcodec_parameters_copy(video_out_->codecpar, &picture) < 0)
      throw ToolError("cannot add the picture stream");
    // The tag belongs to the segment's container and may be refused by the output's; 0 lets the
    // muxer choose its own.
    video_out_->codecpar->codec_tag = 0;
    // A wish only: avformat_write_header may replace it. Packet times are therefore converted with
    // the stream's time_base as it stands after the header.
    video_out_->time_base = SlotBase();
    video_out_->avg_frame_rate = AVRational{plan_.rate.num, plan_.rate.den};
    video_out_->sample_aspect_ratio = picture.sample_aspect_ratio;
    if (sound != nullptr) {
      audio_out_ = avformat_new_stream(ctx, nullptr);
      if (audio_out_ == nullptr || avcodec_parameters_copy(audio_out_->codecpar, sound->codecpar) < 0)
        throw ToolError("cannot add the sound stream");
      audio_out_->codecpar->codec_tag = 0;
      // One tick a sample, e.g. 1/48000. An unknown rate becomes 1, because 0 is no denominator.
      audio_out_->time_base = AVRational{1, sound->codecpar->sample_rate > 0 ? sound->codecpar->sample_rate : 1};
    }
    if (!(ctx->oformat->flags & AVFMT_NOFILE)) {
      rc = avio_open(&ctx->pb, temporary.c_str(), AVIO_FLAG_WRITE);
      if (rc < 0) throw ToolError("cannot create " + temporary + ": " + AvError(rc));
    }
    rc = avformat_write_header(ctx, nullptr);
    if (rc < 0) throw ToolError("the " + container.format + " muxer refused the streams: " + AvError(rc));
  }

  // Writes sound packets that start before `before` (in picture slots of
  // the output); false when the sound is exhausted.
  bool WriteSound(int64_t before_slot) {
    if (sound_ == nullptr) return false;
    AVPacket* p = sound_packet_.get();
    for (;;) {
      // A packet held back by an earlier call is tried again before another is read.
      if (!sound_pending_) {
        const int rc = av_read_frame(sound_->ctx.get(), p);
        if (rc == AVERROR_EOF) return false;
        if (rc < 0) throw ToolError(sound_->name + " cannot be read: " + AvError(rc));
        if (p->stream_index != sound_->stream->index) {
          av_packet_unref(p);
          continue;
        }
        sound_pending_ = true;
      }
      // The decoding time is preferred, as that is what the muxer orders packets by.
      const int64_t ts = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
      // Compares across the two time bases without rounding. At 25 frames a second, sound at tick
      // 48000 of 1/48000 s equals slot 25 and is held until a later slot is asked for.
      if (before_slot != INT64_MAX && ts != AV_NOPTS_VALUE &&
          av_compare_ts(ts, sound_->stream->time_base, before_slot, SlotBase()) >= 0)
        return true;
      // Taken before the rescale below, so sound_end_ stays in the sound file's time base, which
      // CheckSoundEnd counts in.
      const int64_t end = (p->pts != AV_NOPTS_VALUE ? p->pts : ts) + p->duration;
      if (end > sound_end_) sound_end_ = end;
      av_packet_rescale_ts(p, sound_->stream->time_base, audio_out_->time_base);
      p->stream_index = audio_out_->index;
      p->pos = -1;
      const int rc = av_interleaved_write_frame(out_.get(), p);
      // Cleared before rc is tested: the call takes over the packet's data and leaves it blank,
      // even on failure.
      sound_pending_ = false;
      if (rc < 0) throw ToolError("cannot write " + output_ + ": " + AvError(rc));
      ++result_.sound_packets;
    }
  }

  void CopySegment(const Segment& s, Input& in) {
    const AVRational tb = in.stream->time_base;
    // -1 marks a segment without a planned end, which runs as far as its pictures do.
    const int64_t planned = s.end_frame ? *s.end_frame - s.first_frame : -1;
    // Packets come in decoding order, so slots may arrive as 0, 3, 1, 2; a table of filled slots
    // finds duplicates and gaps where a simple counter could not.
    std::vector<bool> seen;
    int64_t count = 0;
    for (;;) {
      const int rc = av_read_frame(in.ctx.get(), packet_.get());
      if (rc == AVERROR_EOF) break;
      if (rc < 0) throw ToolError(s.name + " cannot be read: " + AvError(rc));
      AVPacket* p = packet_.get();
      if (p->stream_index != in.stream->index) {
        av_packet_unref(p);
        continue;
      }
      // The pictures before it in the output belong to another encoding, so a decoder cannot lean
      // on them.
      if (count == 0 && !(p->flags & AV_PKT_FLAG_KEY)) throw ToolError(s.name + " is mismatched: its first picture is no key frame");
      if (p->pts == AV_NOPTS_VALUE) throw ToolError(s.name + " is mismatched: a picture without a time");
      // Rounding to the nearest slot absorbs coarse container clocks: at 30000/1001, frame 1
      // stored as 33 ms gives 0.989 and so slot 1.
      const int64_t slot = av_rescale_q_rnd(p->pts, tb, SlotBase(), AV_ROUND_NEAR_INF);
      // Every picture on its own slot of the grid, the slots from 0 on.
      if (slot < 0 || (planned >= 0 && slot >= planned) || slot > (1 << 26))
        throw ToolError(s.name + " is mismatched: a picture at frame " + std::to_string(slot) + " of its " +
                        (planned >= 0 ? std::to_string(planned) : std::string("frames")));
      // The test above limits slot to 1 << 26, which bounds this table even when no end is
      // planned.
      if (static_cast<size_t>(slot) >= seen.size()) seen.resize(static_cast<size_t>(slot) + 1, false);
      if (seen[static_cast<size_t>(slot)]) throw ToolError(s.name + " is mismatched: two pictures at frame " + std::to_string(slot));
      seen[static_cast<size_t>(slot)] = true;
      ++count;

      // Slot 3 of a segment that starts at frame 250 becomes 253 in the output.
      const int64_t out_slot = s.first_frame + slot;
      // The result is ignored, since false just means there is no more sound to write.
      WriteSound(out_slot);
      p->pts = av_rescale_q(out_slot, SlotBase(), video_out_->time_base);
      if (p->dts != AV_NOPTS_VALUE) {
        // May be negative within the segment when pictures are reordered. With a delay of two, 250
        // pictures decode at -2 to 247, and the next segment, starting at frame 250, begins at
        // 248, so the order holds across the seam.
        const int64_t dts_slot = s.first_frame + av_rescale_q_rnd(p->dts, tb, SlotBase(), AV_ROUND_NEAR_INF);
        p->dts = av_rescale_q(dts_slot, SlotBase(), video_out_->time_base);
        // Equal times are refused too, as decoding times have to rise strictly through the whole
        // output.
        if (last_dts_ != AV_NOPTS_VALUE && p->dts <= last_dts_)
          throw ToolError(s.name + " is mismatched: its pictures' decoding order runs into the segment before");
        last_dts_ = p->dts;
      }
      p->duration = av_rescale_q(1, SlotBase(), video_out_->time_base);
      p->stream_index = video_out_->index;
      p->pos = -1;
      const int wrc = av_interleaved_write_frame(out_.get(), p);
      if (wrc < 0) throw ToolError("cannot write " + output_ + ": " + AvError(wrc));
    }
    // Without a planned end the highest slot decides: slots 0, 1 and 3 give a table of 4 but a
    // count of 3, so the gap is found. Since duplicates were refused, a full count means each slot
    // is filled.
    const int64_t expected = planned >= 0 ? planned : static_cast<int64_t>(seen.size());
    if (count == 0 || count < expected) {
      throw ToolError(s.name + " is short: " + std::to_string(count) + " of " +
                      (planned >= 0 ? std::to_string(planned) : std::string("at least one")) + " frames");
    }
    // Overwritten by each segment, so it ends as the end of the last one; result_.frames is the
    // sum.
    frames_end_ = s.first_frame + count;
    result_.frames += count;
  }

  // The sound job played the same timeline: its sound ends where the
  // pictures do, within the last sound frame.
  void CheckSoundEnd() const {
    if (sound_ == nullptr) return;
    const AVRational tb = sound_->stream->time_base;
    const int64_t picture_end = av_rescale_q(frames_end_, SlotBase(), tb);
    const int32_t frame = sound_->stream->codecpar->frame_size > 0 ? sound_->stream->codecpar->frame_size : 1024;
    const int32_t rate = sound_->stream->codecpar->sample_rate > 0 ? sound_->stream->codecpar->sample_rate : 1;
    // One sound frame plus a millisecond. For 1024 samples at 48000 and a time base of 1/48000
    // that is 1024 + 48 = 1072 ticks.
    const int64_t slack = av_rescale_q(frame, AVRational{1, rate}, tb) + av_rescale_q(1, AVRational{1, 1000}, tb);
    // INT64_MIN means no sound packet was written; testing it first keeps the subtraction from
    // overflowing.
    if (sound_end_ == INT64_MIN || std::llabs(sound_end_ - picture_end) > slack) {
      throw ToolError(sound_->name + " is mismatched: its sound ends at " +
                      std::to_string(sound_end_ == INT64_MIN ? 0.0 : sound_end_ * av_q2d(tb)) + " s, the pictures at " +
                      std::to_string(frames_end_ * av_q2d(SlotBase())) + " s");
    }
  }

  // A reference, so the plan must outlive the Joiner.
  const Plan& plan_;
  std::string output_;
  std::string format_;
  PacketPtr packet_;        // the picture being copied
  PacketPtr sound_packet_;  // the next sound packet, held while sound_pending_
  bool sound_pending_ = false;
  std::unique_ptr<AVFormatContext, OutputCloser> out_;
  AVStream* video_out_ = nullptr;
  AVStream* audio_out_ = nullptr;
  Input* sound_ = nullptr;
  int64_t sound_end_ = INT64_MIN;
  // In the output stream's time base and kept across segments, which is how CopySegment notices an
  // overlap at a seam.
  int64_t last_dts_ = AV_NOPTS_VALUE;
  int64_t frames_end_ = 0;
  JoinResult result_;
};

}  // namespace

JoinResult Join(const Plan& plan, const std::string& output, const std::string& forced_format) {
  return Joiner(plan, output, forced_format).Run();
}

}  // namespace seix::farm
