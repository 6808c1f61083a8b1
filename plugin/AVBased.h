// The host framework contract: every interface and record that the host and
// the SimpleEditImporter module exchange. Interfaces are tables of operations
// whose order is fixed (a host finds each operation by its position), so
// declarations below must never be reordered, and an interface that has no
// destructor operation declares no virtual destructor.
//
// Conventions for every operation:
// - times are milliseconds (int32) unless named otherwise; audio timestamps
//   are 100 ns units (int64);
// - an object handed out by a factory or a Clone is given back exactly once
//   through its own Release; frames a source or component hands out stay
//   owned by it;
// - a failure is answered with the failure value named on the slot, and the
//   reason, if any, is left in the calling thread's error object
//   (GetVorelException).
#pragma once

#include <cstddef>
#include <cstdint>

#define AVBASED_API extern "C" __attribute__((visibility("default")))

namespace AVBased {

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// Frame rate packed into 64 bits: rate in the high half, scale in the low
// half; frames per second = rate / scale.
using PackedFrameRate = uint64_t;

constexpr PackedFrameRate PackFrameRate(uint32_t rate, uint32_t scale) {
  return (static_cast<uint64_t>(rate) << 32) | scale;
}
constexpr uint32_t FrameRateRate(PackedFrameRate r) { return static_cast<uint32_t>(r >> 32); }
constexpr uint32_t FrameRateScale(PackedFrameRate r) { return static_cast<uint32_t>(r); }

// Identity of an importer. `size` holds sizeof(ImporterInfo) as built.
struct ImporterInfo {
  int32_t size;
  const char* name;
  int32_t version;   // host-defined meaning
  int32_t flags;     // host-defined meaning
  int32_t reserved;
};

// One stream of a movie description. Unnamed words are zero.
struct StreamInfo {
  int32_t reserved0;
  int32_t kind;          // 1 = video, 2 = audio
  int32_t stream_index;  // position of the stream in its table
  const char* codec_name;
  int32_t reserved4;
  int32_t reserved5;
  int32_t width;
  int32_t height;
  PackedFrameRate frame_rate;
  int32_t aspect;
  int32_t sample_rate;
  int32_t channel_count;
  int32_t reserved13[5];
  double duration_seconds;
};

enum StreamKind : int32_t { kStreamVideo = 1, kStreamAudio = 2 };

// A movie: its streams and the name of its format.
struct MovieInfo {
  int32_t reserved0;
  int32_t reserved1;
  int32_t stream_count;
  StreamInfo* streams;  // stream_count records
  int32_t reserved4;
  int32_t reserved5;
  const char* format_name;
};

// What a media file looked like to the editor or to the media probe.
struct OrgInfo {
  int32_t org_duration;  // ms
  int32_t org_width;
  int32_t org_height;
  PackedFrameRate org_framerate;
  int32_t org_samplerate;
  int32_t org_channels;
  int32_t org_aspect;
};

// Argument of InsertItemEx, result of GetItemInfo. Strings are NUL-terminated.
struct ItemInfo {
  const char* source;
  const char* source_importer;
  const char* replace_audio_source;
  const char* replace_audio_importer;
  int32_t replace_audio_loop;
  int32_t trim_start;  // ms
  int32_t trim_end;    // ms, -1 = to the end of the media
  int32_t crop_left;
  int32_t crop_top;
  int32_t crop_right;
  int32_t crop_bottom;
};

// Placement of one watermark; argument of InsertItemWatermark and what the
// compositor receives with each clip.
struct WatermarkInfo {
  int32_t watermark_item_offset;  // ms
  int32_t duration;               // ms
  int32_t start;                  // ms
  int32_t zIndex;
  int32_t loop;  // 0 or 1
  int16_t x;
  int16_t y;
  int32_t xAlign;
  int32_t yAlign;
  uint16_t width;
  uint16_t height;
};

// Rectangle handed to a component with each frame (16 bytes).
struct ClipRect {
  int16_t x;
  int16_t y;
  int32_t reserved;   // always 0
  int32_t placement;  // 0 for video effects, 3 for the compositor
  uint16_t width;     // 0 = the whole frame
  uint16_t height;    // 0 = the whole frame
};

// Sample format codes of audio frames. Multi-byte samples are stored in the
// byte order of the frame.
enum SampleFormat : int32_t {
  kSampleNone = 0,
  kSampleS8 = 1,
  kSampleU8 = 2,
  kSampleS16 = 3,
  kSampleU16 = 4,
  kSampleOpaque32A = 5,  // 4-byte samples no operation interprets
  kSampleOpaque32B = 6,  // 4-byte samples no operation interprets
  kSampleS32 = 7,
  kSampleU32 = 8,
  kSampleFloat = 9,
  kSampleDouble = 10,
};

// Bytes of one sample of a format code; 0 for unknown codes.
constexpr int32_t SampleFormatBytes(int32_t format) {
  switch (format) {
    case kSampleS8: case kSampleU8: return 1;
    case kSampleS16: case kSampleU16: return 2;
    case kSampleOpaque32A: case kSampleOpaque32B: case kSampleS32: case kSampleU32: case kSampleFloat: return 4;
    case kSampleDouble: return 8;
    default: return 0;
  }
}

// Pixel format codes of video frames. The first eight listed under "direct"
// are taken by every component as they are; any other code is converted
// before processing.
enum PixelFormat : int32_t {
  // direct
  kPixYUV420P = 0,
  kPixYUV422P = 4,
  kPixYUV444P = 5,
  kPixGray8 = 6,
  kPixYUVJ420P = 7,
  kPixBGRA = 30,
  kPixRGBA = 35,
  kPixNV12 = 60,
  // converted
  kPixYUYV422 = 1,
  kPixRGB24 = 2,
  kPixBGR24 = 3,
  kPixYUVJ422P = 13,
  kPixYUVJ444P = 14,
  kPixUYVY422 = 17,
  kPixNV21 = 26,
  kPixARGB = 27,
  kPixABGR = 29,
  kPixYUV420P10 = 61,
  kPixYUV422P10 = 62,
  kPixYUV444P10 = 63,
  kPixYUVA420P = 64,
  kPixGBRP = 65,
};

constexpr bool IsDirectPixelFormat(int32_t code) {
  return code == 0 || code == 4 || code == 5 || code == 6 || code == 7 || code == 30 || code == 35 ||
         code == 60;
}

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------

// An error: code, message and the place (source unit and line) that raised
// it. The calling thread's error object is one of these (GetVorelException).
class IVorelException {
 public:
  // 0 = no error.
  virtual int32_t GetCode() = 0;
  // Never null; "" when there is none. Owned by the object, valid until its next change.
  virtual const char* GetMessage() = 0;
  // File name, owned by the object; the line is written through `line` (must not be null).
  virtual const char* GetSource(int32_t* line) = 0;
  // Stores all four; a null message or file stores "".
  virtual void Set(int32_t code, const char* message, int32_t line, const char* file) = 0;
  // Code 0 and empty message; line and file stay.
  virtual void Clear() = 0;
  // Copies code, message, line and file of `other`; nothing when other is this object.
  virtual void Assign(IVorelException* other) = 0;

