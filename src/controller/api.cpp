/*
 * Converts request bodies and query parameters into typed values, and catalog keys into localized
 * JSON error replies. A body passes from DecodeBody through the JSON parser to DecodeFields, which
 * stores each value with Assign and then tests required ones with NonZero. Decoding reports just
 * true or false, so the handler chooses the status and message.
 */
#include "controller/api.h"

#include <charconv>

#include "base/json_util.h"
#include "localize/localize.h"

namespace tolv::controller {
namespace {

// Looks at the target, not the JSON value, so it has to run after Assign. For a Json target,
// anything but null counts, even an empty object.
bool NonZero(const BodyField::Target& t) {
  return std::visit(
      [](auto* p) -> bool {
        using T = std::remove_pointer_t<decltype(p)>;
        if constexpr (std::is_same_v<T, bool>)
          return *p;
        else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, double>)
          return *p != 0;
        else if constexpr (std::is_same_v<T, base::Json>)
          return !p->is_null();
        else
          return !p->empty();
      },
      t);
}

// Types are matched without coercion: "yes" is no bool and 7 is no string. A double target does
// accept an integer number.
bool Assign(const base::Json& v, const BodyField::Target& t) {
  return std::visit(
      [&v](auto* p) -> bool {
        using T = std::remove_pointer_t<decltype(p)>;
        if constexpr (std::is_same_v<T, std::string>) {
          if (!v.is_string()) return false;
          *p = v.get<std::string>();
        } else if constexpr (std::is_same_v<T, bool>) {
          if (!v.is_boolean()) return false;
          *p = v.get<bool>();
        } else if constexpr (std::is_same_v<T, int64_t>) {
          if (!base::JsonInt64(v, *p)) return false;
        } else if constexpr (std::is_same_v<T, double>) {
          if (!v.is_number()) return false;
          *p = v.get<double>();
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          if (!v.is_array()) return false;
          // The list is built aside, so a bad element leaves the target untouched. A null element
          // becomes an empty string: ["a",null] gives "a" and "".
          std::vector<std::string> out;
          out.reserve(v.size());
          for (const auto& e : v) {
            if (e.is_null()) {
              out.emplace_back();
              continue;
            }
            if (!e.is_string()) return false;
            out.push_back(e.get<std::string>());
          }
          *p = std::move(out);
        } else {
          *p = v;
        }
        return true;
      },
      t);
}

}  // namespace

std::string ReplyLocale(const http::Request& req, const FrontHooks& hooks) {
  return RequestLocale(req, hooks);
}

void ReplyError(http::Ctx& c, const FrontHooks& hooks, int status, std::string_view key) {
  c.JsonReply(status, base::Json{{"error", localize::Message(ReplyLocale(c.req, hooks), key)}});
}

void ReplyError(http::Ctx& c, const FrontHooks& hooks, int status, std::string_view key,
                const Error& detail) {
  // One locale serves both the message and its detail, so the reply does not mix languages.
  std::string locale = ReplyLocale(c.req, hooks);
  std::string text =
      localize::Message(locale, key, {{"detail", localize::Translate(locale, detail)}});
  c.JsonReply(status, base::Json{{"error", std::move(text)}});
}

void ReplyErrorText(http::Ctx& c, int status, std::string text) {
  c.JsonReply(status, base::Json{{"error", std::move(text)}});
}

bool DecodeFields(const base::Json& object, std::initializer_list<BodyField> fields) {
  // A null body acts as a record with no keys: it succeeds unless some field is required.
  if (object.is_null()) {
    for (const auto& f : fields)
      if (f.required) return false;
    return true;
  }
  if (!object.is_object()) return false;
  // Fields are stored in list order, and a failure does not undo earlier ones. With path listed
  // before n, {"path":"a.md","n":1.5} returns false with path already set, so callers should drop
  // the targets on false.
  for (const auto& f : fields) {
    auto it = object.find(f.key);
    if (it != object.end() && !it->is_null() && !Assign(*it, f.target)) return false;
    if (f.required && (it == object.end() || !NonZero(f.target))) return false;
  }
  return true;
}

bool DecodeBody(const http::Request& req, std::initializer_list<BodyField> fields,
                size_t max_bytes) {
  // The declared size first: a large body is refused without being read into memory.
  if (req.body.size > max_bytes) return false;
  std::string body = req.body.ReadAll();
  // The first test sees only the declared size; this one covers the bytes really read. A body of
  // exactly max_bytes passes.
  if (body.size() > max_bytes) return false;
  auto parsed = base::ParseJson(body);
  if (!parsed) return false;
  return DecodeFields(*parsed, fields);
}

bool FlagParam(const http::Request& req, std::string_view name) {
  return req.QueryValue(name) == "1";
}

int64_t IntParam(const http::Request& req, std::string_view name, int64_t def, int64_t min,
                 int64_t max) {
  std::string v = req.QueryValue(name);
  int64_t n = 0;
  // from_chars takes no leading space or plus sign and stops at the first character that does not
  // fit, hence the end check that refuses "12x". Overflow shows up in ec. Values outside the range
  // are replaced, not clamped: 12 with a maximum of 10 and a default of 5 gives 5.
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size() || n < min || n > max)
    return def;
  return n;
}

}  // namespace tolv::controller
