/*
 * Ties each row struct to its table and turns rows into JSON. A Mapping() function builds a static
 * pair of parallel lists on first use, the column declarations and the pointers to the struct's
 * members. The mapper templates walk both by one index, so entry k of one list must describe entry
 * k of the other. AllTables() gathers the declarations for migration. The to_json overloads choose
 * what leaves the program and call one another for nested values such as times, usage and tool
 * events.
 */
#include "models/rows.h"

#include "base/json_util.h"
namespace tolv::models {
namespace {

// The SQL literal for an empty text, two quote characters long, so it counts as a declared
// DEFAULT; a plain "" in that position means the column has none.
constexpr const char* kEmpty = "''";

}  // namespace

// The member's type picks the variant alternative, and with it the conversion that SetField
// applies on reading. A member whose type is not among the alternatives fails to compile.
#define TOLV_F(R, m) FieldPtr<R>(&R::m)

// The id has to stay first: FirstRowOrdered sorts by columns[0], and InsertRow writes the new row
// id back through fields[0].
const TableMapping<Document>& Document::Mapping() {
  using R = Document;
  // Trailing strings go by position: DEFAULT literal, insert value, plain index, unique index. The
  // name on rel_path is in the last place, so it is unique, while the one on updated_at is plain.
  // The category is given twice because 'personal' with quotes is SQL text, while personal without
  // them is bound as a parameter when the field is empty.
  static const TableMapping<R> kMapping{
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
        {"updated_at", "datetime", kNone, "", "", "idx_documents_updated_at"}}},
      {TOLV_F(R, id), TOLV_F(R, title), TOLV_F(R, rel_path), TOLV_F(R, category),
       TOLV_F(R, file_size), TOLV_F(R, tags), TOLV_F(R, manual_tags), TOLV_F(R, summary),
       TOLV_F(R, content_hash), TOLV_F(R, meta_hash), TOLV_F(R, vec_hash), TOLV_F(R, created_at),
       TOLV_F(R, updated_at)}};
  return kMapping;
}

// Both index names are in the plain position, so many chunks may share a doc_id or a chunk_hash.
const TableMapping<DocChunk>& DocChunk::Mapping() {
  using R = DocChunk;
  static const TableMapping<R> kMapping{
      {"doc_chunks",
       {{"id", "integer", kPrimaryKey | kAutoIncrement},
        {"doc_id", "integer", kNotNull, "", "", "idx_doc_chunks_doc_id"},
        {"seq", "integer", kNone, "0"},
        {"chunk_hash", "text", kNone, "", "", "idx_doc_chunks_chunk_hash"},
        {"model", "text"},
        {"text", "text"},
        {"vector", "blob"},
        {"created_at", "datetime"}}},
      {TOLV_F(R, id), TOLV_F(R, doc_id), TOLV_F(R, seq), TOLV_F(R, chunk_hash), TOLV_F(R, model),
       TOLV_F(R, text), TOLV_F(R, vector), TOLV_F(R, created_at)}};
  return kMapping;
}

// A NULL deleted_at reads back as an absent optional, while a NULL topics_at reads as a zero Time,
// because the member types differ. The uuid index is unique, so two rows cannot hold the same
// non-null uuid.
const TableMapping<Conversation>& Conversation::Mapping() {
  using R = Conversation;
  static const TableMapping<R> kMapping{
      {"conversations",
       {{"id", "integer", kPrimaryKey | kAutoIncrement},
        {"title", "text", kNone, kEmpty},
        {"created_at", "datetime"},
        {"updated_at", "datetime", kNone, "", "", "idx_conversations_updated_at"},
        {"deleted_at", "datetime"},
        {"uuid", "text", kNone, "", "", "", "idx_conversations_uuid"},
        {"content_hash", "text", kNone, kEmpty},
        {"topics", "text", kNone, kEmpty},
        {"topic_tokens", "text", kNone, kEmpty},
        {"topics_at", "datetime"},
        {"history_summary", "text", kNone, kEmpty},
        {"summary_upto_msg_id", "integer", kNone, "0"}}},
      {TOLV_F(R, id), TOLV_F(R, title), TOLV_F(R, created_at), TOLV_F(R, updated_at),
       TOLV_F(R, deleted_at), TOLV_F(R, uuid), TOLV_F(R, content_hash), TOLV_F(R, topics),
       TOLV_F(R, topic_tokens), TOLV_F(R, topics_at), TOLV_F(R, history_summary),
       TOLV_F(R, summary_upto_msg_id)}};
  return kMapping;
}