 protected:
  ~IVorelException() = default;
};

// ---------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------

// Uncompressed audio. Planes: one for interleaved frames, one per channel
// for planar ones.
class IRawAudioFrame {
 public:
  virtual int32_t GetSampleFormat() = 0;      // SampleFormat code
  virtual int32_t GetSampleRate() = 0;        // Hz
  virtual int32_t GetChannels() = 0;
  virtual uint64_t GetChannelLayout() = 0;    // speaker mask
  virtual bool IsInterleaved() = 0;           // true exactly when the frame holds one plane
  virtual bool IsLittleEndian() = 0;
  virtual uint32_t GetSampleCount() = 0;      // samples per channel
  // Plane data owned by the frame's producer; null (size untouched) for a bad index or null size.
  virtual uint8_t* GetPlane(int32_t plane, int32_t* size) = 0;
  virtual int64_t GetTimestamp() = 0;         // 100 ns
  virtual void SetTimestamp(int64_t timestamp) = 0;
  // Destroys a frame obtained by Clone; does nothing on any other frame.
  virtual void Release() = 0;
  // A deep copy owned by the caller (give back with Release); null on failure.
  virtual IRawAudioFrame* Clone() = 0;
  // Destroys the frame; only the frame's maker calls it.
  virtual ~IRawAudioFrame() = default;
};

// Uncompressed picture.
class IRawVideoFrame {
 public:
  virtual int32_t GetPixelFormat() = 0;                   // PixelFormat code
  virtual void GetSize(int32_t* width, int32_t* height) = 0;
  virtual int32_t GetTime() = 0;                          // ms
  virtual void SetTime(int32_t ms) = 0;
  // Gives back a frame obtained by Clone; does nothing on any other frame.
  virtual void Release() = 0;
  virtual uint32_t GetFrameDuration() = 0;                // ms
  virtual void SetFrameDuration(int32_t ms) = 0;
  // Plane data owned by the frame; null when the frame holds no picture.
  virtual uint8_t* GetData(int32_t plane) = 0;
  // The frame stands for `count` consecutive periods of `ms` each.
  virtual void SetRepeat(int32_t count, int32_t ms) = 0;
  // A copy owned by the caller (give back with Release); null on failure.
  virtual IRawVideoFrame* Clone() = 0;
  // True when the frame may be changed in place.
  virtual bool IsWritable() = 0;
  // Bytes per row of a plane; 0 for a plane the frame does not have.
  virtual int32_t GetStride(int32_t plane) = 0;
  // What SetRepeat stored: count 1 and the frame duration when never set.
  virtual void GetRepeat(int32_t* count, int32_t* ms) = 0;

