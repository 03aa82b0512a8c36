#include "cinepak/vector_quantiser.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrel {

namespace {

// With R = Y + 2V, G = Y - U/2 - V, B = Y + 2U, the squared error of four
// pixels that share U and V is 3 sum(dY'^2) + 14 dU^2 + 56/3 dV^2, where
// Y' = Y + U/2 + V/3 is the mean of a pixel's R, G and B: scaled by the
// square roots, the space's plain distance is that error.
constexpr float kLumaScale = 1.7320508075688772f;    // sqrt(3)
constexpr float kLumaUnscale = 0.5773502691896258f;  // 1 / sqrt(3)
constexpr float kUScale = 3.7416573867739413f;       // sqrt(14)
constexpr float kVScale = 4.320493798938574f;        // sqrt(56 / 3)
constexpr int32_t kLumaEntries = 4;
constexpr int32_t kU = 4;
constexpr int32_t kV = 5;
constexpr int32_t kPowerRounds = 6;
// Cells split at most per round, and what splitting a cell along its main
// direction is taken to save: this share of its members' spread along it.
constexpr int32_t kSplitCells = 8;
constexpr double kSplitSaving = 0.4;
constexpr int32_t kLeastSplitMembers = 4;

uint8_t clip_byte(int32_t value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// Where the colour differences move the mean of R, G and B.
float luma_shift(int32_t u, int32_t v) { return static_cast<float>(2 * u - cinepak_half_u(u) + v) / 3.0f; }

// Rounding by floor, which every C library does exactly alike (lroundf is
// not the same on every system), so that every build writes the same bytes.
int32_t round_to_int(float value) { return static_cast<int32_t>(std::floor(value + 0.5f)); }

// The main direction of a covariance (lower triangle filled), by power
// iteration, as a unit vector; returns the spread along it.
double main_direction(double (&covariance)[kCinepakVectorSize][kCinepakVectorSize], double* axis) {
  for (int32_t a = 0; a < kCinepakVectorSize; ++a) {
    for (int32_t b = a + 1; b < kCinepakVectorSize; ++b) covariance[a][b] = covariance[b][a];
    axis[a] = covariance[a][a];
  }
  for (int32_t round = 0; round < kPowerRounds; ++round) {
    double next[kCinepakVectorSize] = {};
    double length = 0.0;
    for (int32_t a = 0; a < kCinepakVectorSize; ++a) {
      for (int32_t b = 0; b < kCinepakVectorSize; ++b) next[a] += covariance[a][b] * axis[b];
      length += next[a] * next[a];
    }
    if (length <= 0.0) return 0.0;
    length = std::sqrt(length);
    for (int32_t a = 0; a < kCinepakVectorSize; ++a) axis[a] = next[a] / length;
  }
  double spread = 0.0;
  for (int32_t a = 0; a < kCinepakVectorSize; ++a)
    for (int32_t b = 0; b < kCinepakVectorSize; ++b) spread += axis[a] * covariance[a][b] * axis[b];
  return spread;
}

// What one luminance paints over its pixels: R, G and B are Y plus these.
struct ColourOffsets {
  int32_t red, green, blue;
};

ColourOffsets offsets_of(int32_t u, int32_t v) { return {2 * v, -cinepak_half_u(u) - v, 2 * u}; }

int64_t luma_error(const uint8_t* pixels, int32_t count, int32_t y, const ColourOffsets& o) {
  const int32_t red = std::clamp(y + o.red, 0, 255);
  const int32_t green = std::clamp(y + o.green, 0, 255);
  const int32_t blue = std::clamp(y + o.blue, 0, 255);
  int64_t sum = 0;
  for (int32_t p = 0; p < count; ++p) {
    const int32_t dr = pixels[3 * p] - red, dg = pixels[3 * p + 1] - green, db = pixels[3 * p + 2] - blue;
    sum += dr * dr + dg * dg + db * db;
  }
  return sum;
}

// The luminance nearest `y` from which no step of one lowers the error
// (clipping makes the error flat, never a second valley, along one side).
int32_t best_luma(const uint8_t* pixels, int32_t count, int32_t y, const ColourOffsets& o, int64_t& error) {
  y = std::clamp(y, 0, 255);
  error = luma_error(pixels, count, y, o);
  if (count == 0) return y;
  for (const int32_t step : {1, -1}) {
    bool moved = false;
    while (y + step >= 0 && y + step <= 255) {
      const int64_t next = luma_error(pixels, count, y + step, o);
      if (next >= error) break;
      error = next;
      y += step;
      moved = true;
    }
    if (moved) break;
  }
  return y;
}

// The four luminances best for the colour differences (u, v), starting from
// `luma` shifted by what the change of colour moves the mean of R, G and B.
int64_t best_lumas(const uint8_t* const* pixels, const int32_t* counts, int32_t u, int32_t v, int32_t shift, int32_t* luma) {
  const ColourOffsets o = offsets_of(u, v);
  int64_t total = 0;
  for (int32_t i = 0; i < kLumaEntries; ++i) {
    int64_t error = 0;
    luma[i] = best_luma(pixels[i], counts[i], luma[i] - shift, o, error);
    total += error;
  }
  return total;
}

constexpr int32_t kRefineColourSteps = 8;

}  // namespace

int64_t cinepak_refine_entry(uint8_t* entry, const uint8_t* const* pixels, const int32_t* counts) {
  int32_t luma[kLumaEntries];
  for (int32_t i = 0; i < kLumaEntries; ++i) luma[i] = entry[i];
  int32_t u = static_cast<int8_t>(entry[kU]);
  int32_t v = static_cast<int8_t>(entry[kV]);
  int64_t best = best_lumas(pixels, counts, u, v, 0, luma);
  // Steps of the colour differences, each with the luminances that suit it.
  constexpr int32_t kSteps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  for (int32_t round = 0; round < kRefineColourSteps; ++round) {
    bool moved = false;
    for (const auto& step : kSteps) {
      const int32_t nu = u + step[0], nv = v + step[1];
      if (nu < -128 || nu > 127 || nv < -128 || nv > 127) continue;
      int32_t trial[kLumaEntries];
      std::copy_n(luma, kLumaEntries, trial);
      const float moved_mean = luma_shift(nu, nv) - luma_shift(u, v);
      const int64_t error = best_lumas(pixels, counts, nu, nv, round_to_int(moved_mean), trial);
      if (error < best) {
        best = error, u = nu, v = nv, moved = true;
        std::copy_n(trial, kLumaEntries, luma);
      }
    }
    if (!moved) break;
  }
  for (int32_t i = 0; i < kLumaEntries; ++i) entry[i] = static_cast<uint8_t>(luma[i]);
  entry[kU] = static_cast<uint8_t>(u & 0xFF);
  entry[kV] = static_cast<uint8_t>(v & 0xFF);
  return best;
}

int64_t cinepak_entry_error(const uint8_t* entry, const uint8_t* const* pixels, const int32_t* counts) {
  const ColourOffsets o = offsets_of(static_cast<int8_t>(entry[kU]), static_cast<int8_t>(entry[kV]));
  int64_t total = 0;
  for (int32_t i = 0; i < kLumaEntries; ++i) total += luma_error(pixels[i], counts[i], entry[i], o);
  return total;
}

CinepakVector cinepak_vector_of_entry(const uint8_t* entry) {
  const int32_t u = static_cast<int8_t>(entry[kU]);
  const int32_t v = static_cast<int8_t>(entry[kV]);
  const float shift = luma_shift(u, v);
  CinepakVector out{};
  for (int32_t i = 0; i < kLumaEntries; ++i) out.w[i] = kLumaScale * (static_cast<float>(entry[i]) + shift);
  out.w[kU] = kUScale * static_cast<float>(u);
  out.w[kV] = kVScale * static_cast<float>(v);
  return out;
}

void cinepak_entry_of_vector(const CinepakVector& vector, uint8_t* entry) {
  const int32_t u = std::clamp(round_to_int(vector.w[kU] / kUScale), -128, 127);
  const int32_t v = std::clamp(round_to_int(vector.w[kV] / kVScale), -128, 127);
  const float shift = luma_shift(u, v);
  for (int32_t i = 0; i < kLumaEntries; ++i) entry[i] = clip_byte(round_to_int(vector.w[i] * kLumaUnscale - shift));
  entry[kU] = static_cast<uint8_t>(u & 0xFF);
  entry[kV] = static_cast<uint8_t>(v & 0xFF);
}

CinepakVector cinepak_vector_of_pixels(const uint8_t* rgb, int32_t stride) {
  CinepakVector out{};
  int32_t red = 0, green = 0, blue = 0;
  for (int32_t i = 0; i < kLumaEntries; ++i) {
    const uint8_t* p = rgb + (i >> 1) * stride + (i & 1) * 3;
    out.w[i] = static_cast<float>(p[0] + p[1] + p[2]) * kLumaUnscale;  // sqrt(3) * (R + G + B) / 3
    red += p[0];
    green += p[1];
    blue += p[2];
  }
  // The U and V whose colours come nearest, by least squares, to the mean
  // colour's distance from grey.
  const float mean = static_cast<float>(red + green + blue) / 3.0f;
  const float d_red = (static_cast<float>(red) - mean) / 4.0f;
  const float d_blue = (static_cast<float>(blue) - mean) / 4.0f;
  out.w[kU] = kUScale * (d_red + 5.0f * d_blue) / 7.0f;
  out.w[kV] = kVScale * (9.0f * d_red + 3.0f * d_blue) / 14.0f;
  return out;
}

void cinepak_entry_colours(const uint8_t* entry, uint8_t* rgb12) {
  const int32_t u = static_cast<int8_t>(entry[kU]);
  const int32_t v = static_cast<int8_t>(entry[kV]);
  for (int32_t i = 0; i < kLumaEntries; ++i) {
    const int32_t y = entry[i];
    rgb12[3 * i] = clip_byte(y + 2 * v);
    rgb12[3 * i + 1] = clip_byte(y - cinepak_half_u(u) - v);
    rgb12[3 * i + 2] = clip_byte(y + 2 * u);
  }
}

void CinepakCodebook::refresh() {
  int32_t order[kCinepakBookEntries];
  CinepakVector vectors[kCinepakBookEntries];
  float keys[kCinepakBookEntries];
  for (int32_t i = 0; i < size; ++i) {
    vectors[i] = cinepak_vector_of_entry(entries[i]);
    keys[i] = cinepak_search_key(vectors[i]);
    cinepak_entry_colours(entries[i], colours[i]);
    order[i] = i;
  }
  std::sort(order, order + size, [&](int32_t a, int32_t b) { return keys[a] < keys[b] || (keys[a] == keys[b] && a < b); });
  for (int32_t i = 0; i < size; ++i) {
    sorted[i] = vectors[order[i]];
    sorted_key[i] = keys[order[i]];
    sorted_index[i] = static_cast<uint8_t>(order[i]);
  }
}

// The key is the vector's length along a unit direction, so no entry whose
// key lies further from the vector's than the best distance found can be
// nearer: the search walks out both ways from the vector's key and stops each
// way there.
int32_t CinepakCodebook::nearest(const CinepakVector& vector, float& distance) const {
  const float key = cinepak_search_key(vector);
  int32_t up = static_cast<int32_t>(std::lower_bound(sorted_key, sorted_key + size, key) - sorted_key);
  int32_t down = up - 1;
  float best = std::numeric_limits<float>::max();
  int32_t best_at = up < size ? up : down;
  while (up < size || down >= 0) {
    if (up < size) {
      const float gap = sorted_key[up] - key;
      if (gap * gap >= best) {
        up = size;
      } else {
        const float d = cinepak_distance(vector, sorted[up]);
        if (d < best) best = d, best_at = up;
        ++up;
      }
    }
    if (down >= 0) {
      const float gap = key - sorted_key[down];
      if (gap * gap >= best) {
        down = -1;
      } else {
        const float d = cinepak_distance(vector, sorted[down]);
        if (d < best || (d == best && sorted_index[down] < sorted_index[best_at])) best = d, best_at = down;
        --down;
      }
    }
  }
  distance = best;
  return sorted_index[best_at];
}

void CinepakTrainer::assign(const std::vector<CinepakVector>& vectors, const CinepakCodebook& book) {
  assignment.resize(vectors.size());
  distance.resize(vectors.size());
  for (size_t i = 0; i < vectors.size(); ++i) assignment[i] = static_cast<uint8_t>(book.nearest(vectors[i], distance[i]));
}

void CinepakTrainer::move_entries(const std::vector<CinepakVector>& vectors, CinepakCodebook& book, bool split) {
  const auto size = static_cast<size_t>(book.size);
  sums.assign(size * kCinepakVectorSize, 0.0);
  counts.assign(size, 0);
  const bool capped = caps.size() == vectors.size();
  for (size_t i = 0; i < vectors.size(); ++i) {
    if (capped && distance[i] >= caps[i]) continue;
    const size_t at = assignment[i];
    ++counts[at];
    for (int32_t d = 0; d < kCinepakVectorSize; ++d) sums[at * kCinepakVectorSize + d] += vectors[i].w[d];
  }
  centroids.resize(size);
  for (size_t k = 0; k < size; ++k) {
    if (counts[k] == 0) continue;
    for (int32_t d = 0; d < kCinepakVectorSize; ++d)
      centroids[k].w[d] = static_cast<float>(sums[k * kCinepakVectorSize + d] / counts[k]);
    cinepak_entry_of_vector(centroids[k], book.entries[k]);
  }
  if (split) split_crowded(vectors, book);
  // Unchosen entries go where the error is largest: the worst-served vectors,
  // one each, worst first (ties by position).
  revived.assign(size, 0.0f);
  int32_t unused = 0;
  for (size_t k = 0; k < size; ++k) unused += counts[k] == 0 ? 1 : 0;
  if (unused > 0 && !vectors.empty()) {
    order.resize(vectors.size());
    for (size_t i = 0; i < vectors.size(); ++i) order[i] = static_cast<int32_t>(i);
    const auto take = std::min(static_cast<size_t>(unused), vectors.size());
    // What a vector stands to gain: its distance, or its cap where lower.
    if (capped)
      for (size_t i = 0; i < vectors.size(); ++i) distance[i] = std::min(distance[i], std::max(caps[i], 0.0f));
    const auto worse = [&](int32_t a, int32_t b) { return distance[a] > distance[b] || (distance[a] == distance[b] && a < b); };
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(take), order.end(), worse);
    size_t next = 0;
    for (size_t k = 0; k < size && next < take; ++k) {
      if (counts[k] != 0) continue;
      const auto at = static_cast<size_t>(order[next++]);
      if (distance[at] <= 0.0f) break;
      centroids[k] = vectors[at];
      cinepak_entry_of_vector(centroids[k], book.entries[k]);
      revived[k] = distance[at];  // what the entry saves that vector at least
    }
  }
  book.refresh();
}