// The images, tool_events and usage columns are bound to the members ending in _json, which hold
// raw text. The decoded members are not mapped, so a select leaves them empty and an insert
// ignores them; code that uses them must convert on both sides.
const TableMapping<Message>& Message::Mapping() {
  using R = Message;
  static const TableMapping<R> kMapping{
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
      {TOLV_F(R, id), TOLV_F(R, conversation_id), TOLV_F(R, role), TOLV_F(R, msg_uuid),
       TOLV_F(R, content), TOLV_F(R, images_json), TOLV_F(R, linked_doc),
       TOLV_F(R, tool_events_json), TOLV_F(R, model), TOLV_F(R, usage_json),
       TOLV_F(R, created_at)}};
  return kMapping;
}

// Insert rules fill only created_at and updated_at with the current time, so deleted_at has to be
// set before the row is inserted.
const TableMapping<TrashDoc>& TrashDoc::Mapping() {
  using R = TrashDoc;
  static const TableMapping<R> kMapping{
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
      {TOLV_F(R, id), TOLV_F(R, kind), TOLV_F(R, title), TOLV_F(R, rel_path), TOLV_F(R, trash_name),
       TOLV_F(R, file_size), TOLV_F(R, summary), TOLV_F(R, tags), TOLV_F(R, manual_tags),
       TOLV_F(R, deleted_at)}};
  return kMapping;
}

// The unique index on img_hash is what lets an upsert name that column as its conflict target. The
// pinned member is a bool, read back as true for a nonzero integer.
const TableMapping<ImageCaption>& ImageCaption::Mapping() {
  using R = ImageCaption;
  static const TableMapping<R> kMapping{
      {"image_captions",
       {{"id", "integer", kPrimaryKey | kAutoIncrement},
        {"img_hash", "text", kNotNull, "", "", "", "idx_image_captions_img_hash"},
        {"rel", "text", kNone, kEmpty},
        {"caption", "text"},
        {"model", "text", kNone, kEmpty},
        {"source", "text", kNone, "'auto'", "auto"},
        {"pinned", "numeric", kNone, "false"},
        {"created_at", "datetime"}}},
      {TOLV_F(R, id), TOLV_F(R, img_hash), TOLV_F(R, rel), TOLV_F(R, caption), TOLV_F(R, model),
       TOLV_F(R, source), TOLV_F(R, pinned), TOLV_F(R, created_at)}};
  return kMapping;
}

// The key is text and has no kAutoIncrement, so inserts and upserts write the term as given and
// InsertRow does not replace it afterwards. FirstRow sorts by term here.
const TableMapping<TopicVector>& TopicVector::Mapping() {
  using R = TopicVector;
  static const TableMapping<R> kMapping{
      {"topic_vectors",
       {{"term", "text", kPrimaryKey},
        {"vector", "blob"},
        {"model", "text", kNone, kEmpty},
        {"created_at", "datetime", kNone, "", "", "idx_topic_vectors_created_at"}}},
      {TOLV_F(R, term), TOLV_F(R, vector), TOLV_F(R, model), TOLV_F(R, created_at)}};
  return kMapping;
}

// The index on canonical_key is plain, since several terms may point to the same canonical key.
const TableMapping<SynonymMap>& SynonymMap::Mapping() {
  using R = SynonymMap;
  static const TableMapping<R> kMapping{
      {"synonym_map",
       {{"term_key", "text", kPrimaryKey},
        {"canonical_key", "text", kNone, kEmpty, "", "idx_synonym_map_canonical_key"},
        {"aspect_of", "text", kNone, kEmpty},
        {"model", "text", kNone, kEmpty},
        {"created_at", "datetime", kNone, "", "", "idx_synonym_map_created_at"}}},
      {TOLV_F(R, term_key), TOLV_F(R, canonical_key), TOLV_F(R, aspect_of), TOLV_F(R, model),
       TOLV_F(R, created_at)}};
  return kMapping;
}

