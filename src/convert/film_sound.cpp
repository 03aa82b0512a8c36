#include "convert/film_sound.h"

#include <algorithm>

#include "film/film_file.h"
#include "io/file_names.h"
#include "io/strict_io.h"

namespace kestrel {

namespace {

constexpr int32_t kAdxGroupsPerChunk = kFilmSoundChunkFrames / kAdxFrameSamples;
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

FilmSoundSpool::FilmSoundSpool(std::string spool_name, FilmSoundForm sound_form, int32_t channels, int32_t bits)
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

FilmSoundSpool::~FilmSoundSpool() {
  if (file != nullptr) std::fclose(file);
  reader.close();
  std::error_code ignored;
  std::filesystem::remove(file_path(name), ignored);
}

void FilmSoundSpool::store(const uint8_t* bytes, int32_t count) {
  write_exact(file, bytes, count);
  stored_bytes += count;
}

void FilmSoundSpool::add_to_adx(const int16_t* samples, int32_t count) {
  const int32_t channels = form.channels;
  uint8_t bytes[kAdxFrameBytes * 2];
  for (int32_t f = 0; f < count; ++f) {
    std::copy(samples + f * channels, samples + (f + 1) * channels, group.begin() + group_frames * channels);
    if (++group_frames == kAdxFrameSamples) {
      encoder.encode_group(group.data(), bytes);
      store(bytes, kAdxFrameBytes * channels);
      group_frames = 0;
    }
  }
}

void FilmSoundSpool::add(const uint8_t* pcm, int32_t bytes) {
  const int32_t in_frame = source_channels * source_bits / 8;
  const int32_t count = bytes / in_frame;
  frames += count;
  if (!form.adx && form.channels == source_channels && form.bits == source_bits) {
    store(pcm, count * in_frame);
    return;
  }
  const int32_t out_channels = form.channels;
  std::vector<int16_t> samples(static_cast<size_t>(count) * static_cast<size_t>(out_channels));
  for (int32_t f = 0; f < count; ++f) {
    const uint8_t* frame = pcm + f * in_frame;
    for (int32_t ch = 0; ch < out_channels; ++ch) {
      int32_t value;
      if (source_channels == out_channels) {
        value = sample_at(frame, ch, source_bits);
      } else if (source_channels == 1) {
        value = sample_at(frame, 0, source_bits);
      } else {
        value = (sample_at(frame, 0, source_bits) + sample_at(frame, 1, source_bits)) >> 1;
      }
      samples[static_cast<size_t>(f * out_channels + ch)] = static_cast<int16_t>(value);
    }
  }
  if (form.adx) {
    add_to_adx(samples.data(), count);
    return;
  }
  const int32_t out_bytes = form.bits / 8;
  converted.resize(samples.size() * static_cast<size_t>(out_bytes));
  for (size_t i = 0; i < samples.size(); ++i) {
    if (form.bits == 16) {
      converted[2 * i] = static_cast<uint8_t>(samples[i]);
      converted[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(samples[i]) >> 8);
    } else {
      converted[i] = static_cast<uint8_t>((samples[i] >> 8) + 128);
    }
  }
  store(converted.data(), static_cast<int32_t>(converted.size()));
}

void FilmSoundSpool::finish() {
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

std::vector<FilmSoundChunk> FilmSoundSpool::plan_chunks(const std::vector<int32_t>& kept_sizes) const {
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
  return chunks;
}

void FilmSoundSpool::chunk_bytes(const FilmSoundChunk& chunk, uint8_t* into) {
  seek_to(reader, chunk.offset);
  if (form.adx) {
    read_exact(reader, into, chunk.length);
    return;
  }
  raw.resize(static_cast<size_t>(chunk.length));
  read_exact(reader, raw.data(), chunk.length);
  const uint8_t* r = raw.data();
  const int32_t half = chunk.length / 2;
  // Planar within the chunk, the second channel in the first half: the layout
  // the movie reader takes, which gives each channel back where it was.
  if (form.bits == 16) {
    const int32_t samples = chunk.length / 2;
    for (int32_t i = 0; i < samples; ++i) {
      const int32_t frame = form.channels == 2 ? i / 2 : i;
      const int32_t place = form.channels == 2 ? (i % 2 == 0 ? half + 2 * frame : 2 * frame) : 2 * i;
      into[place] = r[2 * i + 1];
      into[place + 1] = r[2 * i];
    }
  } else {
    for (int32_t i = 0; i < chunk.length; ++i) {
      const int32_t place = form.channels == 2 ? (i % 2 == 0 ? half + i / 2 : i / 2) : i;
      into[place] = static_cast<uint8_t>(r[i] ^ kSignFlip);
    }
  }
}

}  // namespace kestrel
