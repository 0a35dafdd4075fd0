// The Chinese word segmenter over the dictionary and stop words packed into the executable.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tolv::segment {

// One word of a cut: its bytes in the cut text are [begin, end).
struct Piece {
  size_t begin = 0;
  size_t end = 0;
  // True for a shorter dictionary word inside the word before it (search mode only).
  bool inner = false;
};

// A loaded segmenter. Read-only after construction: several threads may cut at once.
class Segmenter {
 public:
  // Loads the packed dictionary, model and stop words. A part that fails to load is logged at
  // WARN and left out: without the dictionary every cut is empty, without the model words
  // outside the dictionary are not recognised, without stop words none is a stop word.
  static std::shared_ptr<const Segmenter> Load();
  ~Segmenter();

  // The words of `text` in search mode: each word of the mixed cut (dictionary and hidden
  // Markov model) preceded by the shorter dictionary words of two and three characters inside
  // it, in text order. Invalid UTF-8 gives no words.
  std::vector<std::string> CutForSearch(std::string_view text) const;
  // The same words as byte ranges, each word followed by its inner words (inner = true), or
  // only the mixed cut when `with_inner` is false.
  void CutPieces(std::string_view text, bool with_inner, std::vector<Piece>& out) const;
  // True when `word` is in the stop-word list (exact match).
  bool IsStopWord(std::string_view word) const;
  // True when the dictionary loaded.
  bool HasDictionary() const;

 private:
  struct Parts;
  explicit Segmenter(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace tolv::segment