// The target is an optional integer: an absent one and a target id of 0 remain different values
// when read back.
const TableMapping<DocLink>& DocLink::Mapping() {
  using R = DocLink;
  static const TableMapping<R> kMapping{
      {"doc_links",
       {{"id", "integer", kPrimaryKey | kAutoIncrement},
        {"src_doc_id", "integer", kNotNull, "", "", "idx_doc_links_src_doc_id"},
        {"target_doc_id", "integer", kNone, "", "", "idx_doc_links_target_doc_id"},
        {"target_raw", "text"},
        {"created_at", "datetime"}}},
      {TOLV_F(R, id), TOLV_F(R, src_doc_id), TOLV_F(R, target_doc_id), TOLV_F(R, target_raw),
       TOLV_F(R, created_at)}};
  return kMapping;
}

// This integer key lacks kAutoIncrement, so the caller supplies doc_id, and even 0 is inserted as
// given instead of being skipped. As the primary key it allows one mark per document.
const TableMapping<DocLinkMark>& DocLinkMark::Mapping() {
  using R = DocLinkMark;
  static const TableMapping<R> kMapping{
      {"doc_link_marks", {{"doc_id", "integer", kPrimaryKey}, {"mark", "text", kNotNull}}},
      {TOLV_F(R, doc_id), TOLV_F(R, mark)}};
  return kMapping;
}

// The unique index on month keeps one report per month and can serve as an upsert's conflict
// target.
const TableMapping<MonthlyReport>& MonthlyReport::Mapping() {
  using R = MonthlyReport;
  static const TableMapping<R> kMapping{
      {"monthly_reports",
       {{"id", "integer", kPrimaryKey | kAutoIncrement},
        {"month", "text", kNone, "", "", "", "idx_monthly_reports_month"},
        {"payload", "text"},
        {"created_at", "datetime"},
        {"updated_at", "datetime"}}},
      {TOLV_F(R, id), TOLV_F(R, month), TOLV_F(R, payload), TOLV_F(R, created_at),
       TOLV_F(R, updated_at)}};
  return kMapping;
}

#undef TOLV_F

// A table added to the code is not reached through this list until its Mapping() is entered here.
const std::vector<const TableDef*>& AllTables() {
  // The pointers lead into the function-local statics, so they stay usable for the program's
  // normal run. Building the list also builds all the mappings.
  static const std::vector<const TableDef*> kAll{
      &Document::Mapping().def,    &DocChunk::Mapping().def,     &Conversation::Mapping().def,
      &Message::Mapping().def,     &TrashDoc::Mapping().def,     &ImageCaption::Mapping().def,
      &TopicVector::Mapping().def, &SynonymMap::Mapping().def,   &DocLink::Mapping().def,
      &DocLinkMark::Mapping().def, &MonthlyReport::Mapping().def};
  return kAll;
}

int64_t Total(const std::optional<TokenUsage>& u) { return u ? u->prompt + u->completion : 0; }
void Add(std::optional<TokenUsage>& u, const std::optional<TokenUsage>& other) {
  // An absent u stays absent even when other has counts. With both present, 10 and 5 plus 3 and 2
  // gives 13 and 7.
  if (u && other) {
    u->prompt += other->prompt;
    u->completion += other->completion;
  }
}
bool IsZero(const std::optional<TokenUsage>& u) {
  return !u || (u->prompt == 0 && u->completion == 0);
}

// Lets the other overloads put a Time straight into an object. A zero Time also goes through the
// formatter; it is not turned into null here.
void to_json(base::Json& j, const Time& t) { j = t.Rfc3339(); }

void to_json(base::Json& j, const Document& d) {
  // The meta_hash and vec_hash members stay out of the JSON.
  j = base::Json{{"id", d.id},
                 {"title", d.title},
                 {"rel_path", d.rel_path},
                 {"category", d.category},
                 {"file_size", d.file_size},
                 {"tags", d.tags},
                 {"manual_tags", d.manual_tags},
                 {"summary", d.summary},
                 {"content_hash", d.content_hash},
                 {"created_at", d.created_at},
                 {"updated_at", d.updated_at}};
}

void to_json(base::Json& j, const DocChunk& c) {
  // The vector bytes are left out; the chunk's text and model are sent.
  j = base::Json{{"id", c.id},
                 {"doc_id", c.doc_id},
                 {"seq", c.seq},
                 {"chunk_hash", c.chunk_hash},
                 {"model", c.model},
                 {"text", c.text},
                 {"created_at", c.created_at}};
}

