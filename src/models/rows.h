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
  int64_t ID = 0;
  std::string Title{};
  std::string RelPath{};
  std::string Category{};
  int64_t FileSize = 0;
  std::string Tags{};
  std::string ManualTags{};
  std::string Summary{};
  std::string ContentHash{};
  std::string MetaHash{};
  std::string VecHash{};
  Time CreatedAt{};
  Time UpdatedAt{};
  static const char* TableName() { return "documents"; }
  static const TableMapping<Document>& Mapping();
};

struct DocChunk {
  int64_t ID = 0;
  int64_t DocID = 0;
  int64_t Seq = 0;
  std::string ChunkHash{};
  std::string Model{};
  std::string Text{};
  Bytes Vector{};
  Time CreatedAt{};
  static const char* TableName() { return "doc_chunks"; }
  static const TableMapping<DocChunk>& Mapping();
};

struct Conversation {
  int64_t ID = 0;
  std::string Title{};
  Time CreatedAt{};
  Time UpdatedAt{};
  std::optional<Time> DeletedAt{};
  std::string UUID{};
  std::string ContentHash{};
  std::string Topics{};
  std::string TopicTokens{};
  Time TopicsAt{};
  std::string HistorySummary{};
  int64_t SummaryUptoMsgID = 0;
  static const char* TableName() { return "conversations"; }
  static const TableMapping<Conversation>& Mapping();
};

// Prompt and completion token counts of one reply.
struct TokenUsage {
  int64_t Prompt = 0;
  int64_t Completion = 0;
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
  std::string Kind{};
  std::string Path{};
  std::vector<std::string> Hits{};
  std::string Mermaid{};
  std::string Content{};
  std::any Transient{};
};

struct Message {
  int64_t ID = 0;
  int64_t ConversationID = 0;
  std::string Role{};
  std::string MsgUUID{};
  std::string Content{};
  std::string ImagesJSON{};
  std::string LinkedDoc{};
  std::string ToolEventsJSON{};
  std::string Model{};
  std::string UsageJSON{};
  Time CreatedAt{};
  // Not stored; converted to and from the JSON columns.
  std::vector<std::string> Images{};
  std::vector<ToolEvent> ToolEvents{};
  std::optional<TokenUsage> Usage{};
  static const char* TableName() { return "messages"; }
  static const TableMapping<Message>& Mapping();
};

struct TrashDoc {
  int64_t ID = 0;
  std::string Kind{};
  std::string Title{};
  std::string RelPath{};
  std::string TrashName{};
  int64_t FileSize = 0;
  std::string Summary{};
  std::string Tags{};
  std::string ManualTags{};
  Time DeletedAt{};
  static const char* TableName() { return "trash_docs"; }
  static const TableMapping<TrashDoc>& Mapping();
};

struct ImageCaption {
  int64_t ID = 0;
  std::string ImgHash{};
  std::string Rel{};
  std::string Caption{};
  std::string Model{};
  std::string Source{};
  bool Pinned = false;
  Time CreatedAt{};
  static const char* TableName() { return "image_captions"; }
  static const TableMapping<ImageCaption>& Mapping();
};

struct TopicVector {
  std::string Term{};
  Bytes Vector{};
  std::string Model{};
  Time CreatedAt{};
  static const char* TableName() { return "topic_vectors"; }
  static const TableMapping<TopicVector>& Mapping();
};

struct SynonymMap {
  std::string TermKey{};
  std::string CanonicalKey{};
  std::string AspectOf{};
  std::string Model{};
  Time CreatedAt{};
  static const char* TableName() { return "synonym_map"; }
  static const TableMapping<SynonymMap>& Mapping();
};

struct DocLink {
  int64_t ID = 0;
  int64_t SrcDocID = 0;
  std::optional<int64_t> TargetDocID{};
  std::string TargetRaw{};
  Time CreatedAt{};
  static const char* TableName() { return "doc_links"; }
  static const TableMapping<DocLink>& Mapping();
};

struct MonthlyReport {
  int64_t ID = 0;
  std::string Month{};
  std::string Payload{};
  Time CreatedAt{};
  Time UpdatedAt{};
  static const char* TableName() { return "monthly_reports"; }
  static const TableMapping<MonthlyReport>& Mapping();
};

// The ten tables in migration order.
const std::vector<const TableDef*>& AllTables();

// JSON forms (keys as sent to the front end; fields marked as never sent are left out).
void to_json(Json& j, const Time& t);
void to_json(Json& j, const Document& d);
void to_json(Json& j, const DocChunk& c);
void to_json(Json& j, const Conversation& c);
void to_json(Json& j, const TokenUsage& u);
void from_json(const Json& j, TokenUsage& u);
void to_json(Json& j, const ToolEvent& e);
void from_json(const Json& j, ToolEvent& e);
void to_json(Json& j, const Message& m);
void to_json(Json& j, const TrashDoc& t);
void to_json(Json& j, const ImageCaption& c);
void to_json(Json& j, const TopicVector& v);
void to_json(Json& j, const SynonymMap& s);
void to_json(Json& j, const DocLink& l);
void to_json(Json& j, const MonthlyReport& r);

}  // namespace tolv::models
