/*
 * Reads an external plain PCM AIFF or AIFC through read_aiff_pcm and delivers its samples piece by
 * piece, converted in place to WAVE layout; open must run first to place the stream and set
 * data_left.
 */
#include "audio/aiff_pcm_reader.h"

#include <algorithm>

#include "io/strict_io.h"

namespace kestrel {

void AiffPcmReader::open() {
  if (const char* failure = read_aiff_pcm(*stream, format)) fatal_error(failure);
  char words[16];
  console->print("%s, %s %dbits%s %dHz, %.2fsec\n", aiff_form_words(format, words), channel_word(format.channels),
                 format.bits, format.is_float() ? " float" : "", format.rate, format.seconds());
  seek_to(*stream, format.data_start);
  data_left = format.data_bytes;
}

bool AiffPcmReader::refill(PcmPiece into, int32_t& bytes) {
  if (data_left <= 0) return false;
  // About a second of whole frames; second_fits keeps it within 64 MB.
  const int64_t frame = format.frame_bytes();
  const int64_t second = std::max<int64_t>(1, format.rate) * frame;
  // For example, stereo 16-bit at 44100 Hz has 4-byte frames, so pieces are 176400 bytes;
  // data_bytes holds whole frames, so the last, shorter piece does too.
  const auto piece = static_cast<int32_t>(std::min(second, data_left));
  uint8_t* room = into.room(piece);
  read_exact(*stream, room, piece);
  aiff_samples_to_wave(room, piece, format);
  data_left -= piece;
  bytes = piece;
  return true;
}

}  // namespace kestrel
