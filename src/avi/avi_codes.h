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
// OpenDML: the parts after the first, the indexes of each part and of all.
inline constexpr const char* kAvix = "AVIX";
inline constexpr const char* kJunk = "JUNK";
inline constexpr const char* kIndx = "indx";
inline constexpr const char* kOdml = "odml";
inline constexpr const char* kDmlh = "dmlh";
inline constexpr const char* kVideoStandardIndex = "ix00";
inline constexpr const char* kSoundStandardIndex = "ix01";
inline constexpr uint8_t kAviIndexSubType = 0;
inline constexpr uint8_t kAviIndexOfIndexes = 0;
inline constexpr uint8_t kAviIndexOfChunks = 1;
// A standard index entry's size with this bit set is a frame that is not a key frame.
inline constexpr uint32_t kAviIndexDeltaFrame = 0x80000000u;

inline constexpr uint32_t kAvifHasIndex = 0x10;
inline constexpr uint32_t kAvifMustUseIndex = 0x20;
inline constexpr uint32_t kAviifKeyframe = 0x10;

// Writes a chunk's code and a zero size; returns the chunk's data start.
int64_t open_chunk(std::FILE* out, const char* code);
// Writes a chunk's code and its size, known in advance, for a chunk of the
// movie data; finish it with pad_chunk.
void write_sized_chunk_header(std::FILE* out, const char* code, int32_t size);
// Writes the pad byte a chunk of `size` bytes needs to end on an even offset.
void pad_chunk(std::FILE* out, int32_t size);
// The same two for the movie data, which goes through a background writer.
void write_sized_chunk_header(BackgroundWriter& out, const char* code, int32_t size);
void pad_chunk(BackgroundWriter& out, int32_t size);
// Opens a "LIST" of the given type; returns the list's data start.
int64_t open_list(std::FILE* out, const char* type);
// Absolute seek on the output, reporting a failed flush of buffered data as a
// write error.
void seek_output(std::FILE* out, int64_t position);

}  // namespace kestrel
