#include "segment/segmenter.h"

#include <malloc.h>

#include <chrono>
#include <cstring>
#include <list>
#include <mutex>
#include <unordered_map>

#include "base/embedded_fs.h"
#include "base/text_format.h"
#include "cppjieba/MixSegment.hpp"
#include "logging/log.h"
#include "platform/memory_file.h"

namespace tolv::base {
const EmbeddedTree& EmbeddedTreeSegdict();
}  // namespace tolv::base

namespace tolv::segment {

struct Segmenter::Parts {
  std::unique_ptr<cppjieba::DictTrie> dict;
  std::unique_ptr<cppjieba::HMMModel> model;
  std::unique_ptr<cppjieba::MixSegment> mix;
  std::unordered_set<std::string> stop_words;
  bool hmm = false;
};

// Recent cuts, least recently used first out. A cut depends only on the text and the mode, so
// a cached one is exactly what a fresh cut would give.
struct Segmenter::Cache {
  struct Entry {
    std::string key;  // the mode's byte, then the text
    std::vector<Piece> pieces;
    size_t cost = 0;
  };
  // Bookkeeping of an entry beyond its text and pieces (list node, map slot, vector header).
  static constexpr size_t kEntryCost = 128;

  explicit Cache(size_t limit) : limit(limit) {}

  static std::string Key(std::string_view text, bool with_inner) {
    std::string key;
    key.reserve(text.size() + 1);
    key += with_inner ? 'i' : 'm';
    key += text;
    return key;
  }

  // Appends the cached pieces of `key` to `out`; false when it is not cached.
  bool Find(const std::string& key, std::vector<Piece>& out) {
    std::lock_guard lk(mu);
    auto it = index.find(key);
    if (it == index.end()) {
      ++misses;
      return false;
    }
    ++hits;
    order.splice(order.end(), order, it->second);
    out.insert(out.end(), it->second->pieces.begin(), it->second->pieces.end());
    return true;
  }

  void Put(std::string key, std::vector<Piece> pieces) {
    size_t cost = key.size() + pieces.size() * sizeof(Piece) + kEntryCost;
    // One text that would take a large share of the cache is not worth the entries it evicts.
    if (cost > limit / 8) return;
    std::lock_guard lk(mu);
    if (index.contains(key)) return;  // another thread cut it meanwhile
    while (bytes + cost > limit && !order.empty()) {
      bytes -= order.front().cost;
      index.erase(order.front().key);
      order.pop_front();
    }
    order.push_back({std::move(key), std::move(pieces), cost});
    index.emplace(order.back().key, std::prev(order.end()));
    bytes += cost;
  }

  const size_t limit;
  std::mutex mu;  // guards every field below
  std::list<Entry> order;
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index;  // keys of `order`
  size_t bytes = 0;
  uint64_t hits = 0;
  uint64_t misses = 0;
};

namespace {

// UseCutCache scopes open on this thread.
thread_local int t_use_cut_cache = 0;

// The library reads only from paths and aborts the process on a file it cannot open or
// parse, so each packed file is handed over as an in-memory file whose content is checked
// first.
template <typename T>
std::unique_ptr<T> LoadFromPacked(const char* name) {
  auto data = base::EmbeddedTreeSegdict().Read(name);
  if (!data || data->empty()) {
    LOG_WARN("segmenter: packed file {} is missing", base::QuoteText(name));
    return nullptr;
  }
  auto fd = platform::MemoryFile(name, *data);
  // The copy is what the library reads; the packed bytes are not needed again until the next
  // load, and would otherwise stay resident in the idle process.
  platform::ReleaseFilePages(*data);
  if (!fd) {
    LOG_WARN("segmenter: cannot load {}: {}", base::QuoteText(name), std::strerror(fd.error()));
    return nullptr;
  }
  return std::make_unique<T>(platform::FdPath(*fd));
}

std::unordered_set<std::string> LoadStopWords() {
  std::unordered_set<std::string> words;
  auto data = base::EmbeddedTreeSegdict().Read("stop_words.utf8");
  if (!data) {
    LOG_WARN("segmenter: packed file \"stop_words.utf8\" is missing");
    return words;
  }
  std::string_view rest = *data;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) words.emplace(line);
  }
  return words;
}

}  // namespace

