/*
 * Turns one batch of topic terms into synonym rows through a single chat-model call.
 * ClusterSynonymCall writes the two prompts, sends them, cuts the JSON out of the answer and
 * decodes it, and AssignSynonymGroups then checks the result against the batch, the existing
 * concepts and the known terms. The model reads written spellings while rows carry folded keys, so
 * names in the answer pass through Key before they are compared. Nothing is stored or remembered
 * between calls; the caller keeps the rows and passes earlier representatives back in.
 */
#include "service/synonym_cluster.h"

#include <chrono>

#include "base/json_util.h"
#include "base/text_format.h"
#include "llm/chat.h"
#include "logging/log.h"
#include "service/graph_records.h"
#include "service/prompted_tasks.h"
#include "service/tags.h"

namespace tolv::service {
namespace {

constexpr auto kCallDeadline = std::chrono::seconds(90);

// The key names in the closing JSON shape are the ones DecodeReply looks up. A list renamed only
// here would decode as missing, which counts as empty and not as an error. The demand to copy
// terms verbatim is checked again in AssignSynonymGroups.
constexpr std::string_view kSystemPrompt =
    "你是知识库的标签归一化助手。给你一批知识点标签，只把“同一事物的不同叫法”归为一组，"
    "并为每组选出最规范的代表词。务必从严：宁可漏合并，也不要错合并。\n"
    "\n"
    "只在以下情况合并：\n"
    "1. 缩写与全称：如 IM 与 即时通讯、k8s 与 Kubernetes、RAG 与 检索增强生成；\n"
    "2. 同一事物的中英文名或别名：如 智能客服 与 AI客服、欠薪 与 拖欠工资；\n"
    "3. 纯粹的写法变体（拼写、空格、标点、后缀）：如 问卷模版 与 问卷模板；\n"
    "4. **载体词等价：X系统、X平台、X软件、X框架、X服务 仍然就是 X**："
    "如 IM系统、IM平台、即时通讯软件 与 即时通讯 都指即时通讯本身。\n"
    "\n"
    "绝不合并（这是最常见、必须避免的错误）：\n"
    "A. 对某事物做的动作或它的某个方面：X开发、X部署、X迁移、X测试、X优化、X配置、X设计、"
    "X管理、X更新、X监控、X调优、X分析 是另一件事。IM开发、IM部署、IM系统迁移 是三件不同的活动，"
    "彼此不合并，也不并入 即时通讯；数据库、数据库部署、数据库迁移 各自独立；\n"
    "B. 并列或相近但不同的技术：API接口 与 API配置、ECDH 与 ECDHE、加密 与 解密、Redis 与 MySQL、"
    "微服务 与 消息队列、MySQL 与 MySQL调优；\n"
    "C. 具体产品不是它的类别：Kafka 与 消息队列、Redis 与 数据库、Gin 与 Web框架。"
    "产品名保持独立，改在 aspects 中报告；\n"
    "D. 只是含有相同拉丁字母、含义不同的词：vim、iMovie、OpenIM（一个具体框架）"
    "与 IM 或泛指的 即时通讯。\n"
    "\n"
    "判断标准：载体词（系统、平台、软件：事物本身）合并；动作或方面词（开发、部署、迁移、优化："
    "对它做的事）不合并。只有能说“A 就是 B”时才合并，“A 是对 B 做的事”时不合并。\n"
    "\n"
    "第二项输出 aspects：对规则 A 和 C 中没有合并、但明显从属于某个主体的词，写出其主体。"
    "例如 IM开发 属于 即时通讯、数据库迁移 属于 数据库（动作从属于其对象）；"
    "OpenIM 属于 即时通讯、Kafka 属于 消息队列（产品从属于其类别）。"
    "写成带 term 与 of 两个键的 JSON 对象。of 指向主体概念（IM开发 属于 即时通讯，而不是 开发）；"
    "term 和 of 都必须从给出的词中逐字复制；主体不在列表中或没有把握时，省略该条。\n"
    "\n"
    "代表词取组内最规范、最常用的成员，优先取中文全称。\n"
    "\n"
    "只返回如下形式的 JSON，不要任何其他文字：\n"
    "{\"groups\":[{\"canonical\":\"代表词\",\"members\":[\"成员1\",\"成员2\"]}],"
    "\"aspects\":[{\"term\":\"方面词\",\"of\":\"主体词\"}]}\n"
    "groups 只包含至少 2 个成员的组（单个词不要输出）；canonical 必须是该组 members 之一；"
    "members 只能来自给出的词，原样复制。";

// Counters the base prompt's preference for a Chinese full name as representative. It starts with
// a newline because the base prompt ends without one.
constexpr std::string_view kEnglishRule =
    "\nLanguage rule for this English term batch: choose the most standard canonical term from "
    "the supplied members without preferring Chinese. Preserve every member and spelling "
    "exactly. The identity, aspect and JSON rules above remain unchanged.";

// Brings a model-written term to the form of the vocabulary keys, so "  REDIS " matches "redis".
std::string Key(std::string_view text) { return FoldCase(TrimSpace(text)); }

// Returns a reference to either the map's value or `key` itself, so `key` must outlive the result.
// The fallback serves concepts that have left the vocabulary: they are sent to the model as their
// key.
const std::string& Written(const GraphVocab& vocab, const std::string& key) {
  auto it = vocab.find(key);
  return it == vocab.end() ? key : it->second;
}

// A text member: absent or null is empty; another type fails the decode.
bool Text(const base::Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// The reply record {groups: [{canonical, members}], aspects: [{term, of}]}; missing lists are
// empty. False when the text is not such an object.
bool DecodeReply(std::string_view text, std::vector<SynGroup>& groups,
                 std::vector<SynAspect>& aspects, std::string& error) {
  // The first wrong type rejects the whole reply. The output vectors may already be partly filled
  // by then, so they mean something only when the result is true.
  auto j = base::ParseJson(text);
  if (!j) {
    error = j.error().message();
    return false;
  }
  if (!j->is_object()) {
    error = "reply is not an object";
    return false;
  }
  // Maps an absent key and an explicit null to the same null pointer. A non-null result points
  // into `j` and is valid only while `j` lives.
  auto list = [&](const char* key) -> const base::Json* {
    auto it = j->find(key);
    if (it == j->end() || it->is_null()) return nullptr;
    return &*it;
  };
  if (const base::Json* g = list("groups")) {
    // The comma expression sets `error` first and then returns false.
    if (!g->is_array()) return error = "groups is not an array", false;
    for (const auto& item : *g) {
      if (!item.is_object()) return error = "group is not an object", false;
      SynGroup group;
      if (!Text(item, "canonical", group.canonical)) return error = "bad canonical", false;
      // A group without members is accepted here and dropped later, when no batch term is
      // collected from it.
      if (auto m = item.find("members"); m != item.end() && !m->is_null()) {
        if (!m->is_array()) return error = "members is not an array", false;
        for (const auto& member : *m) {
          if (!member.is_string()) return error = "member is not a string", false;
          group.members.push_back(member.get<std::string>());
        }
      }
      groups.push_back(std::move(group));
    }
  }
  if (const base::Json* a = list("aspects")) {
    if (!a->is_array()) return error = "aspects is not an array", false;
    for (const auto& item : *a) {
      if (!item.is_object()) return error = "aspect is not an object", false;
      SynAspect aspect;
      if (!Text(item, "term", aspect.term) || !Text(item, "of", aspect.of))
        return error = "bad aspect", false;
      aspects.push_back(std::move(aspect));
    }
  }
  return true;
}

}  // namespace

namespace internal {

std::string SynonymSystemPrompt(bool english) {
  std::string out(kSystemPrompt);
  if (english) out += kEnglishRule;
  return out;
}

std::string SynonymUserPrompt(const GraphVocab& vocab, const std::vector<std::string>& existing,
                              const std::vector<std::string>& batch) {
  std::string out;
  if (!existing.empty()) {
    out += "已有概念代表词（新词若与其中某个指向同一概念，就把该代表词作为 canonical）：\n";
    // The separator follows the last concept too: one concept 数据库 gives "数据库、" and then a blank
    // line.
    for (const auto& c : existing) out += Written(vocab, c) + "、";
    out += "\n\n";
  }
  out += "待归类的词：\n";
  for (const auto& t : batch) out += Written(vocab, t) + "\n";
  return out;
}

}  // namespace internal

// Only the model's words are normalised here; `existing`, `batch` and `known` must already hold
// folded keys, or nothing will match them.
std::vector<models::SynonymMap> AssignSynonymGroups(const std::vector<SynGroup>& groups,
                                                    const std::vector<SynAspect>& aspects,
                                                    const std::set<std::string>& existing,
                                                    const std::vector<std::string>& batch,
                                                    const std::set<std::string>& known,
                                                    std::string_view model_tag,
                                                    const models::Time& created_at) {
  const std::set<std::string> in_batch(batch.begin(), batch.end());
  std::map<std::string, std::string> canonical_of;
  for (const auto& g : groups) {
    std::string c = Key(g.canonical);
    // A canonical that is neither an existing concept nor a batch term was made up by the model.
    // It is cleared so that the members choose the representative instead.
    if (!c.empty() && !existing.contains(c) && !in_batch.contains(c)) c.clear();
    std::vector<std::string> collected;
    for (const auto& member : g.members) {
      std::string m = Key(member);
      if (m.empty()) continue;
      // With no usable canonical, the first member that is an existing concept takes its place.
      // This has to come before the next line, which moves `m` away.
      if (c.empty() && existing.contains(m)) c = m;
      if (in_batch.contains(m)) collected.push_back(std::move(m));
    }
    // Without a batch member there is no row this group could affect.
    if (collected.empty()) continue;
    if (c.empty()) {
      // Last resort: the shortest member, counted in characters and not bytes, with ties going to
      // the lower string. From "kubernetes" (10) and "k8s" (3) it picks "k8s".
      c = collected.front();
      for (const auto& m : collected) {
        const size_t ml = RuneCount(m), cl = RuneCount(c);
        if (ml < cl || (ml == cl && m < c)) c = m;
      }
    }
    // Plain assignment lets a later group win: with {a1, b1} and then {c1, b1}, b1 ends on c1.
    for (const auto& m : collected) canonical_of[m] = c;
    // Covers a canonical the model left out of its own member list, and undoes a fold an earlier
    // group gave it.
    if (in_batch.contains(c)) canonical_of[c] = c;
  }
  std::map<std::string, std::string> aspect_of;
  for (const auto& a : aspects) {
    std::string t = Key(a.term), o = Key(a.of);
    // The term must be in this batch because only batch terms get rows, while its subject may be
    // any known term.
    if (t.empty() || o.empty() || t == o || !in_batch.contains(t) || !known.contains(o)) continue;
    // A term folded onto another gets no aspect of its own. This needs the finished group result,
    // so groups are handled before aspects.
    if (auto it = canonical_of.find(t); it != canonical_of.end() && it->second != t) continue;
    // The last valid aspect wins, and the subject is stored as named, not replaced by its
    // canonical.
    aspect_of[t] = std::move(o);
  }
  std::vector<models::SynonymMap> rows;
  rows.reserve(batch.size());
  // Walking the batch and not the groups is what gives terms the model never mentioned a row, with
  // themselves as canonical.
  for (const auto& term : batch) {
    auto c = canonical_of.find(term);
    auto a = aspect_of.find(term);
    rows.push_back({.term_key = term,
                    .canonical_key = c == canonical_of.end() ? term : c->second,
                    .aspect_of = a == aspect_of.end() ? "" : a->second,
                    .model = std::string(model_tag),
                    .created_at = created_at});
  }
  return rows;
}

std::optional<std::vector<models::SynonymMap>> ClusterSynonymCall(
    const Context& ctx, const GraphVocab& vocab, const std::vector<std::string>& existing,
    const std::vector<std::string>& batch, std::string_view model_tag,
    std::string_view call_model) {
  if (batch.empty() || ctx.Done()) return std::nullopt;
  const std::string user = internal::SynonymUserPrompt(vocab, existing, batch);
  std::string joined;
  // The language is judged from the batch's written forms alone, so Chinese concepts in `existing`
  // don't turn an English batch into a Chinese one.
  for (const auto& t : batch) joined += (joined.empty() ? "" : " ") + Written(vocab, t);
  const std::string system = internal::SynonymSystemPrompt(ContentLanguage(joined) == "en-US");
  LOG_DEBUG("[synonym] cluster prompt (batch={}): {}", batch.size(), base::QuoteText(user));

  const Context call_ctx = Context::WithTimeout(ctx, kCallDeadline);
  auto answer = llm::ChatModel(call_ctx, "synonym-cluster", call_model, system, user);
  if (!answer) {
    LOG_WARN("[synonym] cluster call failed (batch={} terms): {}", batch.size(),
             base::QuoteText(answer.error().message()));
    return std::nullopt;
  }
  LOG_DEBUG("[synonym] cluster reply (batch={}): {}", batch.size(), base::QuoteText(*answer));

  std::vector<SynGroup> groups;
  std::vector<SynAspect> aspects;
  std::string error;
  // ExtractJSON comes first because models often wrap the object in prose or a code fence.
  if (!DecodeReply(ExtractJSON(*answer), groups, aspects, error)) {
    // The reply is the model's reading of note terms: its text stays out of WARN lines.
    LOG_WARN("[synonym] parse failed (batch={}, raw_len={})", batch.size(), answer->size());
    LOG_DEBUG("[synonym] parse error: {}; reply={}", base::QuoteText(error),
              base::QuoteText(*answer));
    return std::nullopt;
  }

  const std::set<std::string> existing_set(existing.begin(), existing.end());
  // Wider than what the model was shown: a subject anywhere in the vocabulary counts as known,
  // even if it belongs to another batch.
  std::set<std::string> known(existing.begin(), existing.end());
  for (const auto& [term, written] : vocab) known.insert(term);
  auto rows = AssignSynonymGroups(groups, aspects, existing_set, batch, known, model_tag,
                                  models::Time::Now());
  size_t folded = 0, with_aspect = 0;
  for (const auto& r : rows) {
    // The comparison adds 0 or 1. A representative maps to itself and isn't counted, so a group of
    // three batch terms normally adds two. The group count logged below is the decoded one,
    // including groups that assignment ignored.
    folded += r.canonical_key != r.term_key;
    with_aspect += !r.aspect_of.empty();
  }
  LOG_INFO("[synonym] batch={} terms → {} group(s), {} folded, {} aspect(s)", batch.size(),
           groups.size(), folded, with_aspect);
  return rows;
}

}  // namespace tolv::service
