/*
 * Adds an FTS5 tokenizer that splits text into Han runs and the rest, sending the former to the
 * segmenter and the latter to the connection's own unicode61. RegisterSegmentedTokenizer looks up
 * unicode61 and stores it in a Base, which each Instance made by Create points to. Tokenize then
 * walks the text once and passes on each slice as it ends, so tokens come out in text order with
 * offsets into the whole text.
 */
#include "segment/fts_tokenizer.h"

#include <unicode/utf8.h>

#include <memory>
#include <string>
#include <vector>

#include "segment/keyword_seg.h"

namespace tolv::segment {

namespace {

// Takes in ideographs only: U+7BA1 (管) counts, while the full stop U+3002 and kana go to
// unicode61.
bool IsHan(UChar32 c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x323AF);
}

// The connection's unicode61 tokenizer, which the characters outside Han runs go to.
struct Base {
  fts5_tokenizer methods;
  void* user = nullptr;
};

// One table's tokenizer: a unicode61 instance made with the table's arguments.
struct Instance {
  const Base* base;
  Fts5Tokenizer* inner = nullptr;
};

using TokenFn = int (*)(void*, int, const char*, int, int, int);

// Hands unicode61's tokens of a slice on with offsets into the whole text, and remembers a
// stop asked by the caller (unicode61 turns SQLITE_DONE into SQLITE_OK).
struct Shifted {
  void* ctx;
  TokenFn token;
  int shift;
  int rc = SQLITE_OK;
};

int ShiftToken(void* p, int flags, const char* token, int n, int start, int end) {
  auto* s = static_cast<Shifted*>(p);
  // For a slice that starts at byte 7, a token at 2 to 5 is reported as 9 to 12. The result is
  // kept because unicode61 may hide it.
  s->rc = s->token(s->ctx, flags, token, n, start + s->shift, end + s->shift);
  return s->rc;
}

int Create(void* user, const char** args, int n_args, Fts5Tokenizer** out) {
  const auto* base = static_cast<const Base*>(user);
  auto inst = std::make_unique<Instance>();
  inst->base = base;
  int rc = base->methods.xCreate(base->user, args, n_args, &inst->inner);
  if (rc != SQLITE_OK) return rc;
  *out = reinterpret_cast<Fts5Tokenizer*>(inst.release());
  return SQLITE_OK;
}

void Delete(Fts5Tokenizer* tok) {
  auto* inst = reinterpret_cast<Instance*>(tok);
  if (inst->inner) inst->base->methods.xDelete(inst->inner);
  delete inst;
}

int Tokenize(Fts5Tokenizer* tok, void* ctx, int flags, const char* text, int n, TokenFn token) {
  auto* inst = reinterpret_cast<Instance*>(tok);
  const bool query = (flags & FTS5_TOKENIZE_QUERY) != 0;
  std::shared_ptr<const Segmenter> seg;
  std::vector<Piece> pieces;
  std::string run;

  auto other = [&](int from, int to) -> int {
    if (from >= to) return SQLITE_OK;
    Shifted s{ctx, token, from};
    int rc =
        inst->base->methods.xTokenize(inst->inner, &s, flags, text + from, to - from, ShiftToken);
    return rc != SQLITE_OK ? rc : s.rc;
  };
  auto han = [&](int from, int to) -> int {
    // Fetched at the first Han run and kept for the rest of the call, so text without Han never
    // loads it.
    if (!seg) seg = KeywordSeg();
    pieces.clear();
    run.assign(text + from, static_cast<size_t>(to - from));
    seg->CutPieces(run, !query, pieces);
    for (const Piece& p : pieces) {
      // A colocated token shares the position of the one before it, so inner words do not disturb
      // phrase matching. Piece offsets count from the start of the run, hence the added `from`.
      int rc = token(ctx, p.inner ? FTS5_TOKEN_COLOCATED : 0, text + from + p.begin,
                     static_cast<int>(p.end - p.begin), from + static_cast<int>(p.begin),
                     from + static_cast<int>(p.end));
      if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
  };

  // Splits the text into Han runs and the rest, handing each slice on as it ends.
  int rc = SQLITE_OK;
  int slice = 0;
  bool in_han = false;
  int i = 0;
  while (i < n && rc == SQLITE_OK) {
    int at = i;
    UChar32 c;
    // Moves `i` past the character, which is why `at` was saved first. Invalid bytes give a
    // negative `c` and stay with the unicode61 slices.
    U8_NEXT(text, i, n, c);
    bool h = c >= 0 && IsHan(c);
    if (h == in_han) continue;
    // In "abc中文" the switch at byte 3 sends 0 to 3 to other(), and the final call after the loop
    // sends 3 to 9 to han(). Text that starts with Han first gives other(0, 0), which does
    // nothing.
    rc = in_han ? han(slice, at) : other(slice, at);
    slice = at;
    in_han = h;
  }
  if (rc == SQLITE_OK) rc = in_han ? han(slice, n) : other(slice, n);
  // SQLITE_DONE is the caller's request to stop early, not an error.
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

bool HasHan(std::string_view text) {
  const int n = static_cast<int>(text.size());
  int i = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    if (c >= 0 && IsHan(c)) return true;
  }
  return false;
}

void DestroyBase(void* p) { delete static_cast<Base*>(p); }

}  // namespace

void WarmFor(std::initializer_list<std::string_view> texts) {
  if (SegmenterLoaded()) return;
  for (std::string_view t : texts) {
    if (HasHan(t)) {
      (void)KeywordSeg();
      return;
    }
  }
}

Status RegisterSegmentedTokenizer(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    rc = sqlite3_step(st);
  }
  sqlite3_finalize(st);
  // The step's own result code is not consulted: `api` is filled in only when fts5() accepted the
  // pointer, so null covers every failure above.
  if (api == nullptr) return Fail(Error("full-text search is not available in this SQLite"));

  auto base = std::make_unique<Base>();
  rc = api->xFindTokenizer(api, "unicode61", &base->user, &base->methods);
  if (rc != SQLITE_OK) return Fail(Error("the unicode61 tokenizer is not available"));
  static fts5_tokenizer methods{Create, Delete, Tokenize};
  Base* raw = base.release();
  rc = api->xCreateTokenizer(api, kSegmentedTokenizer, raw, &methods, DestroyBase);
  if (rc != SQLITE_OK) {
    // Only a successful registration hands `raw` over to be freed by DestroyBase, so it is freed
    // here on failure.
    delete raw;
    return Fail(Error(std::string("register tokenizer: ") + sqlite3_errstr(rc)));
  }
  return Ok();
}

}  // namespace tolv::segment
