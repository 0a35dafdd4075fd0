#include "models/rows.h"

#include "base/json_util.h"
namespace tolv::models {
namespace {

constexpr const char* kEmpty = "''";

}  // namespace

#define TOLV_F(R, m) FieldPtr<R>(&R::m)

const TableMapping<Document>& Document::Mapping() {
  using R = Document;
  static const TableMapping<R> mapping{
      {"documents",
       {{"id", "integer", kPrimaryKey | kAutoIncrement},
        {"title", "text", kNone, kEmpty},
        {"rel_path", "text", kNotNull, "", "", "", "idx_documents_rel_path"},
        {"category", "text", kNone, "'personal'", "personal"},
        {"file_size", "integer", kNone, "0"},
        {"tags", "text", kNone, kEmpty},
        {"manual_tags", "text", kNone, kEmpty},
        {"summary", "text", kNone, kEmpty},
        {"content_hash", "text", kNone, kEmpty},
        {"meta_hash", "text", kNone, kEmpty},
        {"vec_hash", "text", kNone, kEmpty},
        {"created_at", "datetime"},
        {"updated_at", "datetime"}}},
      {TOLV_F(R, ID), TOLV_F(R, Title), TOLV_F(R, RelPath), TOLV_F(R, Category),
       TOLV_F(R, FileSize), TOLV_F(R, Tags), TOLV_F(R, ManualTags), TOLV_F(R, Summary),
       TOLV_F(R, ContentHash), TOLV_F(R, MetaHash), TOLV_F(R, VecHash), TOLV_F(R, CreatedAt),
       TOLV_F(R, UpdatedAt)}};
  return mapping;
}

const TableMapping<DocChunk>& DocChunk::Mapping() {
  using R = DocChunk;
  static const TableMapping<R> mapping{
      {"doc_chunks",
       {{"id", "integer", kPrimaryKey | kAutoIncrement},
        {"doc_id", "integer", kNotNull, "", "", "idx_doc_chunks_doc_id"},
        {"seq", "integer", kNone, "0"},
        {"chunk_hash", "text", kNone, "", "", "idx_doc_chunks_chunk_hash"},
        {"model", "text"},
        {"text", "text"},
        {"vector", "blob"},
        {"created_at", "datetime"}}},
      {TOLV_F(R, ID), TOLV_F(R, DocID), TOLV_F(R, Seq), TOLV_F(R, ChunkHash), TOLV_F(R, Model),
       TOLV_F(R, Text), TOLV_F(R, Vector), TOLV_F(R, CreatedAt)}};
  return mapping;
}

const TableMapping<Conversation>& Conversation::Mapping() {
  using R = Conversation;
  static const TableMapping<R> mapping{
      {"conversations",
       {{"id", "integer", kPrimaryKey | kAutoIncrement},
        {"title", "text", kNone, kEmpty},
        {"created_at", "datetime"},
        {"updated_at", "datetime"},
        {"deleted_at", "datetime"},
        {"uuid", "text", kNone, "", "", "", "idx_conversations_uuid"},
        {"content_hash", "text", kNone, kEmpty},
        {"topics", "text", kNone, kEmpty},
        {"topic_tokens", "text", kNone, kEmpty},
        {"topics_at", "datetime"},
        {"history_summary", "text", kNone, kEmpty},
        {"summary_upto_msg_id", "integer", kNone, "0"}}},
      {TOLV_F(R, ID), TOLV_F(R, Title), TOLV_F(R, CreatedAt), TOLV_F(R, UpdatedAt),
       TOLV_F(R, DeletedAt), TOLV_F(R, UUID), TOLV_F(R, ContentHash), TOLV_F(R, Topics),
       TOLV_F(R, TopicTokens), TOLV_F(R, TopicsAt), TOLV_F(R, HistorySummary),
       TOLV_F(R, SummaryUptoMsgID)}};
  return mapping;
}

const TableMapping<Message>& Message::Mapping() {
  using R = Message;
  static const TableMapping<R> mapping{
      {"messages",
       {{"id", "integer", kPrimaryKey | kAutoIncrement},
        {"conversation_id", "integer", kNotNull, "", "", "idx_messages_conversation_id"},
        {"role", "text", kNone, "'user'", "user"},
        {"msg_uuid", "text", kNone, "", "", "idx_messages_msg_uuid"},
        {"content", "text"},
        {"images", "text"},
        {"linked_doc", "text", kNone, kEmpty},
        {"tool_events", "text"},
        {"model", "text", kNone, kEmpty},
        {"usage", "text"},
        {"created_at", "datetime"}}},
      {TOLV_F(R, ID), TOLV_F(R, ConversationID), TOLV_F(R, Role), TOLV_F(R, MsgUUID),
       TOLV_F(R, Content), TOLV_F(R, ImagesJSON), TOLV_F(R, LinkedDoc), TOLV_F(R, ToolEventsJSON),
       TOLV_F(R, Model), TOLV_F(R, UsageJSON), TOLV_F(R, CreatedAt)}};
  return mapping;
}

const TableMapping<TrashDoc>& TrashDoc::Mapping() {
  using R = TrashDoc;
  static const TableMapping<R> mapping{
      {"trash_docs",
       {{"id", "integer", kPrimaryKey | kAutoIncrement},
        {"kind", "text", kNone, "'doc'", "doc"},
        {"title", "text", kNone, kEmpty},
        {"rel_path", "text", kNotNull},
        {"trash_name", "text", kNotNull},
        {"file_size", "integer", kNone, "0"},
        {"summary", "text", kNone, kEmpty},
        {"tags", "text", kNone, kEmpty},
        {"manual_tags", "text", kNone, kEmpty},
        {"deleted_at", "datetime"}}},
      {TOLV_F(R, ID), TOLV_F(R, Kind), TOLV_F(R, Title), TOLV_F(R, RelPath), TOLV_F(R, TrashName),
       TOLV_F(R, FileSize), TOLV_F(R, Summary), TOLV_F(R, Tags), TOLV_F(R, ManualTags),
       TOLV_F(R, DeletedAt)}};
  return mapping;
}

const TableMapping<ImageCaption>& ImageCaption::Mapping() {
  using R = ImageCaption;
  static const TableMapping<R> mapping{
      {"image_captions",
       {{"id", "integer", kPrimaryKey | kAutoIncrement},
        {"img_hash", "text", kNotNull, "", "", "", "idx_image_captions_img_hash"},
        {"rel", "text", kNone, kEmpty},
        {"caption", "text"},
        {"model", "text", kNone, kEmpty},
        {"source", "text", kNone, "'auto'", "auto"},
        {"pinned", "numeric", kNone, "false"},
        {"created_at", "datetime"}}},
      {TOLV_F(R, ID), TOLV_F(R, ImgHash), TOLV_F(R, Rel), TOLV_F(R, Caption), TOLV_F(R, Model),
       TOLV_F(R, Source), TOLV_F(R, Pinned), TOLV_F(R, CreatedAt)}};
  return mapping;
}

const TableMapping<TopicVector>& TopicVector::Mapping() {
  using R = TopicVector;
  static const TableMapping<R> mapping{
      {"topic_vectors",
       {{"term", "text", kPrimaryKey},
        {"vector", "blob"},
        {"model", "text", kNone, kEmpty},
        {"created_at", "datetime"}}},
      {TOLV_F(R, Term), TOLV_F(R, Vector), TOLV_F(R, Model), TOLV_F(R, CreatedAt)}};
  return mapping;
}

const TableMapping<SynonymMap>& SynonymMap::Mapping() {
  using R = SynonymMap;
  static const TableMapping<R> mapping{
      {"synonym_map",
       {{"term_key", "text", kPrimaryKey},
        {"canonical_key", "text", kNone, kEmpty, "", "idx_synonym_map_canonical_key"},
        {"aspect_of", "text", kNone, kEmpty},
        {"model", "text", kNone, kEmpty},
        {"created_at", "datetime"}}},
      {TOLV_F(R, TermKey), TOLV_F(R, CanonicalKey), TOLV_F(R, AspectOf), TOLV_F(R, Model),
       TOLV_F(R, CreatedAt)}};
  return mapping;
}

const TableMapping<DocLink>& DocLink::Mapping() {
  using R = DocLink;
  static const TableMapping<R> mapping{
      {"doc_links",
       {{"id", "integer", kPrimaryKey | kAutoIncrement},
        {"src_doc_id", "integer", kNotNull, "", "", "idx_doc_links_src_doc_id"},
        {"target_doc_id", "integer", kNone, "", "", "idx_doc_links_target_doc_id"},
        {"target_raw", "text"},
        {"created_at", "datetime"}}},
      {TOLV_F(R, ID), TOLV_F(R, SrcDocID), TOLV_F(R, TargetDocID), TOLV_F(R, TargetRaw),
       TOLV_F(R, CreatedAt)}};
  return mapping;
}

const TableMapping<MonthlyReport>& MonthlyReport::Mapping() {
  using R = MonthlyReport;
  static const TableMapping<R> mapping{
      {"monthly_reports",
       {{"id", "integer", kPrimaryKey | kAutoIncrement},
        {"month", "text", kNone, "", "", "", "idx_monthly_reports_month"},
        {"payload", "text"},
        {"created_at", "datetime"},
        {"updated_at", "datetime"}}},
      {TOLV_F(R, ID), TOLV_F(R, Month), TOLV_F(R, Payload), TOLV_F(R, CreatedAt),
       TOLV_F(R, UpdatedAt)}};
  return mapping;
}

#undef TOLV_F

const std::vector<const TableDef*>& AllTables() {
  static const std::vector<const TableDef*> all{
      &Document::Mapping().def,     &DocChunk::Mapping().def,   &Conversation::Mapping().def,
      &Message::Mapping().def,      &TrashDoc::Mapping().def,   &ImageCaption::Mapping().def,
      &TopicVector::Mapping().def,  &SynonymMap::Mapping().def, &DocLink::Mapping().def,
      &MonthlyReport::Mapping().def};
  return all;
}

int64_t Total(const std::optional<TokenUsage>& u) { return u ? u->Prompt + u->Completion : 0; }
void Add(std::optional<TokenUsage>& u, const std::optional<TokenUsage>& other) {
  if (u && other) {
    u->Prompt += other->Prompt;
    u->Completion += other->Completion;
  }
}
bool IsZero(const std::optional<TokenUsage>& u) {
  return !u || (u->Prompt == 0 && u->Completion == 0);
}

void to_json(Json& j, const Time& t) { j = t.Rfc3339(); }

void to_json(Json& j, const Document& d) {
  j = Json{{"id", d.ID},
           {"title", d.Title},
           {"rel_path", d.RelPath},
           {"category", d.Category},
           {"file_size", d.FileSize},
           {"tags", d.Tags},
           {"manual_tags", d.ManualTags},
           {"summary", d.Summary},
           {"content_hash", d.ContentHash},
           {"created_at", d.CreatedAt},
           {"updated_at", d.UpdatedAt}};
}

void to_json(Json& j, const DocChunk& c) {
  j = Json{{"id", c.ID},
           {"doc_id", c.DocID},
           {"seq", c.Seq},
           {"chunk_hash", c.ChunkHash},
           {"model", c.Model},
           {"text", c.Text},
           {"created_at", c.CreatedAt}};
}

void to_json(Json& j, const Conversation& c) {
  j = Json{
      {"id", c.ID}, {"title", c.Title}, {"created_at", c.CreatedAt}, {"updated_at", c.UpdatedAt}};
}

void to_json(Json& j, const TokenUsage& u) {
  j = Json{{"prompt", u.Prompt}, {"completion", u.Completion}};
}
void from_json(const Json& j, TokenUsage& u) {
  u.Prompt = j.value("prompt", int64_t{0});
  u.Completion = j.value("completion", int64_t{0});
}

void to_json(Json& j, const ToolEvent& e) {
  j = Json{{"kind", e.Kind}, {"path", e.Path}};
  if (!e.Hits.empty()) j["hits"] = e.Hits;
  if (!e.Mermaid.empty()) j["mermaid"] = e.Mermaid;
  if (!e.Content.empty()) j["content"] = e.Content;
}
void from_json(const Json& j, ToolEvent& e) {
  e.Kind = j.value("kind", std::string());
  e.Path = j.value("path", std::string());
  e.Hits = j.value("hits", std::vector<std::string>{});
  e.Mermaid = j.value("mermaid", std::string());
  e.Content = j.value("content", std::string());
}

void to_json(Json& j, const Message& m) {
  j = Json{{"id", m.ID},
           {"conversation_id", m.ConversationID},
           {"role", m.Role},
           {"content", m.Content}};
  if (!m.LinkedDoc.empty()) j["linked_doc"] = m.LinkedDoc;
  if (!m.Model.empty()) j["model"] = m.Model;
  j["created_at"] = m.CreatedAt;
  j["images"] = m.Images;
  j["tool_events"] = m.ToolEvents;
  if (m.Usage) j["usage"] = *m.Usage;
}

void to_json(Json& j, const TrashDoc& t) {
  j = Json{{"id", t.ID},
           {"kind", t.Kind},
           {"title", t.Title},
           {"rel_path", t.RelPath},
           {"file_size", t.FileSize},
           {"deleted_at", t.DeletedAt}};
}

void to_json(Json& j, const ImageCaption& c) {
  j = Json{{"id", c.ID},           {"img_hash", c.ImgHash},    {"rel", c.Rel},
           {"caption", c.Caption}, {"model", c.Model},         {"source", c.Source},
           {"pinned", c.Pinned},   {"created_at", c.CreatedAt}};
}

void to_json(Json& j, const TopicVector& v) {
  j = Json{{"term", v.Term}, {"model", v.Model}, {"created_at", v.CreatedAt}};
}

void to_json(Json& j, const SynonymMap& s) {
  j = Json{{"term", s.TermKey},
           {"canonical", s.CanonicalKey},
           {"aspect_of", s.AspectOf},
           {"model", s.Model},
           {"created_at", s.CreatedAt}};
}

void to_json(Json& j, const DocLink& l) {
  j = Json{{"id", l.ID}, {"src_doc_id", l.SrcDocID}};
  j["target_doc_id"] = l.TargetDocID ? Json(*l.TargetDocID) : Json(nullptr);
  j["target_raw"] = l.TargetRaw;
  j["created_at"] = l.CreatedAt;
}

void to_json(Json& j, const MonthlyReport& r) {
  j = Json{
      {"id", r.ID}, {"month", r.Month}, {"created_at", r.CreatedAt}, {"updated_at", r.UpdatedAt}};
}

}  // namespace tolv::models
