// PLACEHOLDER: replaced by the timing implementation.
#include "timeline/TimelineTiming.h"

namespace AVBased {
void DescribeMovie(const CSimpleEditTimeLine&, MovieInfo*) {}
void FreeMovieStreams(MovieInfo* movie) {
  delete[] movie->streams;
  movie->streams = nullptr;
}
}  // namespace AVBased
