// Vector maths on 32-bit float embeddings.
//
// `l2_normalize` scales an embedding to unit length (the local embedding
// backend runs it over every embedding it makes); `cosine_similarity` is the
// plain dot product of two vectors that are already of unit length, as the
// outputs of `l2_normalize` are (memory compaction clusters and de-duplicates
// entries with it). Both are pure and may be called from any thread.
#pragma once

#include <span>
#include <vector>

namespace halyn_ir {

// A new vector of unit length in the direction of `v`, computed in f32 with the
// sum of squares added in index order and one division per element. The empty
// vector, a zero vector and a vector whose sum of squares is not a number come
// back unchanged. A vector whose sum of squares overflows f32 is first scaled
// by its largest magnitude, so very large finite embeddings still normalise.
std::vector<float> l2_normalize(std::span<const float> v);

// The f32 dot product of `a` and `b`, added in index order; 0 when either is
// empty, their lengths differ, or the sum is infinite or not a number. It does
// not divide by the lengths: the result is the cosine only for unit vectors.
float cosine_similarity(std::span<const float> a, std::span<const float> b);

}  // namespace halyn_ir
