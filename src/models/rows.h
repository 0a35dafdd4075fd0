// Row types of the vault database tables, with their table declarations and JSON forms.
#pragma once

#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_fwd.h"
#include "models/db_time.h"
#include "models/mapper.h"

namespace tolv::models {

struct Document {
  int64_t id = 0;
  std::string title{};
  std::string rel_path{};
  std::string category{};
  int64_t file_size = 0;
  std::string tags{};
  std::string manual_tags{};
  std::string summary{};
  std::string content_hash{};
  std::string meta_hash{};
  std::string vec_hash{};
  Time created_at{};
  Time updated_at{};
  static const char* TableName() { return "documents"; }
  static const TableMapping<Document>& Mapping();
};

struct DocChunk {
  int64_t id = 0;
  int64_t doc_id = 0;
  int64_t seq = 0;
  std::string chunk_hash{};
  std::string model{};
  std::string text{};
  Bytes vector{};
  Time created_at{};
  static const char* TableName() { return "doc_chunks"; }
  static const TableMapping<DocChunk>& Mapping();
};

struct Conversation {
  int64_t id = 0;
  std::string title{};
  Time created_at{};
  Time updated_at{};
  std::optional<Time> deleted_at{};
  std::string uuid{};
  std::string content_hash{};
  std::string topics{};
  std::string topic_tokens{};
  Time topics_at{};
  std::string history_summary{};
  int64_t summary_upto_msg_id = 0;
  static const char* TableName() { return "conversations"; }
  static const TableMapping<Conversation>& Mapping();
};

// Prompt and completion token counts of one reply.
struct TokenUsage {
  int64_t prompt = 0;
  int64_t completion = 0;
};
// 0 when absent, else the sum of both counts.
int64_t Total(const std::optional<TokenUsage>& u);
// Adds `other` into `u` when both are present.
void Add(std::optional<TokenUsage>& u, const std::optional<TokenUsage>& other);
// True when absent or both counts are 0.
bool IsZero(const std::optional<TokenUsage>& u);

// An event of a tool the assistant called, kept with the message. `Transient` is never
// stored or sent.
struct ToolEvent {
  std::string kind{};
  std::string path{};
  std::vector<std::string> hits{};
  std::string mermaid{};
  std::string content{};
  std::any transient{};
};

struct Message {
  int64_t id = 0;
  int64_t conversation_id = 0;
  std::string role{};
  std::string msg_uuid{};
  std::string content{};
  std::string images_json{};
  std::string linked_doc{};
  std::string tool_events_json{};
  std::string model{};
  std::string usage_json{};
  Time created_at{};
  // Not stored; converted to and from the JSON columns.
  std::vector<std::string> images{};
  std::vector<ToolEvent> tool_events{};
  std::optional<TokenUsage> usage{};
  static const char* TableName() { return "messages"; }
  static const TableMapping<Message>& Mapping();
};

struct TrashDoc {
  int64_t id = 0;
  std::string kind{};
  std::string title{};
  std::string rel_path{};
  std::string trash_name{};
  int64_t file_size = 0;
  std::string summary{};
  std::string tags{};
  std::string manual_tags{};
  Time deleted_at{};
  static const char* TableName() { return "trash_docs"; }
  static const TableMapping<TrashDoc>& Mapping();
};

struct ImageCaption {
  int64_t id = 0;
  std::string img_hash{};
  std::string rel{};
  std::string caption{};
  std::string model{};
  std::string source{};
  bool pinned = false;
  Time created_at{};
  static const char* TableName() { return "image_captions"; }
  static const TableMapping<ImageCaption>& Mapping();
};

struct TopicVector {
  std::string term{};
  Bytes vector{};
  std::string model{};
  Time created_at{};
  static const char* TableName() { return "topic_vectors"; }
  static const TableMapping<TopicVector>& Mapping();
};

struct SynonymMap {
  std::string term_key{};
  std::string canonical_key{};
  std::string aspect_of{};
  std::string model{};
  Time created_at{};
  static const char* TableName() { return "synonym_map"; }
  static const TableMapping<SynonymMap>& Mapping();
};

struct DocLink {
  int64_t id = 0;
  int64_t src_doc_id = 0;
  std::optional<int64_t> target_doc_id{};
  std::string target_raw{};
  Time created_at{};
  static const char* TableName() { return "doc_links"; }
  static const TableMapping<DocLink>& Mapping();
};

// That the stored links of a document were worked out from the file and the document set
// that `mark` names; the link writers drop it whenever they change the document's links.
struct DocLinkMark {
  int64_t doc_id = 0;
  std::string mark{};
  static const char* TableName() { return "doc_link_marks"; }
  static const TableMapping<DocLinkMark>& Mapping();
};

struct MonthlyReport {
  int64_t id = 0;
  std::string month{};
  std::string payload{};
  Time created_at{};
  Time updated_at{};
  static const char* TableName() { return "monthly_reports"; }
  static const TableMapping<MonthlyReport>& Mapping();
};

// The eleven tables in migration order.
const std::vector<const TableDef*>& AllTables();

// JSON forms (keys as sent to the front end; fields marked as never sent are left out).
void to_json(base::Json& j, const Time& t);
void to_json(base::Json& j, const Document& d);
void to_json(base::Json& j, const DocChunk& c);
void to_json(base::Json& j, const Conversation& c);
void to_json(base::Json& j, const TokenUsage& u);
void from_json(const base::Json& j, TokenUsage& u);
void to_json(base::Json& j, const ToolEvent& e);
void from_json(const base::Json& j, ToolEvent& e);
void to_json(base::Json& j, const Message& m);
void to_json(base::Json& j, const TrashDoc& t);
void to_json(base::Json& j, const ImageCaption& c);
void to_json(base::Json& j, const TopicVector& v);
void to_json(base::Json& j, const SynonymMap& s);
void to_json(base::Json& j, const DocLink& l);
void to_json(base::Json& j, const MonthlyReport& r);

}  // namespace tolv::models
