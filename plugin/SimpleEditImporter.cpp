/*
 * Answers the host's importer calls from one timeline, which Open fills from a project file and
 * DoGetMovieInfo describes as movie 0. Operations that can raise run their Do method or a small
 * lambda through Guarded, so a failure comes back as null or false with the reason in the thread's
 * error object. Open begins with Close, so the state of an earlier project is dropped before the
 * next is loaded.
 */
#include "plugin/SimpleEditImporter.h"

#include <cstring>

#include "playback/SimpleEditAVSource.h"
#include "plugin/BaseException.h"
#include "plugin/Guard.h"
#include "timeline/TimelineTiming.h"

namespace AVBased {

namespace {

constexpr ImporterInfo kImporterInfo = {
    static_cast<int32_t>(sizeof(ImporterInfo)), "SimpleEditImporter", 0x01000000, 0x00000011, 0};

constexpr char kTimelineInterface[] = "ISimpleEditTimeLine";

}  // namespace

const ImporterInfo& SimpleEditImporterInfo() { return kImporterInfo; }

CSimpleEditImporter::CSimpleEditImporter(IAVHost* host) : host_(host), timeline_(host) {}

CSimpleEditImporter::~CSimpleEditImporter() { ClearMovieInfo(); }

const ImporterInfo* CSimpleEditImporter::GetInfo() { return &kImporterInfo; }

void* CSimpleEditImporter::GetInterface(const char* name) {
  return Guarded<void*>(nullptr, __LINE__, kUnitImporter, [&] { return DoGetInterface(name); });
}

bool CSimpleEditImporter::Open(const char* path) {
  return Guarded(false, __LINE__, kUnitImporter, [&] { return DoOpen(path); });
}

bool CSimpleEditImporter::Reserved3(int32_t) {
  // The return type is spelled out because the body only raises; a deduced one would be void and
  // not fit the guard's bool.
  return Guarded(false, __LINE__, kUnitImporter,
                 []() -> bool { SEIX_RAISE(kUnitImporter, kErrNotImplemented, "Not implement"); });
}

int32_t CSimpleEditImporter::GetMovieCount() { return 1; }

MovieInfo* CSimpleEditImporter::GetMovieInfo(int32_t movie) {
  return Guarded<MovieInfo*>(nullptr, __LINE__, kUnitImporter, [&] { return DoGetMovieInfo(movie); });
}

bool CSimpleEditImporter::Reserved6() { return false; }

IAVSource* CSimpleEditImporter::CreateSource(int32_t, int32_t, int32_t) {
  return Guarded<IAVSource*>(nullptr, __LINE__, kUnitImporter,
                             [&] { return new CSimpleEditAVSource(host_, timeline_); });
}

void* CSimpleEditImporter::CreateCompressedSource(int32_t, int32_t, int32_t) {
  return Guarded<void*>(nullptr, __LINE__, kUnitImporter, []() -> void* {
    SEIX_RAISE(kUnitImporter, kErrNotImplemented, "IAVCompressedSource");
  });
}

void CSimpleEditImporter::Close() {
  ClearMovieInfo();
  timeline_.Reset();
}

void CSimpleEditImporter::Release() {
  // The object is gone after this, so nothing here may touch a member once the guard returns.
  GuardedVoid(__LINE__, kUnitImporter, [this] { delete this; });
}

void* CSimpleEditImporter::DoGetInterface(const char* name) {
  if (name == nullptr) SEIX_RAISE(kUnitImporter, kErrBadPointer, "Bad pointer");
  // The cast comes before the conversion to void*, so the address is that of the interface part,
  // which is what the caller casts back to.
  if (std::strcmp(name, kTimelineInterface) == 0) return static_cast<ISimpleEditTimeLine*>(&timeline_);
  // The asked-for name becomes the error text; the error object copies it into its own string.
  SEIX_RAISE(kUnitImporter, kErrNotImplemented, name);
}

bool CSimpleEditImporter::DoOpen(const char* path) {
  Close();
  if (path != nullptr) timeline_.Load(path);  // a failed load is reported in the error object only
  return true;
}

MovieInfo* CSimpleEditImporter::DoGetMovieInfo(int32_t movie) {
  if (movie != 0) SEIX_RAISE(kUnitImporter, kErrBadIndex, "Bad movie index");
  // The same record is reused, so the pointer from an earlier call now shows the new description.
  ClearMovieInfo();
  DescribeMovie(timeline_, &movie_);
  return &movie_;
}

void CSimpleEditImporter::ClearMovieInfo() {
  // Must come before the reset below, which overwrites the fields FreeMovieStreams works from.
  FreeMovieStreams(&movie_);
  movie_ = MovieInfo{};
}

}  // namespace AVBased
