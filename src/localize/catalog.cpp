/*
 * Looks up user-facing texts by key in a table built from embedded JSON files, and formats them
 * with printf-like verbs. The table is built on first use and then only read, so a malformed or
 * repeated entry shows up as an exception from whichever call comes first. Plain lookups choose
 * between two locales, while the error builders use the Chinese text.
 */
#include "localize/catalog.h"

#include <map>
#include <stdexcept>

#include "base/embedded_fs.h"
#include "base/json_util.h"
#include "base/text_format.h"

namespace tolv::base {
const EmbeddedTree& EmbeddedTreeCatalog();
}  // namespace tolv::base

namespace tolv::localize::catalog {
namespace {

struct Entry {
  std::string zh, en;
};

// Every messages/*.json file is one JSON object of key -> {"zh-CN", "en-US"}; the files are
// split by area only so that they stay easy to edit. A duplicate key is a build mistake.
const std::map<std::string, Entry, std::less<>>& Table() {
  // Initialising a static is thread-safe, and the map is never freed, so references into it stay
  // valid until the process ends. If the build throws, the next call tries again.
  static const auto* table = [] {
    auto* t = new std::map<std::string, Entry, std::less<>>();
    const auto& tree = base::EmbeddedTreeCatalog();
    for (auto path : tree.FilesUnder("messages")) {
      auto parsed = base::ParseJson(*tree.Read(path));
      if (!parsed || !parsed->is_object())
        throw std::runtime_error("message catalog " + std::string(path) + " cannot be decoded");
      for (auto& [key, v] : parsed->items()) {
        // Both languages are required here, so later lookups need not handle a missing
        // translation.
        if (!v.is_object() || !v.contains("zh-CN") || !v.contains("en-US"))
          throw std::runtime_error("message catalog entry malformed: " + key);
        // emplace leaves an existing entry alone and reports false, which is how a key repeated
        // across files is noticed.
        if (!t->emplace(key, Entry{v["zh-CN"].get<std::string>(), v["en-US"].get<std::string>()})
                 .second)
          throw std::runtime_error("message catalog key repeated: " + key);
      }
    }
    return t;
  }();
  return *table;
}

const Entry& Lookup(std::string_view key) {
  const auto& t = Table();
  // The map's std::less<> comparator lets find take a string_view without building a string.
  auto it = t.find(key);
  if (it == t.end()) throw MissingMessage("missing locale message: " + std::string(key));
  return it->second;
}

std::string ArgText(const Arg& a) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        // The branches are chosen by type at compile time; the types not named, the integers,
        // reach std::to_string. A null C string becomes "".
        if constexpr (std::is_same_v<T, std::string>)
          return v;
        else if constexpr (std::is_same_v<T, std::string_view>)
          return std::string(v);
        else if constexpr (std::is_same_v<T, const char*>)
          return v ? v : "";
        else if constexpr (std::is_same_v<T, bool>)
          return v ? "true" : "false";
        else if constexpr (std::is_same_v<T, Error>)
          return v.message();
        else if constexpr (std::is_same_v<T, double>)
          return fmt::format("{}", v);
        else
          return std::to_string(v);
      },
      a);
}

}  // namespace

// Arguments are taken strictly in order, and extra ones are ignored. "%s: %d%%" with "a" and 7
// gives "a: 7%"; "%s-%d" with only "a" gives "a-%!d(MISSING)". An Error passed for %w is also
// copied to `wrapped` when that is not null, and the last one wins.
std::string FormatVerbs(std::string_view f, const std::vector<Arg>& args, Error* wrapped) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') {
      out += f[i];
      continue;
    }
    // Skip index, flags, width and precision; the verb letter decides.
    size_t j = i + 1;
    // Skipped characters have no effect, so "%5d" with 7 gives "7" without padding. A space is
    // skipped too, so a literal percent sign must be written "%%": in "50% off" the "o" would be
    // taken as the verb.
    while (j < f.size() &&
           std::string_view("[]0123456789-+# .*").find(f[j]) != std::string_view::npos)
      j++;
    // The text ended before a verb letter, so the rest is kept as it stands: "50%" stays "50%".
    if (j >= f.size()) {
      out += f.substr(i);
      break;
    }
    char verb = f[j];
    i = j;
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      out += fmt::format("%!{}(MISSING)", verb);
      continue;
    }
    const Arg& a = args[next++];
    switch (verb) {
      case 'q':
        out += base::QuoteText(ArgText(a));
        break;
      case 'x':
      case 'X': {
        std::string hex;
        // Integers are written as hex numbers, 255 as "ff"; anything else as the hex of its text's
        // bytes, "AZ" as "415a".
        if (auto* p = std::get_if<int64_t>(&a))
          hex = fmt::format("{:x}", *p);
        else if (auto* q = std::get_if<int>(&a))
          hex = fmt::format("{:x}", *q);
        else if (auto* u = std::get_if<uint64_t>(&a))
          hex = fmt::format("{:x}", *u);
        else
          for (unsigned char c : ArgText(a)) hex += fmt::format("{:02x}", c);
        if (verb == 'X')
          for (auto& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        out += hex;
        break;
      }
      case 'w':
        if (wrapped)
          if (auto* e = std::get_if<Error>(&a)) *wrapped = *e;
        out += ArgText(a);
        break;
      default:
        out += ArgText(a);
    }
  }
  return out;
}

// An unknown locale gives "", but an unknown key throws whatever the locale.
std::string Value(std::string_view key, std::string_view locale) {
  const Entry& e = Lookup(key);
  if (locale == "zh-CN") return e.zh;
  if (locale == "en-US") return e.en;
  return "";
}

// The way to test for a key without an exception.
bool Has(std::string_view key) { return Table().count(key) > 0; }

Error NewError(std::string_view key) { return Error(Lookup(key).zh); }

Error Errorf(std::string_view key, std::vector<Arg> args) {
  Error wrapped;
  std::string msg = FormatVerbs(Lookup(key).zh, args, &wrapped);
  // Only an Error given to a %w verb becomes the cause; one given to another verb adds just its
  // message text.
  if (wrapped.empty()) return Error(std::move(msg));
  return Error::WithCause(std::move(msg), wrapped);
}

// The keys come out sorted, in the order of the map.
std::vector<std::string> Keys() {
  std::vector<std::string> out;
  for (auto& [k, v] : Table()) out.push_back(k);
  return out;
}

}  // namespace tolv::localize::catalog
