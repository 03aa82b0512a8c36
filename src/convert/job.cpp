/*
 * Tells from a file's first bytes which job kestrel runs on it and what kind of file it is, so
 * that an input is routed and an output name that holds something kestrel reads is refused. job_of
 * and holding_in read a lead of up to 12 bytes, classify it with the format probes, then clear any
 * read error and rewind to 0. holding_of adds a disc-image check by name when the content matches
 * nothing, and output_refusal turns the kind into words for the refusal.
 */
#include "convert/job.h"

#include <string>

#include "audio/adx_reader.h"
#include "audio/aiff_pcm.h"
#include "disc/disc_image.h"
#include "film/film_file.h"
#include "io/byte_order.h"

namespace kestrel {

namespace {

constexpr int32_t kRiffMagicWord = fourcc("RIFF");
constexpr int32_t kWaveType = fourcc("WAVE");
constexpr int32_t kFilmVersion = fourcc("1.09");
constexpr int32_t kLeadBytes = 12;

// Four bytes as one big-endian word: 00 00 01 02 gives 258.
int32_t be32_at(const uint8_t* b) {
  return static_cast<int32_t>((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3]);
}

}  // namespace

Job choose_job(ByteSource& input, int32_t magic) {
  if (magic == kFormMagic) {
    const int64_t here = input.tell();
    // pcm_aiff_file reads on from here, so the position is restored to keep choose_job's promise
    // to leave it where it was.
    const bool pcm = pcm_aiff_file(input);
    input.seek(here);
    return pcm ? Job::PcmAiffToWave : Job::XaAiffToWave;
  }
  if (adx_file(input, magic)) return Job::AdxToWave;
  if (film_sound_only(input, magic)) return Job::FilmSoundToWave;
  return Job::MovieToAvi;
}

Job job_of(ByteSource& input) {
  uint8_t lead[4] = {};
  // A failed seek or fewer than four bytes falls through to MovieToAvi, whose reader then reports
  // the problem.
  const bool whole = input.seek(0) && input.read(lead, 4) == 4;
  const Job job = whole ? choose_job(input, be32_at(lead)) : Job::MovieToAvi;
  input.clear_error();
  input.seek(0);
  return job;
}

const char* output_extension(Job job) { return job == Job::MovieToAvi ? ".avi" : ".wav"; }

Holding holding_in(ByteSource& file) {
  uint8_t lead[kLeadBytes] = {};
  const size_t got = file.seek(0) ? file.read(lead, kLeadBytes) : 0;
  file.clear_error();
  Holding holding = Holding::Nothing;
  const int32_t magic = be32_at(lead);
  if (got < 4) {
    holding = Holding::Nothing;
  } else if (magic == kFilmMagic || (got == kLeadBytes && be32_at(lead + 8) == kFilmVersion)) {
    holding = Holding::Movie;
  } else if (magic == kFormMagic) {
    holding = Holding::Aiff;
  } else if (magic == kRiffMagicWord && got == kLeadBytes && be32_at(lead + 8) == kWaveType) {
    holding = Holding::Wave;
  } else if (adx_file(file, magic)) {
    holding = Holding::Adx;
  }
  file.clear_error();
  file.seek(0);
  return holding;
}

Holding holding_of(const char* name) {
  ByteSource file = ByteSource::open(name);
  if (!file.is_open()) return Holding::Nothing;
  const Holding holding = holding_in(file);
  if (holding != Holding::Nothing) return holding;
  std::string refusal;
  // Only when the content matched no kind; the refusal text is not used.
  return identify_image(name, refusal) != ImageKind::NotImage ? Holding::DiscImage : Holding::Nothing;
}

const char* holding_words(Holding holding) {
  switch (holding) {
    case Holding::Movie:
      return "a FILM movie";
    case Holding::Aiff:
      return "an AIFF sound file";
    case Holding::Adx:
      return "a CRI ADX sound file";
    case Holding::Wave:
      return "a WAVE sound file";
    case Holding::DiscImage:
      return "a disc image or cue sheet";
    default:
      return "nothing kestrel reads";
  }
}

const char* output_refusal(const char* name, bool avi) {
  const Holding holding = holding_of(name);
  // An existing WAVE may be replaced by a WAVE output, but not by an AVI.
  if (holding == Holding::Nothing || (holding == Holding::Wave && !avi)) return nullptr;
  return holding_words(holding);
}

std::string overwrite_refusal(const char* name, const char* what) {
  return std::string(name) + " holds " + what + ": refusing to write over it";
}

}  // namespace kestrel
