#include "app/run.h"

#include <cstdio>

#include "app/command_line.h"
#include "app/strict_io.h"
#include "film/film_file.h"
#include "soundconv/xa_to_wave.h"

namespace kestrel {

int run_kestrel(int argc, const char* const* argv) {
  std::printf("%s%s", kBannerTitle, kBannerFormats);
  const CommandLine line = parse_command_line(argc, argv);
  if (!line.valid) {
    std::printf("%s", kUsage);
    return 1;
  }

  std::FILE* input = std::fopen(line.input, "rb");
  if (input == nullptr) {
    std::printf(kCannotOpen, line.input);
    return 1;
  }
  FilmFile film(input);
  std::printf("%s: ", line.input);
  const int32_t magic = read_be32(input);
  if (magic == kFormMagic) {
    std::fclose(input);
    if (line.words != 2) return 1;
    std::printf("\r");
    std::fflush(stdout);
    return convert_xa_aiff_to_wave(line.input, line.output);
  }
  film.read_header(magic);
  std::fclose(input);
  return 0;
}

}  // namespace kestrel
