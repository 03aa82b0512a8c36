#include "convert/film_sound.h"

#include <algorithm>

#include "film/film_file.h"
#include "io/file_names.h"
#include "io/strict_io.h"

namespace kestrel {

namespace {

constexpr int32_t kAdxGroupsPerChunk = kFilmSoundChunkFrames / kAdxFrameSamples;
// Samples (of all channels) coded at once by a streamed ADX sound: enough
// for the encoder's lanes (audio/adx_encoder_lanes.h) to cut them into long
// segments, 4096 groups of stereo; pulled from the source 16384 frames at a
// time.
constexpr int32_t kAdxBatchSamples = 262144;
constexpr int32_t kAdxPullFrames = 16384;
// Sample frames of PCM pulled ahead at once (in whole chunks), on a helper.
constexpr int32_t kPcmAheadFrames = 16384;
constexpr uint8_t kSignFlip = 0x80;
constexpr const char* kSpoolFailed = "cannot make the temporary file for the sound beside the output";

int32_t sample_at(const uint8_t* frame, int32_t channel, int32_t bits) {
  if (bits == 16) return static_cast<int16_t>(frame[2 * channel] | frame[2 * channel + 1] << 8);
  return (frame[channel] - 128) * 256;
}

}  // namespace

double FilmSoundForm::bytes_per_second() const {
  if (adx) return static_cast<double>(rate) / kAdxFrameSamples * kAdxFrameBytes * channels;
  return static_cast<double>(rate) * channels * (bits / 8);
}

int32_t FilmSoundForm::compression() const { return adx ? kFilmSoundAdx : 0; }

FilmSoundChunks::FilmSoundChunks(std::string spool_name, FilmSoundForm sound_form, int32_t channels, int32_t bits)
    : name(std::move(spool_name)), form(sound_form), source_channels(channels), source_bits(bits) {
  file = open_file(name.c_str(), "wb");
  if (file == nullptr) fatal_error(kSpoolFailed);
  if (form.adx) {
    encoder = AdxEncoder::make(form.channels, static_cast<uint32_t>(form.rate));
    group.assign(static_cast<size_t>(kAdxFrameSamples * form.channels), 0);
    uint8_t header[kAdxEncodedHeaderBytes];
    write_adx_header(header, form.channels, static_cast<uint32_t>(form.rate), 0);
    store(header, kAdxEncodedHeaderBytes);
  }
}

FilmSoundChunks::FilmSoundChunks(FilmSoundForm sound_form, int32_t channels, int32_t bits, int64_t sound_frames,
                                 FilmSoundPull source, bool threaded, bool pull_ahead)
    : form(sound_form), source_channels(channels), source_bits(bits), pull(std::move(source)), frames(sound_frames) {
  if (!form.adx && pull_ahead) helper = std::make_unique<HelperThread>();
  if (form.adx) {
    if (threaded) helper = std::make_unique<HelperThread>();
    encoder = AdxEncoder::make(form.channels, static_cast<uint32_t>(form.rate));
    const int64_t groups = (frames + kAdxFrameSamples - 1) / kAdxFrameSamples;
    stored_bytes = kAdxEncodedHeaderBytes + groups * kAdxFrameBytes * form.channels;
    made.resize(kAdxEncodedHeaderBytes);
    write_adx_header(made.data(), form.channels, static_cast<uint32_t>(form.rate), static_cast<uint32_t>(frames));
  } else {
    stored_bytes = frames * form.channels * (form.bits / 8);
  }
}

FilmSoundChunks::~FilmSoundChunks() {
  if (file != nullptr) std::fclose(file);
  reader.close();
  if (name.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(file_path(name), ignored);
}

void FilmSoundChunks::store(const uint8_t* bytes, int32_t count) {
  write_exact(file, bytes, count);
  stored_bytes += count;
}

void FilmSoundChunks::add_to_adx(const int16_t* pcm, int32_t count) {
  const int32_t channels = form.channels;
  uint8_t bytes[kAdxFrameBytes * 2];
  for (int32_t f = 0; f < count; ++f) {
    std::copy(pcm + f * channels, pcm + (f + 1) * channels, group.begin() + group_frames * channels);
    if (++group_frames == kAdxFrameSamples) {
      encoder.encode_group(group.data(), bytes);
      store(bytes, kAdxFrameBytes * channels);
      group_frames = 0;
    }
  }
}

// The PCM as 16-bit samples in the stored channels: a mono sound on both
// sides, a stereo one mixed down for a mono movie.
const int16_t* FilmSoundChunks::to_samples(const uint8_t* pcm, int32_t count, std::vector<int16_t>& into) {
  into.resize(static_cast<size_t>(count) * static_cast<size_t>(form.channels));
  to_samples(pcm, count, into.data());
  return into.data();
}

void FilmSoundChunks::to_samples(const uint8_t* pcm, int32_t count, int16_t* into) const {
  const int32_t in_frame = source_channels * source_bits / 8;
  const int32_t out_channels = form.channels;
  if (source_channels == out_channels) {
    // Sample for sample, as sample_at reads them.
    const size_t total = static_cast<size_t>(count) * static_cast<size_t>(out_channels);
    if (source_bits == 16) {
      for (size_t i = 0; i < total; ++i) into[i] = static_cast<int16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8);
    } else {
      for (size_t i = 0; i < total; ++i) into[i] = static_cast<int16_t>((pcm[i] - 128) * 256);
    }
    return;
  }
  for (int32_t f = 0; f < count; ++f) {
    const uint8_t* frame = pcm + f * in_frame;
    for (int32_t ch = 0; ch < out_channels; ++ch) {
      const int32_t value = source_channels == 1
                                ? sample_at(frame, 0, source_bits)
                                : (sample_at(frame, 0, source_bits) + sample_at(frame, 1, source_bits)) >> 1;
      into[static_cast<size_t>(f * out_channels + ch)] = static_cast<int16_t>(value);
    }
  }
}

// The PCM in the stored form: as it is where the forms agree.
const uint8_t* FilmSoundChunks::stored_form(const uint8_t* pcm, int32_t count) {
  if (form.channels == source_channels && form.bits == source_bits) return pcm;
  const int16_t* values = to_samples(pcm, count, samples);
  const size_t total = static_cast<size_t>(count) * static_cast<size_t>(form.channels);
  converted.resize(total * static_cast<size_t>(form.bits / 8));
  for (size_t i = 0; i < total; ++i) {
    if (form.bits == 16) {
      converted[2 * i] = static_cast<uint8_t>(values[i]);
      converted[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(values[i]) >> 8);
    } else {
      converted[i] = static_cast<uint8_t>((values[i] >> 8) + 128);
    }
  }
  return converted.data();
}

void FilmSoundChunks::add(const uint8_t* pcm, int32_t bytes) {
  const int32_t in_frame = source_channels * source_bits / 8;
  const int32_t count = bytes / in_frame;
  frames += count;
  if (form.adx) {
    add_to_adx(to_samples(pcm, count, samples), count);
    return;
  }
  store(stored_form(pcm, count), count * form.channels * (form.bits / 8));
}

void FilmSoundChunks::finish() {
  if (form.adx && group_frames > 0) {
    // The last group is padded with silence; the header's count ends the sound.
    std::fill(group.begin() + group_frames * form.channels, group.end(), int16_t{0});
    uint8_t bytes[kAdxFrameBytes * 2];
    encoder.encode_group(group.data(), bytes);
    store(bytes, kAdxFrameBytes * form.channels);
    group_frames = 0;
  }
  if (form.adx) {
    uint8_t count[4] = {static_cast<uint8_t>(frames >> 24), static_cast<uint8_t>(frames >> 16),
                        static_cast<uint8_t>(frames >> 8), static_cast<uint8_t>(frames)};
    if (std::fflush(file) != 0) fatal_error(kWriteError);
    seek_to(file, kAdxSampleCountAt);
    write_exact(file, count, 4);
  }
  const int closed = std::fclose(file);
  file = nullptr;
  if (closed != 0) fatal_error(kWriteError);
  reader = ByteSource::open(name.c_str());
  if (!reader.is_open()) fatal_error(kSpoolFailed);
}

std::vector<FilmSoundChunk> FilmSoundChunks::plan_chunks(const std::vector<int32_t>& kept_sizes) {
  std::vector<FilmSoundChunk> chunks;
  const int32_t group_bytes = kAdxFrameBytes * form.channels;
  const int32_t frame_bytes = form.channels * form.bits / 8;
  int64_t kept_total = 0;
  bool whole = true;
  for (const int32_t size : kept_sizes) {
    kept_total += size;
    whole = whole && size > 0 && (form.adx || size % frame_bytes == 0);
  }
  const bool keep = !kept_sizes.empty() && whole && kept_total == stored_bytes;
  int64_t at = 0;
  int64_t frames_left = frames;
  for (size_t i = 0; at < stored_bytes; ++i) {
    int64_t length;
    if (keep) {
      length = kept_sizes[i];
    } else if (form.adx) {
      length = int64_t{kAdxGroupsPerChunk} * group_bytes + (at == 0 ? kAdxEncodedHeaderBytes : 0);
    } else {
      length = int64_t{kFilmSoundChunkFrames} * frame_bytes;
    }
    length = std::min(length, stored_bytes - at);
    int64_t held;
    if (form.adx) {
      const int64_t data = length - (at == 0 ? std::min<int64_t>(length, kAdxEncodedHeaderBytes) : 0);
      held = std::min(frames_left, data / group_bytes * kAdxFrameSamples);
    } else {
      held = length / frame_bytes;
    }
    frames_left -= held;
    chunks.push_back({at, static_cast<int32_t>(length), static_cast<int32_t>(held)});
    at += length;
  }
  if (helper && !form.adx && ahead_plan.empty() && ahead_filling < 0 && ahead_current < 0) {
    ahead_plan = chunks;
    fill_ahead(0);
  }
  return chunks;
}

// ADX, streamed: the next batch of samples, the last group padded with
// silence, as the header's count ends the sound; false when all are read.
bool FilmSoundChunks::read_batch(AdxBatch& batch) {
  if (pulled >= frames) return false;
  const int32_t batch_frames = kAdxBatchSamples / form.channels;
  const auto count = static_cast<int32_t>(std::min<int64_t>(batch_frames, frames - pulled));
  batch.groups = (count + kAdxFrameSamples - 1) / kAdxFrameSamples;
  // The last group padded with silence.
  const auto channels = static_cast<size_t>(form.channels);
  batch.samples.resize(static_cast<size_t>(batch.groups) * kAdxFrameSamples * channels);
  std::fill(batch.samples.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(count) * channels),
            batch.samples.end(), int16_t{0});
  // Pulled in pieces, so that the source's buffer stays small.
  for (int32_t done = 0; done < count;) {
    const int32_t piece = std::min(kAdxPullFrames, count - done);
    to_samples(pull(piece), piece, batch.samples.data() + static_cast<size_t>(done) * channels);
    done += piece;
  }
  pulled += count;
  return true;
}

