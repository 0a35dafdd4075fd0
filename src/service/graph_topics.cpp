/*
 * Gathers topics from the documents and conversations of a time window and picks the best as graph
 * nodes. SelectGraphTopics drives one Builder through a fixed order: documents, conversations,
 * selection. Both gathering steps turn a written term into its key and add evidence to one map,
 * which is where tags and conversation topics meet. A registry by path holds titles and folded
 * search text, and conversation topics are matched against it. The selection ranks the map's
 * entries, cuts the list and moves the result out, which leaves the builder spent.
 */
#include "service/graph_topics.h"

#include <algorithm>
#include <ctime>

#include "models/conversations.h"
#include "models/documents.h"
#include "service/tags.h"
#include "service/topic_tokens.h"

namespace tolv::service {
namespace {

// Without a title, "notes/a.md" gives "a". The suffix is compared as written, so "A.MD" keeps it.
std::string DisplayTitle(const models::Document& doc) {
  if (!doc.title.empty()) return doc.title;
  std::string_view name = doc.rel_path;
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.ends_with(".md")) name.remove_suffix(3);
  return std::string(name);
}

class Builder {
 public:
  Builder(const models::VaultDB& db, TopicCanon canon) : db_(db) { out_.canon = std::move(canon); }

  void Register(const models::Document& doc) {
    if (out_.registry.contains(doc.rel_path)) return;
    // The whole text is folded, and a title-less document is searched by its file name:
    // topics are compared in lower case, so text kept in its written case could never match.
    std::string title = DisplayTitle(doc);
    // Has to run before title is moved into the entry below.
    std::string search = FoldCase(title + " " + doc.tags + " " + doc.summary);
    out_.registry.emplace(doc.rel_path, GraphDocEntry{std::move(title), doc.id, std::move(search)});
  }

  // The display form is set when the entry is created, so the first spelling stays. Documents come
  // first, newest ahead, so the newest document's spelling beats older ones and those of
  // conversations. The reference stays valid through later insertions because std::map does not
  // move its elements.
  TopicInfo& Info(const std::string& key, const std::string& written) {
    auto [it, fresh] = infos_.try_emplace(key);
    if (fresh) {
      const CanonMap* display = out_.canon.display.get();
      auto d = display ? display->find(key) : CanonMap::const_iterator{};
      it->second.display = display && d != display->end() ? d->second : written;
    }
    return it->second;
  }

  std::string Key(std::string_view term) const { return TopicKey(term, out_.canon.canon.get()); }

  void AddDocs(std::vector<models::Document> docs) {
    for (const auto& doc : docs) {
      Register(doc);
      for (const auto& tag : MergedTagList(doc)) {
        if (!KeepGraphTerm(tag)) continue;
        TopicInfo& info = Info(Key(tag), tag);
        // A set, so two tags of one document that fold to the same key count it once.
        info.docs.insert(doc.rel_path);
        info.last_seen = std::max(info.last_seen, doc.updated_at);
      }
    }
    out_.docs = std::move(docs);
  }

  void AddConversations(const std::vector<models::Conversation>& convs) {
    // Filled in a pass of its own before any matching, so a conversation can use keywords that
    // another one stored for the same topic.
    TopicTokens keywords;  // topic as written → keywords; the first conversation wins
    for (const auto& c : convs) {
      if (c.topics.empty()) continue;
      if (auto tokens = ParseTopicTokens(c.topic_tokens)) {
        for (auto& [topic, words] : *tokens) keywords.try_emplace(topic, std::move(words));
      }
    }
    for (const auto& c : convs) {
      const std::vector<std::string> topics = SplitTags(c.topics);
      if (topics.empty()) continue;
      auto messages = models::GetMessages(db_, c.id);
      // Unreadable messages drop the conversation entirely: its topics gain neither a count nor
      // pairs.
      if (!messages) continue;
      const std::vector<std::string> read = ReadList(*messages);
      std::vector<std::string> keys;
      keys.reserve(topics.size());
      for (const auto& t : topics) keys.push_back(Key(t));
      for (size_t i = 0; i < topics.size(); ++i) {
        TopicInfo& info = Info(keys[i], topics[i]);
        ++info.convs;
        info.last_seen = std::max(info.last_seen, c.updated_at);
        // The first two topics alone are credited with the documents read; later ones still count
        // in convs and co. Keywords are looked up by the topic as written, not by its key.
        if (i < 2) {
          auto kw = keywords.find(topics[i]);
          for (const auto& path : read) {
            // at() cannot throw here, since ReadList registers each path it returns.
            if (Matches(topics[i], kw == keywords.end() ? nullptr : &kw->second,
                        out_.registry.at(path).search)) {
              ++info.read_docs[path];
            }
          }
        }
        // Pairs are stored one way, under the earlier topic: A, B, C gives A→B, A→C and B→C.
        // Topics that fold to the same key form no pair.
        for (size_t j = i + 1; j < topics.size(); ++j) {
          if (keys[j] != keys[i]) ++info.co[keys[j]];
        }
      }
    }
  }

