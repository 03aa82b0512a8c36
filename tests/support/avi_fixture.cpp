/*
 * Produces AVI bytes by writing a FILM recipe into a temporary directory and running the product's
 * own conversion on it in this process. It then reads the resulting AVI back. small_movie builds a
 * compact FILM movie with changing frames, cycling durations and optional sound.
 */
#include "support/avi_fixture.h"

#include <stdexcept>

#include "convert/conversion.h"
#include "io/console.h"
#include "io/strict_io.h"

namespace kestrel::test {

Bytes avi_of_film(const FilmRecipe& movie) {
  TempDir dir;
  write_file(dir.path("m.cpk"), movie.build());
  Console quiet = Console::quiet();
  Conversion conversion;
  conversion.input = ByteSource::open(dir.path("m.cpk").c_str());
  conversion.input_name = dir.path("m.cpk");
  conversion.output_name = dir.path("m.avi");
  try {
    // Both a non-zero result and a ConversionFailure become std::runtime_error, so callers handle
    // a single exception type.
    if (run_conversion(conversion, quiet) != 0) throw std::runtime_error("the movie was not converted");
  } catch (const ConversionFailure& failure) {
    throw std::runtime_error(failure.message);
  }
  return read_file(dir.path("m.avi"));
}

FilmRecipe small_movie(int32_t frames, const std::vector<int32_t>& durations, int32_t sound_bytes) {
  FilmRecipe movie;
  movie.width = 32;
  movie.height = 16;
  if (sound_bytes > 0) {
    movie.channels = 2;
    movie.bits = 16;
    movie.rate = 8000;
  }
  for (int32_t i = 0; i < frames; ++i)
    movie.video(test_frame(40 + 3 * i, static_cast<uint8_t>(i), 16, 32), durations[static_cast<size_t>(i) % durations.size()],
                i % 3 == 0);
  Bytes sound(static_cast<size_t>(sound_bytes));
  // A fixed byte pattern, so a converted file can be compared byte for byte.
  for (size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  if (sound_bytes > 0) movie.sound(sound);
  return movie;
}

}  // namespace kestrel::test