 protected:
  ~IRawVideoFrame() = default;
};

// ---------------------------------------------------------------------------
// Sources and importers
// ---------------------------------------------------------------------------

// A media stream of video and/or audio frames.
class IAVSource {
 public:
  virtual int32_t Reserved0(int32_t value) = 0;
  // Repositions to `ms`; the next frames are those at or after it.
  virtual bool Seek(uint32_t ms) = 0;
  virtual bool Reserved2() = 0;
  virtual bool Reserved3() = 0;
  virtual int32_t GetDuration() = 0;  // ms
  virtual int32_t GetPosition() = 0;  // ms
  // At most one frame of each kind, owned by the source and valid until its
  // next Read, Seek or Release. `hint`: 0 no preference, 1 video wanted, 2
  // audio wanted. A non-zero high half of *flags marks the first audio after
  // a repositioning. False when no frame came (the end, or an error).
  virtual bool Read(IRawAudioFrame** audio, IRawVideoFrame** video, uint32_t* flags, int32_t hint) = 0;
  virtual bool IsEnd() = 0;
  // Destroys the source.
  virtual void Release() = 0;
  // Which kinds the source delivers (1 = yes, 0 = no).
  virtual void GetStreams(int32_t* has_video, int32_t* has_audio) = 0;

 protected:
  ~IAVSource() = default;
};

class ISimpleEditTimeLine;

// Told by a playing source whenever it opens (media set) or closes (media
// null) an item; on open, false asks the source not to play the item.
class ItemCallback {
 public:
  virtual bool OnItem(ISimpleEditTimeLine* timeline, int32_t item_index, IAVSource* media) = 0;