void to_json(base::Json& j, const Conversation& c) {
  // Only these four members are sent; the uuid, hashes, topics and history summary stay behind.
  j = base::Json{
      {"id", c.id}, {"title", c.title}, {"created_at", c.created_at}, {"updated_at", c.updated_at}};
}

void to_json(base::Json& j, const TokenUsage& u) {
  j = base::Json{{"prompt", u.prompt}, {"completion", u.completion}};
}
void from_json(const base::Json& j, TokenUsage& u) {
  // A missing key counts as 0, so an object holding only a prompt of 12 gives 12 and 0.
  u.prompt = j.value("prompt", int64_t{0});
  u.completion = j.value("completion", int64_t{0});
}

void to_json(base::Json& j, const ToolEvent& e) {
  j = base::Json{{"kind", e.kind}, {"path", e.path}};
  // The optional parts are written only when filled. from_json gives the same empty values for
  // missing keys, so an event survives the round trip except for its transient member, which
  // neither side touches.
  if (!e.hits.empty()) j["hits"] = e.hits;
  if (!e.mermaid.empty()) j["mermaid"] = e.mermaid;
  if (!e.content.empty()) j["content"] = e.content;
}
void from_json(const base::Json& j, ToolEvent& e) {
  e.kind = j.value("kind", std::string());
  e.path = j.value("path", std::string());
  e.hits = j.value("hits", std::vector<std::string>{});
  e.mermaid = j.value("mermaid", std::string());
  e.content = j.value("content", std::string());
}

void to_json(base::Json& j, const Message& m) {
  // Neither msg_uuid nor the raw JSON texts are sent. The lists below come from the decoded
  // members, so those must be filled before this runs.
  j = base::Json{{"id", m.id},
                 {"conversation_id", m.conversation_id},
                 {"role", m.role},
                 {"content", m.content}};
  if (!m.linked_doc.empty()) j["linked_doc"] = m.linked_doc;
  if (!m.model.empty()) j["model"] = m.model;
  j["created_at"] = m.created_at;
  // Unlike linked_doc and model, both lists are written even when empty, so a reader can count on
  // the keys.
  j["images"] = m.images;
  j["tool_events"] = m.tool_events;
  // Presence decides, not the counts: a usage of 0 and 0 is still sent, and an absent one leaves
  // no key.
  if (m.usage) j["usage"] = *m.usage;
}

void to_json(base::Json& j, const TrashDoc& t) {
  // The trash_name, summary and both tag members are left out.
  j = base::Json{{"id", t.id},
                 {"kind", t.kind},
                 {"title", t.title},
                 {"rel_path", t.rel_path},
                 {"file_size", t.file_size},
                 {"deleted_at", t.deleted_at}};
}

void to_json(base::Json& j, const ImageCaption& c) {
  j = base::Json{{"id", c.id},           {"img_hash", c.img_hash},    {"rel", c.rel},
                 {"caption", c.caption}, {"model", c.model},          {"source", c.source},
                 {"pinned", c.pinned},   {"created_at", c.created_at}};
}

void to_json(base::Json& j, const TopicVector& v) {
  // The vector itself is not sent.
  j = base::Json{{"term", v.term}, {"model", v.model}, {"created_at", v.created_at}};
}

void to_json(base::Json& j, const SynonymMap& s) {
  // The keys differ from the column names here: term_key goes out as term and canonical_key as
  // canonical.
  j = base::Json{{"term", s.term_key},
                 {"canonical", s.canonical_key},
                 {"aspect_of", s.aspect_of},
                 {"model", s.model},
                 {"created_at", s.created_at}};
}

void to_json(base::Json& j, const DocLink& l) {
  j = base::Json{{"id", l.id}, {"src_doc_id", l.src_doc_id}};
  // Both branches are wrapped in Json because the conditional needs one common type. The key is
  // present either way, with null for a link that has no target id.
  j["target_doc_id"] = l.target_doc_id ? base::Json(*l.target_doc_id) : base::Json(nullptr);
  j["target_raw"] = l.target_raw;
  j["created_at"] = l.created_at;
}

void to_json(base::Json& j, const MonthlyReport& r) {
  // The payload is left out, so this form describes a report without its content.
  j = base::Json{
      {"id", r.id}, {"month", r.month}, {"created_at", r.created_at}, {"updated_at", r.updated_at}};
}

}  // namespace tolv::models
