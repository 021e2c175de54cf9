// Movie files of any content must load or fail without reading outside the input.
#include <cstddef>
#include <cstdint>

#include "model/anim/movie_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MovieData movie;
  ParseMovieData(movie, data, size);
  return 0;
}
