#include "segment/segmenter.h"

#include <malloc.h>

#include <chrono>
#include <cstring>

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

namespace {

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

Segmenter::Segmenter(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
Segmenter::~Segmenter() = default;

std::shared_ptr<const Segmenter> Segmenter::Load() {
  auto parts = std::make_unique<Parts>();
  parts->dict = LoadFromPacked<cppjieba::DictTrie>("jieba.dict.utf8");
  parts->model = LoadFromPacked<cppjieba::HMMModel>("hmm_model.utf8");
  if (parts->dict) {
    // Without a model the cut stays on the dictionary alone (the model is never touched).
    parts->hmm = parts->model != nullptr;
    parts->mix = std::make_unique<cppjieba::MixSegment>(parts->dict.get(), parts->model.get());
  }
  parts->stop_words = LoadStopWords();
  return std::shared_ptr<const Segmenter>(new Segmenter(std::move(parts)));
}

bool Segmenter::HasDictionary() const { return parts_->mix != nullptr; }

bool Segmenter::IsStopWord(std::string_view word) const {
  return parts_->stop_words.contains(std::string(word));
}

void Segmenter::CutPieces(std::string_view text, bool with_inner, std::vector<Piece>& out) const {
  if (!parts_->mix || text.empty()) return;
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