 protected:
  ~ItemCallback() = default;
};

// Opens one kind of media file as movies.
// What a host does with the SimpleEditImporter module:
//
//   CreateImporter(host) -> Open("project.seix") -> GetMovieInfo(0)
//     -> CreateSource(0, 0, 0) -> Read ... until false with "End of timeline"
//     (code 10021016 in GetVorelException()) -> Release the source, then the importer
//
// and, to build or change a project, GetInterface("ISimpleEditTimeLine").
class IAVImporter {
 public:
  // The importer's constant identity; never null.
  virtual const ImporterInfo* GetInfo() = 0;
  // A further interface by name, owned by the importer (valid until its
  // Release); null on failure. Names are compared byte for byte, case
  // sensitively; the SimpleEditImporter offers one:
  //   "ISimpleEditTimeLine"  its project (ISimpleEditTimeLine below)
  // Any other name fails with code 10021009 and the name as the message.
  virtual void* GetInterface(const char* name) = 0;
  // Opens a file; false on failure. The SimpleEditImporter answers true
  // after a failed load as well: only a non-zero code in the thread's error
  // object ("Bad seix file", 10021017) tells it failed, so clear the error
  // object before the call and look at it after. A relative media path in
  // the project names a file from the process's current folder; when none
  // is there, the one beside the project file (from the project's folder),
  // so a project opened by its path from anywhere plays the media it names.
  // Sources with a "prefix://" and absolute paths are used as written.
  virtual bool Open(const char* path) = 0;
  virtual bool Reserved3(int32_t value) = 0;
  virtual int32_t GetMovieCount() = 0;
  // Owned by the importer, valid until the next GetMovieInfo, Close or Release; null on failure.
  virtual MovieInfo* GetMovieInfo(int32_t movie) = 0;
  virtual bool Reserved6() = 0;
  // A new source owned by the caller (give back with its Release); null on
  // failure. The three arguments are the framework's and reserved: pass 0,
  // 0, 0; the SimpleEditImporter ignores them. Each source plays a copy of
  // the project as it is at the call.
  virtual IAVSource* CreateSource(int32_t a, int32_t b, int32_t c) = 0;
  // A compressed-data source owned by the caller; null on failure.
  virtual void* CreateCompressedSource(int32_t a, int32_t b, int32_t c) = 0;
  virtual void Close() = 0;
  // Destroys the importer.
  virtual void Release() = 0;
  virtual ~IAVImporter() = default;
};

// ---------------------------------------------------------------------------
// The timeline editing interface
// ---------------------------------------------------------------------------

// A simple-edit project, edited operation by operation. Failure values are
// named per slot; the reason is in the thread's error object.
class ISimpleEditTimeLine {
 public:
  // Replaces the project with a seix file (UTF-8 name). Always true; failures only in the error object.
  // Relative media paths are looked for as IAVImporter::Open says.
  virtual bool Load(const char* path) = 0;
  // Writes the project as a seix file (UTF-8 name). Always true; failures only in the error object.
  // After "Can't save to file" (10021013) errno holds the system's reason (ENOSPC, EROFS, EACCES,
  // ENOENT for a missing folder, EISDIR for a folder).
  virtual bool Save(const char* path) = 0;
  virtual bool SetMode(int32_t mode) = 0;  // false: bad mode
  virtual int32_t GetMode() = 0;
  virtual bool SetVideoFormat(uint16_t width, uint16_t height, int32_t pix_fmt) = 0;  // always true
  virtual bool GetVideoFormat(int32_t* width, int32_t* height, int32_t* pix_fmt, double* fps) = 0;  // always true
  virtual bool SetFrameRate(double fps) = 0;  // false: out of [0, 160] or NaN
  virtual bool SetAudioFormat(uint16_t samplerate, uint16_t channels, bool littlendian, int32_t sampleformat) = 0;  // always true
  virtual bool GetAudioFormat(int32_t* samplerate, int32_t* channels, bool* littlendian, int32_t* sampleformat) = 0;  // always true
  virtual void SetReplaceAudio(const char* source, const char* importer, bool loop) = 0;
  virtual int32_t GetItemCount() = 0;
  // Index of the new item; -1 on failure.
  virtual int32_t InsertItem(int32_t index, const char* source, const char* importer, int32_t trim_start, int32_t trim_end) = 0;
  // Index of the new item; -1 on failure.
  virtual int32_t InsertItemEx(int32_t index, const ItemInfo* info) = 0;
  virtual bool SetItemReplaceAudio(int32_t index, const char* source, const char* importer, bool loop) = 0;  // false on failure
  virtual bool SetItemTrim(int32_t index, int32_t trim_start, int32_t trim_end) = 0;  // false on failure
  virtual bool SetItemCrop(int32_t index, uint16_t left, uint16_t top, uint16_t right, uint16_t bottom) = 0;  // false on failure
  // Strings point into the item, valid until it changes; false on failure.
  virtual bool GetItemInfo(int32_t index, ItemInfo* info) = 0;
  virtual bool RemoveItem(int32_t index) = 0;  // false on failure
  virtual void RemoveAllItems() = 0;
  virtual bool SetItemSoundScale(int32_t index, double scale) = 0;  // false on failure
  virtual double GetItemSoundScale(int32_t index) = 0;              // 0.0 on failure
  virtual bool SetItemDeinterlace(int32_t index, int32_t deinterlace) = 0;  // false on failure
  virtual int32_t GetItemDeinterlace(int32_t index) = 0;                    // -1 on failure
  virtual int32_t GetItemVideoEffectCount(int32_t index) = 0;               // 0 on failure
  // Position used; -1 on failure. `names` ends at its first null entry.
  virtual int32_t InsertItemVideoEffect(int32_t index, uint32_t position, const char* name, const char* const* names, const char* const* values) = 0;
  virtual bool RemoveItemVideoEffect(int32_t index, uint32_t effect) = 0;  // false on failure
  virtual int32_t GetItemWatermarkCount(int32_t index) = 0;                // 0 on failure
  // Position used; -1 on failure.
  virtual int32_t InsertItemWatermark(int32_t index, uint32_t position, const char* source, const char* text, const WatermarkInfo* info) = 0;
  virtual bool RemoveItemWatermark(int32_t index, uint32_t watermark) = 0;  // false on failure
  virtual int32_t GetItemWatermarkEffectCount(int32_t index, uint32_t watermark) = 0;  // 0 on failure
  // Position used; -1 on failure.
  virtual int32_t InsertItemWatermarkEffect(int32_t index, uint32_t watermark, uint32_t position, int32_t start, int32_t duration, const char* name, const char* const* names, const char* const* values) = 0;
  virtual bool RemoveItemWatermarkEffect(int32_t index, uint32_t watermark, uint32_t effect) = 0;  // false on failure
  virtual bool SetItemAudioFade(int32_t index, int32_t fadein, int32_t fadeout) = 0;  // false on failure
  virtual bool GetItemAudioFade(int32_t index, int32_t* fadein, int32_t* fadeout) = 0;  // false on failure
  // Position used; -1 on failure.
  virtual int32_t InsertItemVideoEffectEx(int32_t index, uint32_t position, int32_t start, int32_t duration, const char* name, const char* const* names, const char* const* values) = 0;
  virtual bool SetItemOrgInfo(int32_t index, const OrgInfo* info) = 0;  // false on failure
  // Borrowed, not owned; null removes it.
  virtual void SetItemCallback(ItemCallback* callback) = 0;