UseCutCache::UseCutCache() { ++t_use_cut_cache; }
UseCutCache::~UseCutCache() { --t_use_cut_cache; }

Segmenter::Segmenter(std::unique_ptr<Parts> parts, size_t cut_cache_bytes)
    : parts_(std::move(parts)),
      cache_(cut_cache_bytes > 0 ? std::make_unique<Cache>(cut_cache_bytes) : nullptr) {}
Segmenter::~Segmenter() = default;

std::shared_ptr<const Segmenter> Segmenter::Load(size_t cut_cache_bytes) {
  auto parts = std::make_unique<Parts>();
  parts->dict = LoadFromPacked<cppjieba::DictTrie>("jieba.dict.utf8");
  parts->model = LoadFromPacked<cppjieba::HMMModel>("hmm_model.utf8");
  if (parts->dict) {
    // Without a model the cut stays on the dictionary alone (the model is never touched).
    parts->hmm = parts->model != nullptr;
    parts->mix = std::make_unique<cppjieba::MixSegment>(parts->dict.get(), parts->model.get());
  }
  parts->stop_words = LoadStopWords();
  return std::shared_ptr<const Segmenter>(new Segmenter(std::move(parts), cut_cache_bytes));
}

bool Segmenter::HasDictionary() const { return parts_->mix != nullptr; }

bool Segmenter::IsStopWord(std::string_view word) const {
  return parts_->stop_words.contains(std::string(word));
}

Segmenter::CutCacheStats Segmenter::CutCache() const {
  if (!cache_) return {};
  std::lock_guard lk(cache_->mu);
  return {cache_->bytes, cache_->order.size(), cache_->hits, cache_->misses};
}

void Segmenter::CutPieces(std::string_view text, bool with_inner, std::vector<Piece>& out) const {
  if (!parts_->mix || text.empty()) return;
  if (!cache_ || t_use_cut_cache == 0) return CutFresh(text, with_inner, out);
  std::string key = Cache::Key(text, with_inner);
  if (cache_->Find(key, out)) return;
  size_t from = out.size();
  CutFresh(text, with_inner, out);
  cache_->Put(std::move(key),
              std::vector<Piece>(out.begin() + static_cast<std::ptrdiff_t>(from), out.end()));
}

void Segmenter::CutFresh(std::string_view text, bool with_inner, std::vector<Piece>& out) const {
  std::vector<cppjieba::Word> words;
  parts_->mix->Cut(std::string(text), words, parts_->hmm);
  cppjieba::RuneStrArray runes;
  for (const cppjieba::Word& w : words) {
    out.push_back({w.offset, w.offset + w.word.size(), false});
    if (!with_inner) continue;
    runes.clear();
    if (!cppjieba::DecodeUTF8RunesInString(w.word, runes) || runes.size() < 3) continue;
    // Inner words of two characters, then of three (in words of four or more).
    for (size_t len : {size_t{2}, size_t{3}}) {
      if (runes.size() <= len) break;
      for (size_t i = 0; i + len <= runes.size(); ++i) {
        if (parts_->dict->Find(runes.begin() + i, runes.begin() + i + len) == nullptr) continue;
        const auto& last = runes[i + len - 1];
        out.push_back({w.offset + runes[i].offset, w.offset + last.offset + last.len, true});
      }
    }
  }
}

std::vector<std::string> Segmenter::CutForSearch(std::string_view text) const {
  std::vector<Piece> pieces;
  CutPieces(text, true, pieces);
  // Search mode lists a word's inner words before the word itself.
  std::vector<std::string> out;
  out.reserve(pieces.size());
  size_t i = 0;
  while (i < pieces.size()) {
    size_t j = i + 1;
    while (j < pieces.size() && pieces[j].inner) ++j;
    for (size_t k = i + 1; k < j; ++k)
      out.emplace_back(text.substr(pieces[k].begin, pieces[k].end - pieces[k].begin));
    out.emplace_back(text.substr(pieces[i].begin, pieces[i].end - pieces[i].begin));
    i = j;
  }
  return out;
}

}  // namespace tolv::segment
