#include "avi/picture_rows.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KESTREL_SSSE3_ROWS 1
#endif

namespace kestrel {

namespace {

constexpr int32_t kBytesPerPixel = 3;

#ifdef KESTREL_SSSE3_ROWS
// Sixteen bytes hold five whole pixels and the first byte of a sixth, which
// is kept in place and written again, turned, by the next step or the tail.
constexpr int32_t kVectorBytes = 16;
constexpr int32_t kPixelsPerStep = 5;

__attribute__((target("ssse3"))) int32_t turn_ssse3(const uint8_t* from, uint8_t* to, int32_t pixels) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  const int32_t bytes = pixels * kBytesPerPixel;
  int32_t done = 0;
  while (done * kBytesPerPixel + kVectorBytes <= bytes) {
    const int32_t at = done * kBytesPerPixel;
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), _mm_shuffle_epi8(in, order));
    done += kPixelsPerStep;
  }
  return done;
}

bool has_ssse3() { return __builtin_cpu_supports("ssse3"); }
#endif

}  // namespace

void rgb_row_to_bgr_plain(const uint8_t* from, uint8_t* to, int32_t pixels) {
  for (int32_t p = 0; p < pixels; ++p) {
    const int32_t at = p * kBytesPerPixel;
    to[at] = from[at + 2];
    to[at + 1] = from[at + 1];
    to[at + 2] = from[at];
  }
}

void rgb_row_to_bgr(const uint8_t* from, uint8_t* to, int32_t pixels) {
  int32_t done = 0;
#ifdef KESTREL_SSSE3_ROWS
  if (has_ssse3()) done = turn_ssse3(from, to, pixels);
#endif
  rgb_row_to_bgr_plain(from + done * kBytesPerPixel, to + done * kBytesPerPixel, pixels - done);
}

}  // namespace kestrel
