// Link targets in Markdown text, their lookup form, and resolution against a document set.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolv::service {

// Raw targets of wiki links ([[target|alias]]) and Markdown links ([text](dest)), in order
// of appearance with duplicates; fenced code, images, anchors and URLs with a scheme yield
// nothing. Within a line wiki targets come before Markdown targets.
std::vector<std::string> ExtractLinkTargets(std::string_view content);
// The lookup form of a target: trimmed, cut at "#" or "?", percent-decoded, "\" as "/",
// one leading "./" and then one leading "/" removed. Empty for a bare anchor.
std::string NormalizeLinkTarget(std::string_view target);

// The id, title and path of one document, as the resolver sees it.
struct DocRef {
  int64_t id = 0;
  std::string title;
  std::string rel_path;
};

// Lookup of documents by path, display path, title, file name and path suffix. Each entry
// carries an order key (position in the listing); "first" and "later" refer to it. It can
// be kept in step one document at a time, so a vault-wide copy need not be rebuilt.
class DocLookup {
 public:
  // Adds (or replaces) the document `ref` at order position `order`.
  void Put(const DocRef& ref, int64_t order);
  // Removes the document with this id, if present.
  void Remove(int64_t id);
  // The document with this id and its order key, if present.
  std::optional<std::pair<DocRef, int64_t>> Find(int64_t id) const;
  size_t size() const { return docs_.size(); }
  // The resolved document id of a raw target, if any.
  std::optional<int64_t> resolve(std::string_view target) const;

 private:
  using Keyed = std::set<std::pair<int64_t, int64_t>>;  // (order, id)
  struct Entry {
    DocRef ref;
    int64_t order;
  };
  static void Add(std::unordered_map<std::string, Keyed>& m, const std::string& k, int64_t o,
                  int64_t id);
  static void Drop(std::unordered_map<std::string, Keyed>& m, const std::string& k, int64_t o,
                   int64_t id);
  void Index(const Entry& e, bool add);
  std::unordered_map<int64_t, Entry> docs_;
  std::unordered_map<std::string, Keyed> by_path_, by_display_, by_title_, by_base_, by_suffix_;
};

// A lookup of `list`, order keys being list positions.
DocLookup BuildDocLookup(const std::vector<DocRef>& list);

// The title of a document: the text of a first non-empty line "# Title", else the file name
// without ".md".
std::string ExtractTitle(std::string_view content, std::string_view file_name);

}  // namespace tolv::service