// One batch into ADX, into coded_bytes (one batch at a time is coded: the
// bytes join the stream before the next one starts).
void FilmSoundChunks::code(const AdxBatch& batch) {
  coded_bytes.resize(static_cast<size_t>(batch.groups) * kAdxFrameBytes * static_cast<size_t>(form.channels));
  encoder.encode_groups(batch.samples.data(), batch.groups, coded_bytes.data());
}

// The batch on the helper, once coded, joins the stream's bytes.
void FilmSoundChunks::take_coded() {
  if (helper) helper->wait();
  coding = false;
  if (made_start > 0) {
    made.erase(made.begin(), made.begin() + static_cast<std::ptrdiff_t>(made_start));
    made_start = 0;
  }
  made.insert(made.end(), coded_bytes.begin(), coded_bytes.end());
}

// ADX, streamed: makes the stream's bytes until `wanted` wait. With a helper
// one batch is coded there while the next is read; the encoder codes the
// batches in order either way.
void FilmSoundChunks::make_adx(size_t wanted) {
  while (made.size() - made_start < wanted) {
    AdxBatch& batch = batches[next_batch];
    const bool read = read_batch(batch);
    if (coding) take_coded();
    if (!read) {
      if (made.size() - made_start < wanted) fatal_error(kReadError);
      return;
    }
    if (helper) {
      helper->start([this, &batch] { code(batch); });
      coding = true;
      next_batch ^= 1;
      continue;
    }
    code(batch);
    next_batch ^= 1;
    take_coded();
  }
}

