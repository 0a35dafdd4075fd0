// One sticky-note card: its record as the front end sends it, its id rule and the text of its
// file under personal/sticky/ (YAML front matter, then the card's Markdown).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_fwd.h"

namespace tolv::service {

// A card. Positions are -1 when the card is not placed; a card decoded from JSON starts from
// zero values.
struct Sticky {
  std::string id, list, text, color, look;
  double x = 0;
  int64_t y = 0, w = 0, h = 0, col = 0, row = 0;
  bool pinned = false, collapsed = false;
  std::vector<int64_t> folded;
  std::map<int64_t, std::vector<int64_t>> colw;  // table position -> column widths
  bool archived = false;
  std::string created, updated;
  int64_t seq = 0;  // wall position; never in JSON
  int64_t ai_rev = 0;
};

// 1 to 64 bytes of [A-Za-z0-9_-] whose lower-case form is not a reserved device name.
bool ValidStickyId(std::string_view id);
// The card from its JSON record: unknown keys are ignored, a value of the wrong type fails.
Result<Sticky> StickyFromJson(const base::Json& j);
// The bytes of the card's file (never fails; a front matter that cannot be written becomes the
// single line "color: yellow").
std::string SerializeSticky(const Sticky& card);
// The file text of an editor's checkpoint of card `id` whose buffer is the JSON record `json`.
// Fails with kErrSyncEditorCheckpointRequired when the record does not decode, `id` is not a
// valid id or the record's id differs from it (case included).
Result<std::string> StickySyncCheckpoint(std::string_view id, std::string_view json);

}  // namespace tolv::service
