// Stored embedding vectors: their byte form (headerless little-endian IEEE-754 binary32 values)
// and cosine similarity.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tolv::service {

// The float values of a stored vector; trailing bytes that do not fill a whole value are
// ignored, so fewer than 4 bytes give an empty vector.
std::vector<float> DecodeVector(std::span<const uint8_t> bytes);
// The stored byte form of `values` (4 bytes per value, little-endian).
std::vector<uint8_t> EncodeVector(std::span<const float> values);

// Cosine similarity accumulated in 64-bit arithmetic; 0 when `a` is empty, the lengths differ
// or either vector has zero length.
double CosineSim(std::span<const float> a, std::span<const float> b);

}  // namespace tolv::service
