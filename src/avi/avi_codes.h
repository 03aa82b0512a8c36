// Four-character codes, flags and the chunk helpers of the AVI writer.
#pragma once

#include <cstdint>
#include <cstdio>

#include "io/background_writer.h"

namespace kestrel {

inline constexpr const char* kRiff = "RIFF";
inline constexpr const char* kAviForm = "AVI ";
inline constexpr const char* kList = "LIST";
inline constexpr const char* kHdrl = "hdrl";
inline constexpr const char* kAvih = "avih";
inline constexpr const char* kStrl = "strl";
inline constexpr const char* kStrh = "strh";
inline constexpr const char* kStrf = "strf";
inline constexpr const char* kVids = "vids";
inline constexpr const char* kAuds = "auds";
inline constexpr const char* kCvid = "cvid";
inline constexpr const char* kMovi = "movi";
inline constexpr const char* kVideoChunk = "00dc";
inline constexpr const char* kRawVideoChunk = "00db";  // an uncompressed picture
inline constexpr const char* kSoundChunk = "01wb";
inline constexpr const char* kIdx1 = "idx1";

inline constexpr uint32_t kAvifHasIndex = 0x10;
inline constexpr uint32_t kAvifMustUseIndex = 0x20;
inline constexpr uint32_t kAviifKeyframe = 0x10;

// Writes a chunk's code and a zero size; returns the chunk's data start.
long open_chunk(std::FILE* out, const char* code);
// Writes a chunk's code and its size, known in advance, for a chunk of the
// movie data; finish it with pad_chunk.
void write_sized_chunk_header(std::FILE* out, const char* code, int32_t size);
// Writes the pad byte a chunk of `size` bytes needs to end on an even offset.
void pad_chunk(std::FILE* out, int32_t size);
// The same two for the movie data, which goes through a background writer.
void write_sized_chunk_header(BackgroundWriter& out, const char* code, int32_t size);
void pad_chunk(BackgroundWriter& out, int32_t size);
// Opens a "LIST" of the given type; returns the list's data start.
long open_list(std::FILE* out, const char* type);
// Absolute seek on the output, reporting a failed flush of buffered data as a
// write error.
void seek_output(std::FILE* out, long position);

}  // namespace kestrel