  GraphTopics Select(int64_t max_nodes) && {
    struct Scored {
      // Points into infos_, so that map must stay unchanged until the nodes are built.
      const std::string* key;
      TopicInfo* info;
      int64_t score;
    };
    std::vector<Scored> cands;
    for (auto& [key, info] : infos_) {
      if (info.docs.empty() && info.read_docs.empty()) continue;
      // Three tagged documents and no conversation score 6; five listings and one matching read
      // score 5, because read documents qualify a topic but add no points.
      cands.push_back({&key, &info, 2 * static_cast<int64_t>(info.docs.size()) + info.convs});
    }
    std::sort(cands.begin(), cands.end(), [](const Scored& a, const Scored& b) {
      if (a.score != b.score) return a.score > b.score;
      if (a.info->last_seen != b.info->last_seen) return a.info->last_seen > b.info->last_seen;
      // Keys are unique, so ties always end here and the order is the same on each run.
      return *a.key < *b.key;
    });
    if (max_nodes <= 0) max_nodes = kGraphDefaultNodes;
    max_nodes = std::min(max_nodes, kGraphMaxNodes);
    if (cands.size() > static_cast<size_t>(max_nodes)) cands.resize(static_cast<size_t>(max_nodes));

    for (const auto& c : cands) {
      // The union lists a document once even if it was both tagged and read, and sorts the paths.
      std::set<std::string> paths = c.info->docs;
      for (const auto& [path, n] : c.info->read_docs) paths.insert(path);
      GraphNode node{.id = GraphNodeId(*c.key), .label = c.info->display};
      for (const auto& path : paths) {
        node.docs.push_back({path, out_.registry.at(path).title});
        out_.doc_topics[path].push_back(*c.key);
      }
      node.val = std::max<int64_t>(1, static_cast<int64_t>(node.docs.size()));
      // Read before the push, so the size is the position the node is about to take.
      out_.node_index[*c.key] = out_.nodes.size();
      out_.nodes.push_back(std::move(node));
      out_.keys.push_back(*c.key);
    }
    // Comes after the loop above, which still reads through pointers into infos_. Topics that were
    // not selected are left behind.
    for (const auto& key : out_.keys) out_.infos[key] = std::move(infos_[key]);
    return std::move(out_);
  }

 private:
  // The documents a conversation read or created, each once, in the order first met; paths
  // without a document row are left out.
  std::vector<std::string> ReadList(const std::vector<models::Message>& messages) {
    std::vector<std::string> read;
    std::set<std::string> met;
    for (const auto& m : messages) {
      for (const auto& e : m.tool_events) {
        if (e.kind != "doc_read" && e.kind != "doc_created") continue;
        // Marked before the lookup, so a path without a row is queried once per conversation,
        // however often it occurs.
        if (!met.insert(e.path).second) continue;
        if (!out_.registry.contains(e.path)) {
          auto doc = models::FindDocByPath(db_, e.path);
          if (!doc) continue;
          // This is how a document older than the window can still reach the graph.
          Register(*doc);
        }
        read.push_back(e.path);
      }
    }
    return read;
  }

  static bool Matches(const std::string& topic, const std::vector<std::string>* keywords,
                      const std::string& search) {
    // A plain substring test, so "art" matches "party". The empty check matters because an empty
    // string is found in any text.
    const std::string q = FoldCase(TrimSpace(topic));
    if (!q.empty() && search.find(q) != std::string::npos) return true;
    if (!keywords) return false;
    return std::any_of(keywords->begin(), keywords->end(), [&](const std::string& w) {
      // An empty keyword would match every document.
      return !w.empty() && search.find(FoldCase(w)) != std::string::npos;
    });
  }

  const models::VaultDB& db_;
  GraphTopics out_;
  std::map<std::string, TopicInfo> infos_;
};

}  // namespace

models::Time GraphWindowStart(int64_t days, const models::Time& now) {
  if (days <= 0) return {};
  const time_t sec = static_cast<time_t>(now.UnixSec());
  std::tm tm{};
  localtime_r(&sec, &tm);
  // The cap keeps the cast within int. The day may drop below 1, which mktime normalises: 5 March
  // minus 30 gives day -25, or 3 February outside leap years.
  tm.tm_mday -= static_cast<int>(std::min<int64_t>(days, 1'000'000));
  tm.tm_isdst = -1;  // calendar days: the same wall-clock time, whatever the zone's shifts
  const time_t start = mktime(&tm);
  // time_t holds whole seconds, so the fraction of now is added back.
  return models::Time::FromSys(std::chrono::system_clock::from_time_t(start) +
                               std::chrono::nanoseconds(now.Nanos()));
}

Result<GraphTopics> SelectGraphTopics(const models::VaultDB& db, int64_t days, int64_t max_nodes,
                                      double merge_min, const models::Time& now) {
  const models::Time since = GraphWindowStart(days, now);
  auto docs = models::ListDocsSince(db, since);
  if (!docs) return Fail(Wrap("list documents", docs.error()));
  Builder b(db, BuildTopicCanon(db, merge_min));
  // Has to precede the conversations, which would otherwise set the display forms first.
  b.AddDocs(std::move(*docs));
  auto convs = models::ListConversationsSince(db, since);
  if (!convs) return Fail(Wrap("list conversations", convs.error()));
  b.AddConversations(*convs);
  return std::move(b).Select(max_nodes);
}

}  // namespace tolv::service
