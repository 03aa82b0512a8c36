// Codebooks of Cinepak vectors and their training. A vector is six numbers,
// the four luminances and the two colour differences of a codebook entry, in
// a space whose plain squared distance is the squared error (R, G and B
// summed) of the pixels the entry paints: training, search and every
// distortion the encoder weighs then measure what a viewer sees.
#pragma once

#include <cstdint>
#include <vector>

namespace kestrel {

inline constexpr int32_t kCinepakVectorSize = 6;
inline constexpr int32_t kCinepakBookEntries = 256;

// One vector in the space above.
struct CinepakVector {
  float w[kCinepakVectorSize];
};

// The decoder's colour rule: an entry's U halved as the decoder halves it.
inline int32_t cinepak_half_u(int32_t u) { return u / 2; }

// The entry as sent (Y0..Y3, U, V) turned into the space above.
CinepakVector cinepak_vector_of_entry(const uint8_t* entry);
// The entry nearest to a vector of the space, as sent.
void cinepak_entry_of_vector(const CinepakVector& vector, uint8_t* entry);
// The vector of four pixels (2x2, R G B each, rows of `stride` bytes).
CinepakVector cinepak_vector_of_pixels(const uint8_t* rgb, int32_t stride);
// The four decoded pixels (R G B each, in order top left, top right, bottom
// left, bottom right) of an entry as sent.
void cinepak_entry_colours(const uint8_t* entry, uint8_t* rgb12);

// Moves an entry as sent (Y0..Y3, U, V) step by step to the integers that
// paint its pixels best as the decoder paints them, clipping included:
// `pixels[i]` holds `counts[i]` R G B triples painted by luminance i.
// Returns the squared error left (R, G and B summed).
int64_t cinepak_refine_entry(uint8_t* entry, const uint8_t* const* pixels, const int32_t* counts);
// The squared error of those pixels painted by the entry as it is.
int64_t cinepak_entry_error(const uint8_t* entry, const uint8_t* const* pixels, const int32_t* counts);

inline float cinepak_distance(const CinepakVector& a, const CinepakVector& b) {
  float sum = 0.0f;
  for (int32_t d = 0; d < kCinepakVectorSize; ++d) {
    const float diff = a.w[d] - b.w[d];
    sum += diff * diff;
  }
  return sum;
}

// A codebook being trained: the entries as sent and as vectors, kept sorted
// by their mean luminance so that a search looks only near the vector's own.
struct CinepakCodebook {
  int32_t size = 0;
  uint8_t entries[kCinepakBookEntries][kCinepakVectorSize] = {};
  uint8_t colours[kCinepakBookEntries][12] = {};  // cinepak_entry_colours of each

  // Recomputes the vectors, colours and search order after entries changed.
  void refresh();
  // The index of the entry nearest to `vector` (size > 0); `distance` gets its distance.
  int32_t nearest(const CinepakVector& vector, float& distance) const;

 private:
  CinepakVector sorted[kCinepakBookEntries] = {};
  float sorted_key[kCinepakBookEntries] = {};
  uint8_t sorted_index[kCinepakBookEntries] = {};
};

// The mean luminance direction, the search key.
inline float cinepak_search_key(const CinepakVector& v) { return 0.5f * (v.w[0] + v.w[1] + v.w[2] + v.w[3]); }

// Work space of the training, kept from frame to frame.
struct CinepakTrainer {
  std::vector<int32_t> order;
  std::vector<uint8_t> assignment;
  std::vector<float> distance;
  std::vector<double> sums;
  std::vector<int32_t> counts;
  std::vector<CinepakVector> centroids;
  // Optional, one per vector: a vector whose nearest entry lies this far or
  // further is better left as it is (its block skipped), and pulls no entry.
  std::vector<float> caps;
  std::vector<float> revived;  // of each entry moved to a worst-served vector: that vector's distance
  std::vector<double> cell_error;
  std::vector<int32_t> slot;

  // Sets `book` to at most `entries` entries trained on `vectors`: a start
  // that splits the vectors along their main direction, then `rounds` rounds
  // of k-means.
  void train_fresh(const std::vector<CinepakVector>& vectors, int32_t entries, int32_t rounds, CinepakCodebook& book);
  // Runs `rounds` rounds of k-means on `vectors` from the entries of `start`
  // into `trained` (the same size); entries no vector chooses move to the
  // vectors served worst. `gains` gets, for each entry, what taking the
  // trained entry in place of the start's saves the vectors (in distance).
  void refine(const std::vector<CinepakVector>& vectors, int32_t rounds, const CinepakCodebook& start,
              CinepakCodebook& trained, std::vector<float>& gains);

 private:
  void assign(const std::vector<CinepakVector>& vectors, const CinepakCodebook& book);
  // Moves every entry of `book` to the centre of its vectors, and entries
  // without vectors to the vectors served worst; `split`: crowded cells are
  // split first (not on a last round, whose members must stay as found).
  void move_entries(const std::vector<CinepakVector>& vectors, CinepakCodebook& book, bool split);
  // Moves entries whose vectors lose least by going to the nearest other
  // entry into the cells of most error, each such cell split in two along
  // its main direction, where that saves more than it costs.
  void split_crowded(const std::vector<CinepakVector>& vectors, CinepakCodebook& book);
};

}  // namespace kestrel
