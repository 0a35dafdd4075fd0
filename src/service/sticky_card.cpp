/*
 * Converts a sticky card from its JSON record to the text of its file. StickySyncCheckpoint runs
 * the whole path: it parses the JSON, lets StickyFromJson fill a Sticky, checks the id, and hands
 * the card to SerializeSticky. Free strings reach the front matter through Scalar, which quotes a
 * value that YAML might read as another type. The functions share no state, so the result depends
 * on the arguments alone.
 */
#include "service/sticky_card.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <cctype>
#include <charconv>

#include "base/json_util.h"
#include "coordination/editor_errors.h"

namespace tolv::service {
namespace {

bool GetInt(const base::Json& v, int64_t& out) { return base::JsonInt64(v, out); }

// Clearing `out` first makes a later list replace an earlier one. An element that is not an
// integer fails with `out` half filled, which does no harm in StickyFromJson because it then drops
// the whole card.
bool GetInts(const base::Json& v, std::vector<int64_t>& out) {
  if (!v.is_array()) return false;
  out.clear();
  for (const auto& e : v) {
    int64_t n = 0;
    if (!GetInt(e, n)) return false;
    out.push_back(n);
  }
  return true;
}

// A plain YAML scalar is used only where no reader could take it for another type.
bool PlainScalarOk(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == ':' || c >= 0x80))
      return false;
  // A trailing colon would turn the value into a mapping key.
  if (s.find(": ") != std::string_view::npos || s.back() == ':') return false;
  unsigned char first = static_cast<unsigned char>(s.front());
  // A leading dash can start a list item, and a leading dot can start a YAML float such as .inf.
  if (first == '-' || first == '.' || first == ':') return false;
  std::string lower;
  for (unsigned char c : s) lower += static_cast<char>(std::tolower(c));
  for (const char* word : {"null", "true", "false", "yes", "no", "on", "off", "y", "n"})
    if (lower == word) return false;
  // Anything that reads as a number (decimal, float, hex, octal) goes in quotes.
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  // Only a match over the full length counts as a number: "2024" is quoted, while
  // "2026-09-05T10:30" stops parsing after 2026 and stays plain.
  if (ec == std::errc() && end == s.data() + s.size()) return false;
  // Needs its own test, because from_chars reads only the 0 of "0x1F" and stops at the x.
  if (lower.starts_with("0x") || lower.starts_with("0o")) return false;
  return true;
}

// A JSON string literal is also a valid YAML double-quoted scalar, so the JSON dump supplies both
// quotes and escapes.
std::string Scalar(const std::string& s) {
  return PlainScalarOk(s) ? s : base::DumpJsonCompact(base::Json(s));
}

std::string IntList(const std::vector<int64_t>& v) {
  return fmt::format("[{}]", fmt::join(v, ", "));
}

}  // namespace

bool ValidStickyId(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  std::string lower;
  for (unsigned char c : id) {
    // isalnum depends on the C locale, so the high-byte test keeps ids to ASCII.
    if (!(std::isalnum(c) || c == '_' || c == '-') || c >= 0x80) return false;
    lower += static_cast<char>(std::tolower(c));
  }
  static constexpr std::array<std::string_view, 4> kNames = {"con", "prn", "aux", "nul"};
  for (auto n : kNames)
    if (lower == n) return false;
  // The length test comes first and keeps lower[3] in range. "lpt9" is refused, while "con1" and
  // "com0" pass.
  if (lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) &&
      lower[3] >= '1' && lower[3] <= '9')
    return false;
  return true;
}

