/*
 * Builds the provider table on first use, indexes it by id and by lower-case host, and answers
 * lookups from those indexes. A base URL is first reduced to its host, the host gives a preset id
 * and the id gives the row, so scheme, port and path play no part in recognition. CredentialDomain
 * rests on that lookup and falls back to the normalized text for hosts outside the table. The
 * model helpers and the JSON form work on one row alone and need no table.
 */
#include "aiconfig/presets.h"

#include <algorithm>
#include <cctype>

namespace tolv::aiconfig {
namespace {

using base::Json;

// Rows are filled by index, and this order is the one Presets() hands out. The vector is sized up
// front, so a new row needs a larger size as well as its own index; writing past the end is
// undefined behaviour. "custom" has to keep the last place.
std::vector<ProviderPreset> BuildPresets() {
  std::vector<ProviderPreset> p(8);
  p[0].id = "dashscope";
  p[0].label = "阿里云百炼（通义千问）";
  p[0].base = "https://dashscope.aliyuncs.com/compatible-mode/v1";
  p[0].match_hosts = {"dashscope.aliyuncs.com"};
  p[0].note = "一个 Key 覆盖全部五项能力，本项目长期验证的组合";
  p[0].key_url = "https://bailian.console.aliyun.com/?apiKey=1";
  // The flags are positional, in the order chat, vision, search, embed, rerank. The gemini row's
  // {true, true, false, true, false} therefore means no search and no rerank.
  p[0].caps = Capability{true, true, true, true, true};
  p[0].chat_models = {"qwen3.7-plus", "qwen3.7-max"};
  p[0].vision_models = {"qwen3.7-plus"};
  p[0].embed_model = "text-embedding-v4";
  p[0].embed_batch_max = 10;
  p[0].rerank_model = "gte-rerank-v2";
  p[0].search.style = "inject";
  p[1].id = "dashscope-intl";
  p[1].label = "阿里云百炼 · 国际站（新加坡）";
  p[1].base = "https://dashscope-intl.aliyuncs.com/compatible-mode/v1";
  p[1].match_hosts = {"dashscope-intl.aliyuncs.com"};
  p[1].note = "国际站账号用这个端点；重排端点目前只支持国内站，故本站不开重排";
  p[1].key_url = "https://modelstudio.console.alibabacloud.com/?apiKey=1";
  p[1].caps = Capability{true, true, true, true, false};
  p[1].chat_models = {"qwen3.7-plus", "qwen3.7-max"};
  p[1].vision_models = {"qwen3.7-plus"};
  p[1].embed_model = "text-embedding-v4";
  p[1].embed_batch_max = 10;
  p[1].search.style = "inject";
  p[2].id = "zhipu";
  p[2].label = "智谱 GLM";
  p[2].base = "https://open.bigmodel.cn/api/paas/v4";
  p[2].match_hosts = {"open.bigmodel.cn"};
  p[2].note = "文本 / 看图 / 联网 / 嵌入共用一个 Key；暂无重排接口";
  p[2].key_url = "https://open.bigmodel.cn/usercenter/apikeys";
  p[2].caps = Capability{true, true, true, true, false};
  p[2].chat_models = {"glm-4.6"};
  p[2].vision_models = {"glm-4.6v"};
  p[2].embed_model = "embedding-3";
  p[2].search.style = "tool";
  p[3].id = "openai";
  p[3].label = "OpenAI";
  p[3].base = "https://api.openai.com/v1";
  p[3].match_hosts = {"api.openai.com"};
  p[3].note = "联网走专用搜索模型，按次计费；暂无重排接口";
  p[3].key_url = "https://platform.openai.com/api-keys";
  p[3].caps = Capability{true, true, true, true, false};
  p[3].chat_models = {"gpt-4o", "gpt-4o-mini"};
  p[3].vision_models = {"gpt-4o"};
  p[3].embed_model = "text-embedding-3-small";
  p[3].embed_batch_max = 100;
  p[3].search.style = "model";
  p[3].search.model = "gpt-5-search-api";
  p[4].id = "gemini";
  p[4].label = "Google Gemini";
  p[4].base = "https://generativelanguage.googleapis.com/v1beta/openai";
  p[4].match_hosts = {"generativelanguage.googleapis.com"};
  p[4].note =
      "通过 Gemini 的 OpenAI 兼容接口支持聊天、看图与文本嵌入；本项目暂未接入 Gemini "
      "联网检索与重排";
  p[4].key_url = "https://aistudio.google.com/apikey";
  p[4].caps = Capability{true, true, false, true, false};
  p[4].chat_models = {"gemini-3.5-flash-lite"};
  p[4].vision_models = {"gemini-3.5-flash-lite"};
  p[4].embed_model = "gemini-embedding-001";
  p[5].id = "volcengine";
  p[5].label = "火山方舟（豆包）";
  p[5].base = "https://ark.cn-beijing.volces.com/api/v3";
  p[5].match_hosts = {"ark.cn-beijing.volces.com"};
  p[5].note =
      "模型需先在控制台「开通管理」里开通；模型名要填带日期的完整 ID 或接入点 "
      "ID（ep-…），控制台里的简称不可直接调用";
  p[5].key_url = "https://console.volcengine.com/ark/region:ark+cn-beijing/apiKey";
  p[5].caps = Capability{true, true, false, false, false};
  p[5].chat_models = {"doubao-seed-evolving"};
  p[5].vision_models = {"doubao-seed-evolving"};
  p[6].id = "deepseek";
  p[6].label = "DeepSeek";
  p[6].base = "https://api.deepseek.com/v1";
  p[6].match_hosts = {"api.deepseek.com"};
  p[6].note = "最省钱；图片只有 flash 档能看，联网 / 嵌入需另配一组支持这些能力的平台";
  p[6].key_url = "https://platform.deepseek.com/api_keys";
  p[6].caps = Capability{true, true, false, false, false};
  p[6].chat_models = {"deepseek-flash", "deepseek-v4-pro"};
  p[6].vision_models = {"deepseek-flash"};
  // This row has no base, hosts or models, and its flags keep their false defaults. Without a host
  // it adds nothing to the host index, so it can be reached by id but not by URL.
  p[7].id = "custom";
  p[7].label = "自定义（其它 OpenAI 兼容端点）";
  p[7].note = "Ollama、one-api / LiteLLM 网关、硅基流动等；能力由你填的模型决定";
  // Both dashscope rows get the same patch:
  // {"enable_search":true,"search_options":{"forced_search":true}}.
  Json forced_search = Json::object();
  forced_search["enable_search"] = true;
  forced_search["search_options"] = Json{{"forced_search", true}};
  p[0].search.body_patch = forced_search;
  p[1].search.body_patch = forced_search;
  Json web_search = Json::object();
  web_search["enable"] = true;
  web_search["search_engine"] = "search_pro";
  web_search["search_result"] = true;
  Json tool = Json::object();
  tool["type"] = "web_search";
  tool["web_search"] = web_search;
  // The explicit array keeps the single tool inside a list, giving
  // {"tools":[{"type":"web_search",...}]}.
  p[2].search.body_patch = Json{{"tools", Json::array({tool})}};
  // The options object is empty but the patch is not null, which is what separates this row from
  // those with no patch.
  p[3].search.body_patch = Json{{"web_search_options", Json::object()}};
  p[6].model_aliases = {{"deepseek-v4-flash", "deepseek-flash"}};
  return p;
}

// `presets` is initialised before the constructor body runs, so the loop sees the full table. The
// maps refer to rows by index and id, not by address. std::less<> lets them be searched with a
// string_view without building a string.
struct Tables {
  std::vector<ProviderPreset> presets = BuildPresets();
  std::map<std::string, size_t, std::less<>> by_id;
  std::map<std::string, std::string, std::less<>> id_by_host;
  Tables() {
    // emplace keeps an existing entry, so if two rows shared an id or a host the earlier row would
    // win.
    for (size_t i = 0; i < presets.size(); ++i) {
      by_id.emplace(presets[i].id, i);
      for (const std::string& h : presets[i].match_hosts)
        id_by_host.emplace(internal::Lower(h), presets[i].id);
    }
  }
};

// Complete before first use and read-only afterwards.
const Tables& GetTables() {
  // C++ initialises a local static once even when several threads arrive together, so callers need
  // no lock.
  static const Tables kTables;
  return kTables;
}

// A scheme is a letter followed by letters, digits, "+", "-" or ".". The empty check must come
// before s[0], and the casts keep bytes above 127 from reaching the ctype functions as negative
// values, which is undefined.
bool IsUrlScheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// The host of "scheme://authority/...", or nullopt when `s` has no such authority.
std::optional<std::string> UrlHost(std::string_view s) {
  size_t sep = s.find("://");
  if (sep == std::string_view::npos || !IsUrlScheme(s.substr(0, sep))) return std::nullopt;
  std::string_view auth = s.substr(sep + 3);
  // The authority is cut out before "@" is looked for, so an "@" in the path or query is not taken
  // for user info. The last "@" counts, which also drops a password that contains one.
  auth = auth.substr(0, auth.find_first_of("/?#"));
  if (size_t at = auth.rfind('@'); at != std::string_view::npos) auth = auth.substr(at + 1);
  std::string_view host;
  // Colons inside brackets belong to the IPv6 address, not to a port. In "[::1]:11434" the closing
  // bracket is at 4, so three characters from index 1 give "::1".
  if (auth.starts_with('[')) {
    size_t close = auth.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = auth.substr(1, close - 1);
  } else {
    host = auth.substr(0, auth.rfind(':'));
  }
  if (host.empty()) return std::nullopt;
  return internal::Lower(host);
}

Json StringList(const std::vector<std::string>& v) {
  Json a = Json::array();
  for (const std::string& s : v) a.push_back(s);
  return a;
}

}  // namespace

namespace internal {

// The first search fails for both empty and all-blank text; past that point the second must
// succeed. For " ab " b is 1 and e is 2, so the length is 2.
std::string Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(kSpace);
  return std::string(s.substr(b, e - b + 1));
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Tries the text as a full URL first, then as one without a scheme. "bob@localhost:11434" loses
// "bob@", then ":11434", and gives "localhost".
std::string HostOfBase(std::string_view base) {
  std::string s = Trim(base);
  if (s.empty()) return "";
  if (std::optional<std::string> host = UrlHost(s)) return *host;
  // `t` is a view into `s`, so `s` must stay alive and unchanged until the result is built.
  std::string_view t = s;
  if (t.starts_with("//")) t.remove_prefix(2);
  t = t.substr(0, t.find_first_of("/?#"));
  if (size_t at = t.find('@'); at != std::string_view::npos) t = t.substr(at + 1);
  // A colon in first place is left alone, so the cut cannot leave an empty host.
  if (size_t colon = t.rfind(':'); colon != std::string_view::npos && colon != 0)
    t = t.substr(0, colon);
  return Lower(t);
}

}  // namespace internal

std::string ProviderPreset::DefaultChatModel() const {
  return chat_models.empty() ? "" : chat_models.front();
}

std::string ProviderPreset::DefaultVisionModel() const {
  return vision_models.empty() ? "" : vision_models.front();
}

// One lookup only: an alias target is not looked up again, so each alias must point straight at
// the final name. Matching is case-sensitive.
std::string ProviderPreset::CanonicalModel(std::string_view model) const {
  auto it = model_aliases.find(std::string(model));
  return it == model_aliases.end() ? std::string(model) : it->second;
}

bool ProviderPreset::ServesVision(std::string_view model) const {
  std::string canonical = CanonicalModel(model);
  return std::find(vision_models.begin(), vision_models.end(), canonical) != vision_models.end();
}

std::string ProviderPreset::DedicatedSearchModel() const {
  return search.style == "model" ? search.model : "";
}

std::string ProviderPreset::DefaultModelFor(std::string_view slot) const {
  if (slot == "chat") return DefaultChatModel();
  if (slot == "vision") return DefaultVisionModel();
  // Only style "model" has a search model of its own. Elsewhere search runs on the chat model:
  // zhipu has style "tool", so its search slot gives "glm-4.6", while openai gives
  // "gpt-5-search-api".
  if (slot == "search") {
    std::string m = DedicatedSearchModel();
    return m.empty() ? DefaultChatModel() : m;
  }
  if (slot == "embed") return embed_model;
  if (slot == "rerank") return rerank_model;
  return "";
}

const std::vector<ProviderPreset>& Presets() { return GetTables().presets; }

// The pointer leads into the static table, so the caller does not own it.
const ProviderPreset* PresetByID(std::string_view id) {
  const Tables& t = GetTables();
  auto it = t.by_id.find(id);
  return it == t.by_id.end() ? nullptr : &t.presets[it->second];
}

std::optional<ProviderPreset> PresetByBase(std::string_view base) {
  std::string host = internal::HostOfBase(base);
  if (host.empty()) return std::nullopt;
  const Tables& t = GetTables();
  auto it = t.id_by_host.find(host);
  if (it == t.id_by_host.end()) return std::nullopt;
  // The dereference cannot hit null: the loop that filled the host index put the same ids into
  // by_id. The caller gets a copy of the row.
  return *PresetByID(it->second);
}

std::string NormalizeBase(std::string_view base) {
  std::string s = internal::Lower(internal::Trim(base));
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Two bases on one preset host share a domain whatever their port or path. On other hosts these
// count, so localhost:11434 and localhost:8080 stay apart.
std::string CredentialDomain(std::string_view base) {
  std::optional<ProviderPreset> p = PresetByBase(base);
  if (p && p->id != "custom") return "preset:" + p->id;
  return NormalizeBase(base);
}

// id, label, base and caps are written even when empty or false; the other fields here are left
// out when empty. match_hosts, embed_batch_max and search are not passed on.
base::Json PresetToJson(const ProviderPreset& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["label"] = p.label;
  j["base"] = p.base;
  if (!p.note.empty()) j["note"] = p.note;
  if (!p.key_url.empty()) j["key_url"] = p.key_url;
  j["caps"] = Json{{"chat", p.caps.chat},
                   {"vision", p.caps.vision},
                   {"search", p.caps.search},
                   {"embed", p.caps.embed},
                   {"rerank", p.caps.rerank}};
  if (!p.chat_models.empty()) j["chat_models"] = StringList(p.chat_models);
  if (!p.vision_models.empty()) j["vision_models"] = StringList(p.vision_models);
  if (!p.embed_model.empty()) j["embed_model"] = p.embed_model;
  if (!p.rerank_model.empty()) j["rerank_model"] = p.rerank_model;
  if (!p.model_aliases.empty()) {
    Json a = Json::object();
    for (const auto& [k, v] : p.model_aliases) a[k] = v;
    j["model_aliases"] = a;
  }
  return j;
}

}  // namespace tolv::aiconfig
