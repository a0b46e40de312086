#include "halyn/ir/vectors.hpp"

#include <cmath>

namespace halyn_ir {
namespace {

float sum_of_squares(std::span<const float> v) {
  float s = 0.0f;
  for (float x : v) s += x * x;
  return s;
}

std::vector<float> divided_by(std::span<const float> v, float n) {
  std::vector<float> out;
  out.reserve(v.size());
  for (float x : v) out.push_back(x / n);
  return out;
}

}  // namespace

std::vector<float> l2_normalize(std::span<const float> v) {
  const float s = sum_of_squares(v);
  if (std::isinf(s)) {
    // Dividing by an infinite length would turn every finite element into 0.
    // Scaling by the largest magnitude first brings the sum into range; an
    // infinite element has no direction to keep, so that case stays as it was.
    float largest = 0.0f;
    for (float x : v) largest = std::fmax(largest, std::fabs(x));
    if (std::isfinite(largest)) {
      const std::vector<float> scaled = divided_by(v, largest);
      return divided_by(scaled, std::sqrt(sum_of_squares(scaled)));
    }
  }
  if (s > 0.0f) return divided_by(v, std::sqrt(s));
  return std::vector<float>(v.begin(), v.end());
}

float cosine_similarity(std::span<const float> a, std::span<const float> b) {
  if (a.empty() || a.size() != b.size()) return 0.0f;
  float d = 0.0f;
  for (std::size_t i = 0; i < a.size(); ++i) d += a[i] * b[i];
  return std::isfinite(d) ? d : 0.0f;
}

}  // namespace halyn_ir
