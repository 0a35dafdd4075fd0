// The Chinese word segmenter over the dictionary and stop words packed into the executable.
#pragma once

#include <cstddef>
#include <cstdint>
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

// How many bytes of recent cuts (text and pieces) a segmenter keeps by default. A saved
// document is cut twice per save, its old text for the index's delete and its new one, and
// both are mostly text cut before. A document's Chinese text takes about 15 KiB here, so
// 4 MiB holds the last few hundred documents saved.
inline constexpr size_t kCutCacheBytes = size_t{4} << 20;

// While one is alive on a thread, that thread's cuts go through the segmenter's cache of
// recent cuts (looked up, and filled on a miss); other cuts are made afresh and leave the
// cache alone. For work that cuts again what it cut recently, such as a document's save; bulk
// indexing cuts each text once and would only pay for the cache and churn it.
class UseCutCache {
 public:
  UseCutCache();
  ~UseCutCache();
  UseCutCache(const UseCutCache&) = delete;
  UseCutCache& operator=(const UseCutCache&) = delete;
};

// A loaded segmenter. Its dictionary and model are read-only after construction; several
// threads may cut at once (the cache of recent cuts has its own lock).
class Segmenter {
 public:
  // Loads the packed dictionary, model and stop words. A part that fails to load is logged at
  // WARN and left out: without the dictionary every cut is empty, without the model words
  // outside the dictionary are not recognised, without stop words none is a stop word.
  // `cut_cache_bytes` bounds the cache of recent cuts (0 keeps none).
  static std::shared_ptr<const Segmenter> Load(size_t cut_cache_bytes = kCutCacheBytes);
  ~Segmenter();

  // The words of `text` in search mode: each word of the mixed cut (dictionary and hidden
  // Markov model) preceded by the shorter dictionary words of two and three characters inside
  // it, in text order. Invalid UTF-8 gives no words.
  std::vector<std::string> CutForSearch(std::string_view text) const;
  // The same words as byte ranges, each word followed by its inner words (inner = true), or
  // only the mixed cut when `with_inner` is false; appended to `out`. Under UseCutCache, a
  // text cut recently comes from the cache, with the same pieces a fresh cut gives.
  void CutPieces(std::string_view text, bool with_inner, std::vector<Piece>& out) const;
  // True when `word` is in the stop-word list (exact match).
  bool IsStopWord(std::string_view word) const;
  // True when the dictionary loaded.
  bool HasDictionary() const;

  // What the cache of recent cuts holds and has served.
  struct CutCacheStats {
    size_t bytes = 0;  // text and pieces held, with a fixed cost per entry
    size_t entries = 0;
    uint64_t hits = 0;
    uint64_t misses = 0;
  };
  CutCacheStats CutCache() const;

 private:
  struct Parts;
  struct Cache;
  Segmenter(std::unique_ptr<Parts> parts, size_t cut_cache_bytes);
  void CutFresh(std::string_view text, bool with_inner, std::vector<Piece>& out) const;
  std::unique_ptr<Parts> parts_;
  std::unique_ptr<Cache> cache_;
};

}  // namespace tolv::segment
