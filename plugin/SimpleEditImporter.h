// The importer: presents a seix project as a media file with one movie.
#pragma once

#include "plugin/AVBased.h"
#include "timeline/SimpleEditTimeLine.h"

namespace AVBased {

// The importer's constant identity record.
const ImporterInfo& SimpleEditImporterInfo();

// Release deletes the object, so it has to be created with new and not used afterwards.
class CSimpleEditImporter : public IAVImporter {
 public:
  explicit CSimpleEditImporter(IAVHost* host);
  ~CSimpleEditImporter() override;
  // A copy would hold the same movie_ streams, and both destructors would free them.
  CSimpleEditImporter(const CSimpleEditImporter&) = delete;
  CSimpleEditImporter& operator=(const CSimpleEditImporter&) = delete;

  const ImporterInfo* GetInfo() override;
  void* GetInterface(const char* name) override;
  bool Open(const char* path) override;
  bool Reserved3(int32_t value) override;
  int32_t GetMovieCount() override;
  MovieInfo* GetMovieInfo(int32_t movie) override;
  bool Reserved6() override;
  IAVSource* CreateSource(int32_t a, int32_t b, int32_t c) override;
  void* CreateCompressedSource(int32_t a, int32_t b, int32_t c) override;
  void Close() override;
  void Release() override;

 private:
  void* DoGetInterface(const char* name);
  bool DoOpen(const char* path);
  MovieInfo* DoGetMovieInfo(int32_t movie);
  void ClearMovieInfo();

  // Handed on to the timeline and to each new source; this class doesn't release it.
  IAVHost* host_;
  // GetMovieInfo hands out its address; the contents last until the next GetMovieInfo, Open or
  // Close.
  MovieInfo movie_{};
  CSimpleEditTimeLine timeline_;
};

}  // namespace AVBased