void CinepakTrainer::split_crowded(const std::vector<CinepakVector>& vectors, CinepakCodebook& book) {
  const auto size = static_cast<size_t>(book.size);
  if (size < 2) return;
  const bool capped = caps.size() == vectors.size();
  const auto member = [&](size_t i) { return !capped || distance[i] < caps[i]; };
  cell_error.assign(size, 0.0);
  for (size_t i = 0; i < vectors.size(); ++i)
    if (member(i)) cell_error[assignment[i]] += distance[i];
  // The cells of most error (ties by index), with their spread along their main direction.
  order.resize(size);
  for (size_t k = 0; k < size; ++k) order[k] = static_cast<int32_t>(k);
  const auto more_error = [&](int32_t a, int32_t b) {
    return cell_error[static_cast<size_t>(a)] > cell_error[static_cast<size_t>(b)] ||
           (cell_error[static_cast<size_t>(a)] == cell_error[static_cast<size_t>(b)] && a < b);
  };
  const auto cells = std::min<size_t>(kSplitCells, size / 2);
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(cells), order.end(), more_error);
  slot.assign(size, -1);
  int32_t rich[kSplitCells];
  int32_t rich_count = 0;
  for (size_t c = 0; c < cells; ++c) {
    const auto k = static_cast<size_t>(order[c]);
    if (counts[k] < kLeastSplitMembers) continue;
    slot[k] = rich_count;
    rich[rich_count++] = order[c];
  }
  if (rich_count == 0) return;
  double covariance[kSplitCells][kCinepakVectorSize][kCinepakVectorSize] = {};
  for (size_t i = 0; i < vectors.size(); ++i) {
    const int32_t at = slot[assignment[i]];
    if (at < 0 || !member(i)) continue;
    const CinepakVector& centre = centroids[assignment[i]];
    double centred[kCinepakVectorSize];
    for (int32_t d = 0; d < kCinepakVectorSize; ++d) centred[d] = vectors[i].w[d] - centre.w[d];
    for (int32_t a = 0; a < kCinepakVectorSize; ++a)
      for (int32_t b = 0; b <= a; ++b) covariance[at][a][b] += centred[a] * centred[b];
  }
  double axes[kSplitCells][kCinepakVectorSize];
  double saving[kSplitCells];
  for (int32_t r = 0; r < rich_count; ++r) saving[r] = kSplitSaving * main_direction(covariance[r], axes[r]);
  // What each chosen entry's vectors would lose at the nearest other entry.
  std::vector<double>& removal = cell_error;  // the errors are no longer needed
  std::vector<int32_t>& neighbour = slot;
  for (size_t k = 0; k < size; ++k) {
    removal[k] = std::numeric_limits<double>::max();
    neighbour[k] = -1;
    if (counts[k] == 0) continue;
    for (size_t j = 0; j < size; ++j) {
      if (j == k || counts[j] == 0) continue;
      const double cost = counts[k] * static_cast<double>(cinepak_distance(centroids[k], centroids[j]));
      if (cost < removal[k]) removal[k] = cost, neighbour[k] = static_cast<int32_t>(j);
    }
  }
  for (size_t k = 0; k < size; ++k) order[k] = static_cast<int32_t>(k);
  const auto cheaper = [&](int32_t a, int32_t b) {
    return removal[static_cast<size_t>(a)] < removal[static_cast<size_t>(b)] ||
           (removal[static_cast<size_t>(a)] == removal[static_cast<size_t>(b)] && a < b);
  };
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(size, 2 * kSplitCells)),
                    order.end(), cheaper);
  // Entries taken or split keep their place; so do the neighbours that take
  // a moved entry's vectors.
  std::vector<uint8_t> fixed(size, 0);
  for (int32_t r = 0; r < rich_count; ++r) fixed[static_cast<size_t>(rich[r])] = 1;
  size_t next = 0;
  for (int32_t r = 0; r < rich_count; ++r) {
    while (next < size && next < 2 * kSplitCells && fixed[static_cast<size_t>(order[next])]) ++next;
    if (next >= size || next >= 2 * kSplitCells) break;
    const auto k = static_cast<size_t>(order[next]);
    if (removal[k] >= saving[r]) break;
    ++next;
    fixed[k] = 1;
    if (neighbour[k] >= 0) fixed[static_cast<size_t>(neighbour[k])] = 1;
    const auto m = static_cast<size_t>(rich[r]);
    const double step = std::sqrt(saving[r] / kSplitSaving / counts[m]);
    for (int32_t d = 0; d < kCinepakVectorSize; ++d) {
      const float offset = static_cast<float>(step * axes[r][d]);
      centroids[k].w[d] = centroids[m].w[d] + offset;
      centroids[m].w[d] -= offset;
    }
    cinepak_entry_of_vector(centroids[k], book.entries[k]);
    cinepak_entry_of_vector(centroids[m], book.entries[m]);
  }
}