// PCM, pulled ahead: the next planned chunks, kPcmAheadFrames or more (at
// least one chunk), pulled into ahead[piece] on the helper one chunk at a
// time as chunk_bytes would pull them, and laid out there as FILM chunks;
// none once the plan is all pulled. A
// failed pull is kept for the main thread, which raises it where the chunk
// that failed is asked for, as a pull of its own there would have.
void FilmSoundChunks::fill_ahead(int32_t piece) {
  if (ahead_next >= ahead_plan.size()) {
    ahead_filling = -1;
    return;
  }
  const size_t first = ahead_next;
  int64_t count = 0;
  while (ahead_next < ahead_plan.size() && (ahead_next == first || count < kPcmAheadFrames))
    count += ahead_plan[ahead_next++].frames;
  const size_t end = ahead_next;
  ahead_filling = piece;
  helper->start([this, piece, first, end] {
    PcmAhead& a = ahead[piece];
    a.bytes.clear();
    a.chunks = 0;
    for (size_t i = first; i < end; ++i) {
      try {
        const FilmSoundChunk& chunk = ahead_plan[i];
        const uint8_t* stored = stored_form(pull(chunk.frames), chunk.frames);
        const size_t at = a.bytes.size();
        a.bytes.resize(at + static_cast<size_t>(chunk.length));
        planar(stored, chunk.length, a.bytes.data() + at);
        ++a.chunks;
      } catch (...) {
        a.failure = std::current_exception();
        return;
      }
    }
  });
}