 protected:
  ~ISimpleEditTimeLine() = default;
};

// ---------------------------------------------------------------------------
// Components
// ---------------------------------------------------------------------------

// A host component: a video effect or the compositor.
class IComponent {
 public:
  // A further interface by name, owned by the component; null when it has none.
  virtual void* GetInterface(const char* name) = 0;
  // Destroys the component.
  virtual void Release() = 0;
  // 2 = video effect; other values are host-defined.
  virtual int32_t GetKind() = 0;
  // False when the parameter is not known or its value is refused.
  virtual bool SetParameter(const char* name, const char* value) = 0;
  // Repositions time-based state to `ms`; false on failure.
  virtual bool Reposition(int32_t ms) = 0;
  // Result owned by the component, valid until its next Apply or Release; null on failure.
  virtual IRawVideoFrame* Apply(const ClipRect* rect, int32_t ms, IRawVideoFrame* frame) = 0;
  // Changes a writable frame in place; false on failure.
  virtual bool ApplyInPlace(const ClipRect* rect, int32_t ms, IRawVideoFrame* frame) = 0;

 protected:
  ~IComponent() = default;
};

// Component names a host offers through IAVHost::CreateComponent: the video
// effects (the reference host: libavfilter filter names such as "hflip")
// and "VideoComposite", whose interfaces "IAVComposite" and
// "IAVCompositeClipEffect" follow; a text clip of it offers
// "ISimpleHTMLRender".

// Interface "IAVComposite" of the "VideoComposite" component.
class IAVComposite {
 public:
  // Clip id; -1 on failure.
  virtual int32_t AddClip(const char* source, const WatermarkInfo* info) = 0;
  // The clip's component, owned by the compositor; null for an unknown id.
  virtual IComponent* GetClip(int32_t clip) = 0;

 protected:
  ~IAVComposite() = default;
};

// Interface "IAVCompositeClipEffect" of the "VideoComposite" component.
class IAVCompositeClipEffect {
 public:
  // Effect id; -1 on failure.
  virtual int32_t AddClipEffect(int32_t clip, const char* name, int32_t start, int32_t duration) = 0;
  // The effect's parameters (use SetParameter), owned by the compositor; null on failure.
  virtual IComponent* GetClipEffectParameters(int32_t clip, int32_t effect) = 0;

 protected:
  ~IAVCompositeClipEffect() = default;
};

// Interface "ISimpleHTMLRender" of a text clip.
class ISimpleHTMLRender {
 public:
  virtual bool SetText(const char* text) = 0;  // false on failure

