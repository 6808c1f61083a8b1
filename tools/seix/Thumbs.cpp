// seix thumbs: a contact sheet of the played project, one picture per item
// (from the middle of it) or one every N seconds, each labelled with its
// timeline time, encoded as PNG, JPEG or BMP (by the output's name) with
// libavcodec.
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "plugin/ErrorCodes.h"
#include "tools/seix/Commands.h"
#include "tools/seix/FreedMemory.h"
#include "tools/seix/MovieFacts.h"
#include "tools/seix/OutputFile.h"
#include "tools/seix/ProjectModel.h"
#include "tools/seix/ProjectPaths.h"
#include "tools/seix/Progress.h"
#include "tools/seix/TimeText.h"
#include "tools/seix/VideoFit.h"

namespace seix {

namespace {

// 5x7 glyphs, one byte per row, bit 4 the leftmost pixel.
const uint8_t* Glyph(char c) {
  static const uint8_t digits[10][7] = {
      {14, 17, 19, 21, 25, 17, 14}, {4, 12, 4, 4, 4, 4, 14},   {14, 17, 1, 2, 4, 8, 31},   {31, 2, 4, 2, 1, 17, 14},
      {2, 6, 10, 18, 31, 2, 2},     {31, 16, 30, 1, 1, 17, 14}, {6, 8, 16, 30, 17, 17, 14}, {31, 1, 2, 4, 8, 8, 8},
      {14, 17, 17, 14, 17, 17, 14}, {14, 17, 17, 15, 1, 2, 12}};
  static const uint8_t colon[7] = {0, 12, 12, 0, 12, 12, 0};
  static const uint8_t dot[7] = {0, 0, 0, 0, 0, 12, 12};
  static const uint8_t hash[7] = {10, 10, 31, 10, 31, 10, 10};
  static const uint8_t blank[7] = {};
  if (c >= '0' && c <= '9') return digits[c - '0'];
  if (c == ':') return colon;
  if (c == '.') return dot;
  if (c == '#') return hash;
  // Characters without a glyph take up a blank cell, as the space between a tile's number and its
  // time does.
  return blank;
}

// White text on a black box at (x, y) of an RGB24 picture, `scale` pixels a dot.
void DrawLabel(AVFrame& f, int x, int y, const std::string& text, int scale) {
  // A character takes 6 dots, 5 of glyph and 1 of gap, and the box adds 2 dots of margin. Five
  // characters at scale 2 make 5 * 12 + 4 = 64 pixels. The height of 9 dots is 7 glyph rows with
  // one dot above and one below.
  const int w = static_cast<int>(text.size()) * 6 * scale + 2 * scale;
  const int h = 9 * scale;
  // Clipping is done at the right and bottom edges only, so `x` and `y` must not be negative.
  for (int row = 0; row < h && y + row < f.height; ++row)
    for (int col = 0; col < w && x + col < f.width; ++col) {
      // Rows lie linesize bytes apart, which may be more than width * 3 because of alignment
      // padding.
      uint8_t* p = f.data[0] + static_cast<ptrdiff_t>(y + row) * f.linesize[0] + (x + col) * 3;
      p[0] = p[1] = p[2] = 0;
    }
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t* g = Glyph(text[i]);
    for (int gy = 0; gy < 7; ++gy)
      for (int gx = 0; gx < 5; ++gx) {
        // Column 0 tests bit 16 and column 4 tests bit 1, so the bits of a row run from left to
        // right.
        if (!(g[gy] & (16 >> gx))) continue;
        for (int sy = 0; sy < scale; ++sy)
          for (int sx = 0; sx < scale; ++sx) {
            // The first `scale` is the box's left margin. At scale 2 and x = 100, the second
            // character (i = 1) starts at 100 + 2 + 12 = 114.
            const int px = x + scale + static_cast<int>(i) * 6 * scale + gx * scale + sx;
            const int py = y + scale + gy * scale + sy;
            if (px >= f.width || py >= f.height) continue;
            uint8_t* p = f.data[0] + static_cast<ptrdiff_t>(py) * f.linesize[0] + px * 3;
            p[0] = p[1] = p[2] = 255;
          }
      }
  }
}

struct FrameDeleter {
  // av_frame_free wants the address of the pointer and nulls it; here that is the local copy,
  // which is enough as the unique_ptr is already done with it.
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// Format and size must be set before av_frame_get_buffer, which works out the allocation from
// them. The pixels are not initialised, so the caller has to fill them.
FramePtr NewPicture(int w, int h) {
  FramePtr f(av_frame_alloc());
  if (!f) throw ToolError("cannot allocate a picture");
  f->format = AV_PIX_FMT_RGB24;
  f->width = w;
  f->height = h;
  if (av_frame_get_buffer(f.get(), 0) < 0) throw ToolError("cannot allocate a picture");
  return f;
}

// An image encoder and the pixel format it is given.
struct ImageFormat {
  AVCodecID codec;
  AVPixelFormat pixels;
};

// From OUT's name; UsageError for a name of none of them.
ImageFormat ImageFormatOf(const std::string& path) {
  const size_t dot = path.rfind('.');
  // A dot followed by a slash belongs to a folder name: "/a.b/sheet" has no extension and is
  // refused, while "/a.b/sheet.PNG" gives "png" after the lowering below.
  std::string ext = dot == std::string::npos || path.find('/', dot) != std::string::npos ? "" : path.substr(dot + 1);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes of non-ASCII names can be.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "png") return {AV_CODEC_ID_PNG, AV_PIX_FMT_RGB24};
  if (ext == "jpg" || ext == "jpeg") return {AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ444P};
  if (ext == "bmp") return {AV_CODEC_ID_BMP, AV_PIX_FMT_BGR24};
  throw UsageError{"seix thumbs writes .png, .jpg (.jpeg) or .bmp; cannot tell the format of '" + path + "'"};
}

// Converts the RGB24 sheet to the encoder's pixel format, encodes it as a single frame and returns
// the bytes of the one packet, which are the whole image file. Each failure raises ToolError, and
// the owners free what was allocated by then.
std::vector<uint8_t> EncodeImage(AVFrame& sheet, const ImageFormat& format) {
  const AVCodec* codec = avcodec_find_encoder(format.codec);
  if (codec == nullptr) throw ToolError(std::string("this libavcodec has no ") + avcodec_get_name(format.codec) + " encoder");
  FramePtr picture(av_frame_alloc());
  if (!picture) throw ToolError("cannot allocate a picture");
  picture->format = format.pixels;
  picture->width = sheet.width;
  picture->height = sheet.height;
  if (av_frame_get_buffer(picture.get(), 0) < 0) throw ToolError("cannot allocate a picture");
  // Source and target have the same size, so only the pixel format changes and no detail is lost
  // to scaling.
  SwsContext* sws = sws_getContext(sheet.width, sheet.height, AV_PIX_FMT_RGB24, sheet.width, sheet.height, format.pixels,
                                   SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (sws == nullptr) throw ToolError("cannot convert the sheet for its encoder");
  sws_scale(sws, sheet.data, sheet.linesize, 0, sheet.height, picture->data, picture->linesize);
  sws_freeContext(sws);

  AVCodecContext* c = avcodec_alloc_context3(codec);
  // Frees the context on the throws below as well as on the normal return.
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> owner(c, [](AVCodecContext* p) { avcodec_free_context(&p); });
  c->width = sheet.width;
  c->height = sheet.height;
  c->pix_fmt = format.pixels;
  // libavcodec wants a time base from a video encoder's user even when there is only one picture
  // and no timing.
  c->time_base = AVRational{1, 1};
  if (format.codec == AV_CODEC_ID_MJPEG) {
    // Fine quality: small labels and edges stay readable.
    c->flags |= AV_CODEC_FLAG_QSCALE;
    // On this scale a lower number is finer. The frame carries the same value as the context, so
    // the two agree.
    c->global_quality = FF_QP2LAMBDA * 2;
    picture->quality = c->global_quality;
  }
  if (avcodec_open2(c, codec, nullptr) < 0) throw ToolError(std::string("cannot open the ") + codec->name + " encoder");
  AVPacket* packet = av_packet_alloc();
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet_owner(packet, [](AVPacket* p) { av_packet_free(&p); });
  // The null frame tells the encoder that no more input follows, so that it gives out a picture it
  // might otherwise hold back while waiting for more.
  if (avcodec_send_frame(c, picture.get()) < 0 || avcodec_send_frame(c, nullptr) < 0 ||
      avcodec_receive_packet(c, packet) < 0)
    throw ToolError(std::string("the ") + codec->name + " encoder failed");
  // The bytes are copied because the packet is freed on return.
  return std::vector<uint8_t>(packet->data, packet->data + packet->size);
}

// Most pictures a sheet holds: beyond this a sheet of --every is a mistake
// (a bare integer is milliseconds) that would take gigabytes.
constexpr size_t kMaxPictures = 1000;

// Arguments and the output are checked before the module is loaded, so a usage error costs no
// media opens. Then the tile times are chosen, each is played into one reused tile and copied to
// the sheet, and the file is written last, after at least one picture was drawn.
int Run(const Args& args) {
  KeepFreedMemory();
  const std::vector<std::string>& positional = args.positional;
  // Caught ahead of TakeProject so that a forgotten -o gets a message showing the corrected
  // command.
  if (positional.size() == 2 && LooksLikeProject(positional[0]) && !args.Has("output"))
    throw UsageError{"the output is given with -o: seix thumbs " + positional[0] + " -o " + positional[1]};
  const std::string project = TakeProject(args, "thumbs");
  if (!args.Has("output")) throw UsageError{"seix thumbs needs -o OUT.png (or .jpg, .bmp)"};
  // Made absolute before EnterProjectFolder, after which a relative name would be taken from
  // another folder.
  const std::string output = AbsolutePath(args.Get("output"));
  const ImageFormat image = ImageFormatOf(output);
  const bool overwrite = args.Has("overwrite");
  CheckOutput(output, overwrite, FilesOfProject(project));
  int32_t every = 0;
  if (args.Has("every")) {
    const std::string text = args.Get("every");
    every = TimeArgument(text, "every");
    if (every <= 0) throw UsageError{"--every wants a positive time, such as 5s"};
    long long whole = 0;
    // A bare 5 would mean a picture every 5 ms and is refused with a hint; a bare 500 is taken as
    // half a second.
    if (every < 100 && ParseInt(text, &whole))
      throw UsageError{"--every " + text + " reads as " + text + " ms (a bare integer is milliseconds); write " + text +
                       "s for seconds"};
  }
  // Clearing the lowest bit makes the width even, 241 becoming 240. The range check below sees the
  // rounded value.
  const int tile_w = static_cast<int>(args.GetInt("width", 240)) & ~1;
  const int columns_wanted = static_cast<int>(args.GetInt("columns", 4));
  if (tile_w < 16 || tile_w > 4096 || columns_wanted < 1 || columns_wanted > 64)
    throw UsageError{"--width wants 16..4096 and --columns 1..64"};

  Session session = MakeSession(args);
  EnterProjectFolder(project);
  AVBased::HostPtr<AVBased::IAVImporter> importer = session.OpenProject(project);
  const MovieFacts movie = DescribeOpened(*importer);
  if (!movie.video) throw ToolError(project + " has no pictures (mode 2)");
  const auto model = LoadModel(session.host(), project);

  std::vector<uint32_t> times;
  if (every > 0) {
    const int64_t total = std::llround(movie.duration_seconds * 1000.0);
    // Tested before the list is built, so a tiny step over a long movie fails at once.
    if (total / every >= static_cast<int64_t>(kMaxPictures))
      throw UsageError{"--every " + args.Get("every") + " would draw " + std::to_string(total / every + 1) +
                       " pictures (at most " + std::to_string(kMaxPictures) + "); give a longer time"};
    // The end itself is left out: 12000 ms with a step of 5000 gives 0, 5000 and 10000. The
    // counter is 64 bits wide so that the last addition cannot overflow.
    for (int64_t t = 0; t < total; t += every) times.push_back(static_cast<uint32_t>(t));
  } else {
    const std::vector<uint32_t> starts = ItemStarts(*model);
    // An item that starts at 4000 and lasts 3000 is shown at 5500.
    for (size_t i = 0; i < model->items.size(); ++i)
      if (!model->items[i]->unusable) times.push_back(starts[i] + static_cast<uint32_t>(model->items[i]->length) / 2);
  }
  if (times.empty()) throw ToolError(project + " plays nothing: no usable item");
  // Only the list made from items can still be too long here; it keeps its first kMaxPictures
  // entries.
  if (times.size() > kMaxPictures) times.resize(kMaxPictures);

  // Keeps the movie's shape and rounds down to an even height: 240 wide for 1920x1080 gives 135,
  // then 134. The two max calls prevent a division by zero and a tile without rows.
  const int tile_h = std::max(2, static_cast<int>(static_cast<int64_t>(tile_w) * movie.height / std::max(1, movie.width)) & ~1);
  // Three tiles with four columns wanted make a sheet three wide, with no empty column.
  const int columns = std::min<int>(columns_wanted, static_cast<int>(times.size()));
  // Rounds up, so 10 tiles in 4 columns take (10 + 3) / 4 = 3 rows.
  const int rows = (static_cast<int>(times.size()) + columns - 1) / columns;
  constexpr int kGap = 4;
  // Each tile brings one gap and a last one closes the edge: 4 columns of 240 make 4 * 244 + 4 =
  // 980 pixels.
  FramePtr sheet = NewPicture(columns * (tile_w + kGap) + kGap, rows * (tile_h + kGap) + kGap);
  // Equal bytes in all three channels give a dark grey, which stays visible in the gaps and in the
  // unused cells of the last row.
  for (int y = 0; y < sheet->height; ++y) std::memset(sheet->data[0] + static_cast<ptrdiff_t>(y) * sheet->linesize[0], 40, sheet->width * 3);
  FramePtr tile = NewPicture(tile_w, tile_h);
  VideoFitter fitter;

  ClearThreadError();
  AVBased::HostPtr<AVBased::IAVSource> source(importer->CreateSource(0, 0, 0));
  if (!source) FailWithThreadError("CreateSource failed");
  size_t drawn = 0;
  for (size_t n = 0; n < times.size(); ++n) {
    char clock[32];
    FormatClock(times[n], clock, sizeof clock);
    ClearThreadError();
    if (!source->Seek(times[n])) FailWithThreadError(std::string("seeking to ") + clock);
    // A picture from past the next tile's time belongs to a later part of
    // the timeline: the part here played none (an item that cannot play).
    const int64_t limit = n + 1 < times.size() ? int64_t{times[n + 1]} : INT64_MAX;
    AVBased::IRawVideoFrame* video = nullptr;
    // One Read may bring sound and no picture, so reading goes on until a picture comes. The bound
    // keeps a source that never gives one from looping forever.
    for (int reads = 0; video == nullptr && reads < 10000; ++reads) {
      AVBased::IRawAudioFrame* audio = nullptr;
      uint32_t flags = 0;
      ClearThreadError();
      if (!source->Read(&audio, &video, &flags, 0)) {
        // The end of the timeline only leaves this tile without a picture; any other error stops
        // the command.
        if (ThreadErrorCode() == AVBased::kErrEndOfTimeline) break;
        FailWithThreadError(std::string("playing at ") + clock);
      }
    }
    // With 4 columns and tiles of 240x134, tile 5 is in column 1 of row 1, at x = 4 + 244 = 248
    // and y = 4 + 138 = 142.
    const int x0 = kGap + static_cast<int>(n % columns) * (tile_w + kGap);
    const int y0 = kGap + static_cast<int>(n / columns) * (tile_h + kGap);
    // With tiles at 2000 and 6000, a seek to 2000 that first yields a picture at 7000 leaves the
    // first tile black. The last tile has no such limit.
    if (video != nullptr && video->GetTime() < limit) {
      fitter.Fit(*video, *tile);
      ++drawn;
    } else {
      std::fprintf(stderr, "seix thumbs: warning: the timeline plays no picture at %s (seix check %s says why)\n", clock,
                   project.c_str());
      // The tile is reused, so without this it would still show the picture of the tile before.
      for (int y = 0; y < tile_h; ++y) std::memset(tile->data[0] + static_cast<ptrdiff_t>(y) * tile->linesize[0], 0, tile_w * 3);
    }
    // Top right: watermarks sit in the corners and along the bottom more often.
    const int scale = tile_w >= 200 ? 2 : 1;
    // With --every the label is the time alone; otherwise the tile's number, counted from 0, goes
    // before it.
    const std::string label = (every > 0 ? "" : "#" + std::to_string(n) + " ") + clock;
    // Repeats DrawLabel's box width to align the box 2 pixels from the right edge, so the two must
    // change together. Seven characters at scale 2 take 88 pixels and start at 240 - 88 - 2 = 150.
    // A label wider than its tile starts at 0, and DrawLabel cuts its end.
    DrawLabel(*tile, std::max(0, tile_w - (static_cast<int>(label.size()) * 6 + 2) * scale - 2), 2, label, scale);
    for (int y = 0; y < tile_h; ++y)
      std::memcpy(sheet->data[0] + static_cast<ptrdiff_t>(y0 + y) * sheet->linesize[0] + x0 * 3,
                  tile->data[0] + static_cast<ptrdiff_t>(y) * tile->linesize[0], static_cast<size_t>(tile_w) * 3);
  }
  // Raised before the output is opened, so no file comes of a project that shows nothing.
  if (drawn == 0) throw ToolError(project + " plays no picture at any of the " + std::to_string(times.size()) + " times; nothing written");

  // Encoded in memory first, so a failing encoder stops the command before OutputFile is set up.
  const std::vector<uint8_t> bytes = EncodeImage(*sheet, image);
  OutputFile file(output, overwrite);
  std::FILE* f = std::fopen(file.temporary().c_str(), "wb");
  if (f == nullptr) throw ToolError("cannot create " + output);
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the condition so that the file is closed even after a short write. Its
  // result matters too, as buffered bytes may reach the disk only then. Commit is reached when
  // both succeeded.
  if (std::fclose(f) != 0 || !ok) throw ToolError("cannot write " + output);
  file.Commit();
  if (!args.Has("quiet"))
    std::fprintf(stderr, "seix thumbs: wrote %s (%zu picture%s, %dx%d)\n", output.c_str(), times.size(),
                 times.size() == 1 ? "" : "s", sheet->width, sheet->height);
  return 0;
}

}  // namespace

Command ThumbsCommand() {
  std::vector<OptionDef> options = {
      {"output", 'o', "OUT", "the contact sheet to write: .png, .jpg (.jpeg) or .bmp"},
      {"overwrite", 'y', nullptr, "replace OUT when it exists (never the project or a file it uses)"},
      {"every", 0, "TIME", "one picture every TIME of the timeline (5s, 1:30, 500ms) instead of one per item"},
      {"width", 0, "PIXELS", "width of each picture (default 240)"},
      {"columns", 0, "N", "pictures per row (default 4)"},
      {"quiet", 'q', nullptr, "no summary line"},
  };
  // The options for the module are appended here because MakeSession is given the same parsed
  // arguments.
  for (const OptionDef& o : ModuleOptions()) options.push_back(o);
  // Static so that the pointer from c_str() stays valid after this function returns.
  static const std::string details =
      "One picture from the middle of each usable item (or one every TIME), each labelled with\n"
      "its time on the timeline; where the timeline plays no picture the tile stays black, with\n"
      "a warning. Times: " + std::string(kTimeForms) + ".";
  return {{"thumbs", "PROJECT -o OUT.png [--every TIME]", "Draw a contact sheet of a project.", details.c_str(),
           options},
          Run};
}

}  // namespace seix