void CinepakTrainer::refine(const std::vector<CinepakVector>& vectors, int32_t rounds, const CinepakCodebook& start,
                            CinepakCodebook& trained, std::vector<float>& gains) {
  trained = start;
  gains.assign(static_cast<size_t>(start.size), 0.0f);
  if (vectors.empty() || start.size == 0) return;
  for (int32_t round = 0; round < rounds; ++round) {
    assign(vectors, trained);
    move_entries(vectors, trained, round + 1 < rounds);
  }
  // What each moved entry saves its vectors, from the last round's members.
  for (size_t k = 0; k < gains.size(); ++k) {
    if (counts[k] == 0) {
      gains[k] = revived[k];
    } else {
      const CinepakVector old = cinepak_vector_of_entry(start.entries[k]);
      gains[k] = static_cast<float>(counts[k]) * cinepak_distance(old, centroids[k]);
    }
  }
}

void CinepakTrainer::train_fresh(const std::vector<CinepakVector>& vectors, int32_t entries, int32_t rounds,
                                 CinepakCodebook& book) {
  struct Cluster {
    int32_t begin, end;
    double error;
  };
  const auto n = static_cast<int32_t>(vectors.size());
  order.resize(vectors.size());
  for (int32_t i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
  const auto mean_of = [&](int32_t begin, int32_t end, double* mean) {
    std::fill(mean, mean + kCinepakVectorSize, 0.0);
    for (int32_t i = begin; i < end; ++i)
      for (int32_t d = 0; d < kCinepakVectorSize; ++d) mean[d] += vectors[static_cast<size_t>(order[static_cast<size_t>(i)])].w[d];
    for (int32_t d = 0; d < kCinepakVectorSize; ++d) mean[d] /= std::max(1, end - begin);
  };
  const auto error_of = [&](int32_t begin, int32_t end) {
    double mean[kCinepakVectorSize];
    mean_of(begin, end, mean);
    double error = 0.0;
    for (int32_t i = begin; i < end; ++i) {
      const CinepakVector& v = vectors[static_cast<size_t>(order[static_cast<size_t>(i)])];
      for (int32_t d = 0; d < kCinepakVectorSize; ++d) error += (v.w[d] - mean[d]) * (v.w[d] - mean[d]);
    }
    return error;
  };
  std::vector<Cluster> clusters;
  if (n > 0) clusters.push_back({0, n, error_of(0, n)});
  while (!clusters.empty() && static_cast<int32_t>(clusters.size()) < entries) {
    size_t worst = 0;
    for (size_t c = 1; c < clusters.size(); ++c)
      if (clusters[c].error > clusters[worst].error) worst = c;
    Cluster& cluster = clusters[worst];
    if (cluster.error <= 0.0 || cluster.end - cluster.begin < 2) break;
    // The main direction of the cluster, by power iteration on its covariance.
    double mean[kCinepakVectorSize];
    mean_of(cluster.begin, cluster.end, mean);
    double covariance[kCinepakVectorSize][kCinepakVectorSize] = {};
    for (int32_t i = cluster.begin; i < cluster.end; ++i) {
      const CinepakVector& v = vectors[static_cast<size_t>(order[static_cast<size_t>(i)])];
      double centred[kCinepakVectorSize];
      for (int32_t d = 0; d < kCinepakVectorSize; ++d) centred[d] = v.w[d] - mean[d];
      for (int32_t a = 0; a < kCinepakVectorSize; ++a)
        for (int32_t b = 0; b <= a; ++b) covariance[a][b] += centred[a] * centred[b];
    }
    double axis[kCinepakVectorSize];
    for (int32_t a = 0; a < kCinepakVectorSize; ++a) {
      for (int32_t b = a + 1; b < kCinepakVectorSize; ++b) covariance[a][b] = covariance[b][a];
      axis[a] = covariance[a][a];
    }
    for (int32_t round = 0; round < kPowerRounds; ++round) {
      double next[kCinepakVectorSize] = {};
      double length = 0.0;
      for (int32_t a = 0; a < kCinepakVectorSize; ++a) {
        for (int32_t b = 0; b < kCinepakVectorSize; ++b) next[a] += covariance[a][b] * axis[b];
        length = std::max(length, std::fabs(next[a]));
      }
      if (length <= 0.0) break;
      for (int32_t a = 0; a < kCinepakVectorSize; ++a) axis[a] = next[a] / length;
    }
    const auto side = [&](int32_t index) {
      const CinepakVector& v = vectors[static_cast<size_t>(index)];
      double t = 0.0;
      for (int32_t d = 0; d < kCinepakVectorSize; ++d) t += (v.w[d] - mean[d]) * axis[d];
      return t < 0.0;
    };
    auto first = order.begin() + cluster.begin;
    auto last = order.begin() + cluster.end;
    auto middle = std::stable_partition(first, last, side);
    if (middle == first || middle == last) middle = first + (last - first) / 2;
    const auto split = static_cast<int32_t>(middle - order.begin());
    const Cluster upper{split, cluster.end, error_of(split, cluster.end)};
    cluster = {cluster.begin, split, error_of(cluster.begin, split)};
    clusters.push_back(upper);
  }
  book.size = static_cast<int32_t>(clusters.size());
  for (size_t c = 0; c < clusters.size(); ++c) {
    double mean[kCinepakVectorSize];
    mean_of(clusters[c].begin, clusters[c].end, mean);
    CinepakVector centre{};
    for (int32_t d = 0; d < kCinepakVectorSize; ++d) centre.w[d] = static_cast<float>(mean[d]);
    cinepak_entry_of_vector(centre, book.entries[c]);
  }
  book.refresh();
  for (int32_t round = 0; round < rounds && book.size > 0; ++round) {
    assign(vectors, book);
    move_entries(vectors, book, round + 1 < rounds);
  }
}

}  // namespace kestrel