 protected:
  ~ISimpleHTMLRender() = default;
};

// ---------------------------------------------------------------------------
// Base library objects (avbase)
// ---------------------------------------------------------------------------

class IImageConverter {
 public:
  // Result owned by the converter, valid until its next Convert or Release; null on failure.
  virtual IRawVideoFrame* Convert(IRawVideoFrame* frame) = 0;
  virtual void Release() = 0;

 protected:
  ~IImageConverter() = default;
};

class IAudioResampler {
 public:
  // Result owned by the resampler, valid until its next Resample or Release; null on failure.
  virtual IRawAudioFrame* Resample(IRawAudioFrame* frame) = 0;
  virtual void SetVolume(float volume) = 0;
  virtual void Release() = 0;

 protected:
  ~IAudioResampler() = default;
};

class IImageDeinterlace {
 public:
  // Result owned by the deinterlacer, valid until its next call or Release; null on failure.
  virtual IRawVideoFrame* Deinterlace(IRawVideoFrame* frame) = 0;
  // Deinterlaces a writable frame in place; false on failure.
  virtual bool DeinterlaceInPlace(IRawVideoFrame* frame) = 0;
  virtual void Release() = 0;

 protected:
  ~IImageDeinterlace() = default;
};

class IRawVideoFrameCropPan {
 public:
  virtual void SetCropLeft(int32_t pixels) = 0;
  virtual void SetCropTop(int32_t pixels) = 0;
  virtual void SetCropRight(int32_t pixels) = 0;
  virtual void SetCropBottom(int32_t pixels) = 0;
  // Result owned by the object, valid until its next ApplyCrop or Release; null on failure.
  virtual IRawVideoFrame* ApplyCrop(IRawVideoFrame* frame) = 0;
  virtual void Release() = 0;

 protected:
  ~IRawVideoFrameCropPan() = default;
};

// ---------------------------------------------------------------------------
// The host object
// ---------------------------------------------------------------------------

// Handed to CreateImporter; not owned by the importer. Only two operations
// are defined; the other slots are reserved and never called.
class IAVHost {
 public:
  virtual void Reserved0() = 0;
  virtual void Reserved1() = 0;
  virtual void Reserved2() = 0;
  virtual void Reserved3() = 0;
  virtual void Reserved4() = 0;
  virtual void Reserved5() = 0;
  // Opens a media source string. Owned by the caller (give back with its
  // Release); null on failure. Stream indexes are -1 for no stream of a
  // kind. When `description` is not null it receives the source's movie
  // description, owned by the source and valid until its Release.
  virtual IAVSource* OpenMediaSource(const char* path, const char* importer, int32_t* value,
                                     int32_t* video_stream, int32_t* audio_stream,
                                     MovieInfo** description) = 0;
  virtual void Reserved7() = 0;
  virtual void Reserved8() = 0;
  // A component by name, owned by the caller (give back with its Release); null on failure.
  virtual IComponent* CreateComponent(const char* name) = 0;

 protected:
  ~IAVHost() = default;
};

}  // namespace AVBased

// ---------------------------------------------------------------------------
// Library entry points
// ---------------------------------------------------------------------------

// vglobal: the calling thread's error object, owned by the library; never null.
AVBASED_API AVBased::IVorelException* GetVorelException();

// avbase factories. Each object is owned by the caller (give back with its
// Release); null on failure.
AVBASED_API AVBased::IImageConverter* CreateImageConverterEx(int32_t pix_fmt, int32_t width, int32_t height,
                                                             int32_t flags);
AVBASED_API AVBased::IImageConverter* CreateImageConverter(int32_t flags);
AVBASED_API AVBased::IAudioResampler* CreateAudioResampler(int32_t sampleformat, int32_t samplerate,
                                                           int32_t channels, int32_t layout, int32_t flags,
                                                           int32_t interleaved, int32_t littlendian,
                                                           int32_t quality);
AVBASED_API AVBased::IImageDeinterlace* CreateImageDeinterlace();
AVBASED_API AVBased::IRawVideoFrameCropPan* CreateRawVideoFrameCropPan();

// The importer module's only export: a new importer owned by the caller
// (give back with its Release); null on failure.
using CreateImporterFn = AVBased::IAVImporter* (*)(AVBased::IAVHost* host);