Result<Sticky> StickyFromJson(const base::Json& j) {
  if (!j.is_object()) return Failf("sticky card: expected an object");
  Sticky s;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& k = it.key();
    const base::Json& v = it.value();
    // A null counts as an absent key and leaves the zero default, so a record without col and row
    // is written as placed at 0, 0.
    if (v.is_null()) continue;
    bool ok = true;
    // The helpers report through `ok`, which the check after the chain turns into an error naming
    // the key.
    auto text = [&](std::string& out) {
      ok = v.is_string();
      if (ok) out = v.get<std::string>();
    };
    auto flag = [&](bool& out) {
      ok = v.is_boolean();
      if (ok) out = v.get<bool>();
    };
    if (k == "id")
      text(s.id);
    else if (k == "list")
      text(s.list);
    else if (k == "text")
      text(s.text);
    else if (k == "color")
      text(s.color);
    else if (k == "look")
      text(s.look);
    else if (k == "created")
      text(s.created);
    else if (k == "updated")
      text(s.updated);
    else if (k == "pinned")
      flag(s.pinned);
    else if (k == "collapsed")
      flag(s.collapsed);
    else if (k == "archived")
      flag(s.archived);
    else if (k == "x") {
      ok = v.is_number();
      if (ok) s.x = v.get<double>();
    } else if (k == "y")
      ok = GetInt(v, s.y);
    else if (k == "w")
      ok = GetInt(v, s.w);
    else if (k == "h")
      ok = GetInt(v, s.h);
    else if (k == "col")
      ok = GetInt(v, s.col);
    else if (k == "row")
      ok = GetInt(v, s.row);
    else if (k == "ai_rev")
      ok = GetInt(v, s.ai_rev);
    else if (k == "folded")
      ok = GetInts(v, s.folded);
    else if (k == "colw") {
      ok = v.is_object();
      for (auto c = ok ? v.begin() : v.end(); ok && c != v.end(); ++c) {
        int64_t key = 0;
        auto [end, ec] = std::from_chars(c.key().data(), c.key().data() + c.key().size(), key);
        // The whole key must be a decimal integer. The && keeps a bad key from creating an entry
        // in the map, and "1" and "01" share one entry, where the later list wins.
        ok = ec == std::errc() && end == c.key().data() + c.key().size() &&
             GetInts(c.value(), s.colw[key]);
      }
    }
    if (!ok) return Failf("sticky card: field {} has the wrong type", k);
  }
  return s;
}

std::string SerializeSticky(const Sticky& c) {
  std::string fm;
  auto line = [&fm](std::string_view key, const std::string& value) {
    fm += fmt::format("{}: {}\n", key, value);
  };
  if (!c.list.empty()) line("list", Scalar(c.list));
  // Written even when empty, as a quoted empty string, unlike the optional strings around it.
  line("color", Scalar(c.color));
  if (!c.look.empty()) line("look", Scalar(c.look));
  // The coordinates are written as a pair or not at all: x 12.5 with y -1 leaves both lines out.
  if (c.x >= 0 && c.y >= 0) {
    line("x", fmt::format("{}", c.x));
    // The key is quoted because YAML 1.1 readers take a bare y for a boolean.
    line("\"y\"", std::to_string(c.y));
  }
  if (c.w != 0) line("w", std::to_string(c.w));
  if (c.h != 0) line("h", std::to_string(c.h));
  if (c.col >= 0 && c.row >= 0) {
    line("col", std::to_string(c.col));
    line("row", std::to_string(c.row));
  }
  if (c.pinned) line("pinned", "true");
  if (c.collapsed) line("collapsed", "true");
  if (!c.folded.empty()) line("folded", IntList(c.folded));
  if (!c.colw.empty()) {
    std::vector<std::string> parts;
    // The map iterates in key order, so equal cards give equal bytes however their entries were
    // inserted.
    for (const auto& [k, widths] : c.colw)
      parts.push_back(fmt::format("{}: {}", k, IntList(widths)));
    line("colw", fmt::format("{{{}}}", fmt::join(parts, ", ")));
  }
  if (c.archived) line("archived", "true");
  if (!c.created.empty()) line("created", Scalar(c.created));
  if (!c.updated.empty()) line("updated", Scalar(c.updated));
  line("seq", std::to_string(c.seq));
  if (c.ai_rev > 0) line("ai_rev", std::to_string(c.ai_rev));
  std::string out = "---\n" + fm + "---\n";
  if (!c.text.empty()) out += "\n" + c.text + "\n";
  return out;
}

Result<std::string> StickySyncCheckpoint(std::string_view id, std::string_view json) {
  auto parsed = base::ParseJson(json);
  if (!parsed) return Fail(coordination::kErrSyncEditorCheckpointRequired);
  auto card = StickyFromJson(*parsed);
  // The card is tested first because the last operand dereferences it. The ids are compared byte
  // for byte, so "ABC" does not match "abc".
  if (!card || !ValidStickyId(id) || card->id != id)
    return Fail(coordination::kErrSyncEditorCheckpointRequired);
  // The JSON form has no wall position: the checkpoint text carries seq 0.
  card->seq = 0;
  return SerializeSticky(*card);
}

}  // namespace tolv::service
