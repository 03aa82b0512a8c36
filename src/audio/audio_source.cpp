/*
 * Chooses and opens the reader of the sound being converted: a movie's own sound chunks, plain or
 * ADX, or an external file told apart by its first four bytes as AIFF or AIFC, WAVE, FILM or CRI
 * ADX. Each opener puts its reader into the variant `reader` and copies channels, bits and rate
 * into the source, plus the sample format for AIFF and WAVE. refill hands the shared pending
 * buffer to whichever reader is held, and add_silence fills that same buffer with leading silence.
 */
#include "audio/audio_source.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "io/byte_order.h"
#include "io/strict_io.h"

namespace kestrel {

namespace {

constexpr int32_t kRiffMagic = fourcc("RIFF");
constexpr int32_t kXaDeliveredBits = 16;
constexpr int64_t kLargestSize = std::numeric_limits<int32_t>::max();

constexpr const char* kNoMagic = "magic not found: this file is neither XA-ADPCM AIFF, WAVE nor CRI ADX";
constexpr const char* kFilmWithoutSound = "this FILM holds no sound";
constexpr const char* kFilmSoundTooLarge = "sound of more than 64 MB a second: this movie is damaged";
constexpr const char* kSilenceTooLong = "delay too long: the leading silence does not fit in memory";

}  // namespace

// Grows only and keeps no old bytes: the old block is freed before the new one is allocated, so
// both are never held at once, and the new bytes are left uninitialized.
void grow_buffer(std::unique_ptr<uint8_t[]>& buffer, int32_t& capacity, int32_t size) {
  if (capacity >= size) return;
  buffer.reset();
  buffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size));
  capacity = size;
}

void AudioSource::attach_film(FilmFile& film) {
  // ADX in a movie takes its own path; a movie with no sound channels goes on below and stops with
  // kind None.
  if (film.sound_channels != 0 && film.sound_compression == kFilmSoundAdx) {
    attach_film_adx(film);
    return;
  }
  stream = film.stream;
  channels = film.sound_channels;
  bits = film.sound_bits;
  rate = film.sound_rate;
  kind = channels != 0 ? AudioKind::Film : AudioKind::None;
  if (kind == AudioKind::None) return;
  // One second of the sound must pass second_fits before any of it is read.
  if (!second_fits(channels, bits, rate)) fatal_error(kFilmSoundTooLarge);
  // The sound chunks are read a second ahead of the frames through the same
  // window of the movie.
  film.window.widen();
  reader = FilmSoundReader{&film, film.sound_samples.get(), film.sound_count, channels, bits};
}

// The movie's sound chunks hold one ADX stream, header first. A movie whose
// chunks hold no byte at all has no sound to convert: its picture is
// converted alone. Any other header that cannot be read ends the run.
void AudioSource::attach_film_adx(const FilmFile& film) {
  stream = film.stream;
  AdxReader& adx =
      reader.emplace<AdxReader>(AdxReader::over_chunks(*stream, film.sound_samples.get(), film.sound_count));
  const AdxOpen outcome = adx.open();
  // Dropping the reader back to monostate makes every later refill return false.
  if (outcome == AdxOpen::Empty) {
    reader = std::monostate{};
    return;
  }
  if (outcome != AdxOpen::Ok) fatal_error(adx_open_failure(outcome));
  take_adx_format(adx);
}

void AudioSource::take_adx_format(const AdxReader& adx) {
  kind = AudioKind::Adx;
  channels = adx.header.channels;
  bits = kAdxDeliveredBits;
  rate = static_cast<int32_t>(adx.header.rate);
}

void AudioSource::open_external() {
  // Four bytes are consumed here. AIFF, WAVE and FILM are known by them alone, while ADX is
  // checked further by adx_file, and its reader reads the header from the first byte.
  const int32_t magic = read_be32(*stream);
  if (magic == kFormMagic) {
    open_aiff();
  } else if (magic == kRiffMagic) {
    open_wave();
  } else if (magic == kFilmMagic) {
    open_film(magic);
  } else if (adx_file(*stream, magic)) {
    AdxReader& adx = reader.emplace<AdxReader>(AdxReader::over_file(*stream));
    const AdxOpen outcome = adx.open();
    if (outcome != AdxOpen::Ok) fatal_error(adx_open_failure(outcome));
    adx.describe(*console);
    take_adx_format(adx);
  } else {
    fatal_error(kNoMagic);
  }
}