// PCM, pulled ahead: the next chunk's bytes as the helper laid them out.
const uint8_t* FilmSoundChunks::ahead_chunk(const FilmSoundChunk& chunk) {
  if (ahead_current < 0 || ahead_taken == ahead[ahead_current].chunks) {
    // This piece is used up: the chunk that failed, or the next piece (and
    // the one after it on its way).
    if (ahead_current >= 0 && ahead[ahead_current].failure) std::rethrow_exception(ahead[ahead_current].failure);
    if (ahead_filling < 0) fatal_error(kReadError);
    helper->wait();
    ahead_current = ahead_filling;
    ahead_taken = 0;
    ahead_at = 0;
    if (ahead[ahead_current].failure) {
      ahead_filling = -1;
      if (ahead[ahead_current].chunks == 0) std::rethrow_exception(ahead[ahead_current].failure);
    } else {
      fill_ahead(ahead_current ^ 1);
    }
  }
  const uint8_t* at = ahead[ahead_current].bytes.data() + ahead_at;
  ahead_at += static_cast<size_t>(chunk.length);
  ++ahead_taken;
  return at;
}

void FilmSoundChunks::chunk_bytes(const FilmSoundChunk& chunk, uint8_t* into) {
  const auto length = static_cast<size_t>(chunk.length);
  if (name.empty()) {
    if (form.adx) {
      make_adx(length);
      std::copy_n(made.begin() + static_cast<std::ptrdiff_t>(made_start), length, into);
      made_start += length;
      return;
    }
    if (helper) {
      std::copy_n(ahead_chunk(chunk), length, into);
      return;
    }
    planar(stored_form(pull(chunk.frames), chunk.frames), chunk.length, into);
    return;
  }
  seek_to(reader, chunk.offset);
  if (form.adx) {
    read_exact(reader, into, chunk.length);
    return;
  }
  raw.resize(length);
  read_exact(reader, raw.data(), chunk.length);
  planar(raw.data(), chunk.length, into);
}

// Planar within the chunk, the second channel in the first half: the layout
// the movie reader takes, which gives each channel back where it was.
// 16-bit samples big-endian, 8-bit ones signed.
void FilmSoundChunks::planar(const uint8_t* r, int32_t length, uint8_t* into) const {
  const bool stereo = form.channels == 2;
  if (form.bits == 16) {
    const int32_t count = length / 2;
    if (!stereo) {
      for (int32_t i = 0; i < count; ++i) {
        into[2 * i] = r[2 * i + 1];
        into[2 * i + 1] = r[2 * i];
      }
      return;
    }
    uint8_t* second = into;
    uint8_t* first = into + length / 2;
    for (int32_t f = 0; f < count / 2; ++f) {
      first[2 * f] = r[4 * f + 1];
      first[2 * f + 1] = r[4 * f];
      second[2 * f] = r[4 * f + 3];
      second[2 * f + 1] = r[4 * f + 2];
    }
    return;
  }
  if (!stereo) {
    for (int32_t i = 0; i < length; ++i) into[i] = static_cast<uint8_t>(r[i] ^ kSignFlip);
    return;
  }
  uint8_t* second = into;
  uint8_t* first = into + length / 2;
  for (int32_t f = 0; f < length / 2; ++f) {
    first[f] = static_cast<uint8_t>(r[2 * f] ^ kSignFlip);
    second[f] = static_cast<uint8_t>(r[2 * f + 1] ^ kSignFlip);
  }
}

}  // namespace kestrel