// "FORM": plain PCM AIFF or AIFC, else the Saturn XA-ADPCM layout, whose
// reader names what is wrong with anything else.
void AudioSource::open_aiff() {
  if (pcm_aiff_file(*stream)) {
    kind = AudioKind::AiffPcm;
    AiffPcmReader& aiff = reader.emplace<AiffPcmReader>();
    aiff.stream = stream;
    aiff.console = console;
    aiff.open();
    channels = aiff.format.channels;
    bits = aiff.format.delivered_bits();
    rate = aiff.format.rate;
    format_tag = aiff.format.is_float() ? kSoundFormatFloat : kSoundFormatPcm;
    return;
  }
  // pcm_aiff_file left the position at 0; the XA-ADPCM reader starts just past the "FORM" magic.
  seek_to(*stream, 4);
  kind = AudioKind::XaAiff;
  XaAiffReader& xa = reader.emplace<XaAiffReader>();
  xa.stream = stream;
  xa.console = console;
  xa.open();
  channels = xa.channels;
  bits = kXaDeliveredBits;
  rate = xa.rate;
}

// A FILM's sound chunks, as the movie's own sound would be delivered.
void AudioSource::open_film(int32_t magic) {
  // The film is owned here because the reader that attach_film builds keeps a pointer to it;
  // as_sound is set before the header is read.
  sound_film = std::make_unique<FilmFile>(*stream, *console);
  sound_film->as_sound = true;
  sound_film->read_header(magic);
  if (sound_film->sound_channels == 0) fatal_error(kFilmWithoutSound);
  attach_film(*sound_film);
  if (kind == AudioKind::None) fatal_error(kFilmWithoutSound);
}

void AudioSource::open_wave() {
  kind = AudioKind::Wave;
  WaveReader& wave = reader.emplace<WaveReader>();
  wave.stream = stream;
  wave.console = console;
  wave.open();
  channels = wave.channels;
  bits = wave.bits;
  rate = wave.rate;
  format_tag = wave.is_float ? kSoundFormatFloat : kSoundFormatPcm;
  format_record = wave.extensible;
}

bool AudioSource::refill() {
  // Readers write into the pending buffer through this piece and set pending_bytes to what they
  // delivered.
  PcmPiece into{pending, pending_capacity};
  return std::visit(
      [&](auto& r) {
        if constexpr (std::is_same_v<std::decay_t<decltype(r)>, std::monostate>) {
          return false;
        } else {
          return r.refill(into, pending_bytes);
        }
      },
      reader);
}

void AudioSource::add_silence(double seconds) {
  // The negated test also turns away NaN; with no sound there is nothing to pad.
  if (!(seconds > 0) || kind == AudioKind::None) return;
  const double frames_wanted = seconds * rate;
  // Checked as a double first, so the cast to int64 cannot overflow, then the byte size is checked
  // against the int32 limit. For example, 0.5 s at 44100 Hz gives 22050 frames, which is 88200
  // bytes with 4-byte frames.
  if (!(frames_wanted < static_cast<double>(kLargestSize))) fatal_error(kSilenceTooLong);
  const int64_t size = static_cast<int64_t>(frames_wanted) * frame_size();
  if (size > kLargestSize) fatal_error(kSilenceTooLong);
  pending_bytes = static_cast<int32_t>(size);
  pending_start = 0;
  // Less than one frame's worth of seconds gives zero bytes and touches no buffer.
  if (pending_bytes == 0) return;
  grow_buffer(pending, pending_capacity, pending_bytes);
  std::memset(pending.get(), silence_byte(), static_cast<size_t>(pending_bytes));
}

}  // namespace kestrel
