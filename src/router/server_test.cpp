// The engine behind a real server on 127.0.0.1, spoken to over raw sockets.
#include "router/server.h"

#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include "base/hash.h"
#include "base/json_util.h"
#include "base/path_util.h"
#include "base/text_format.h"
#include "base/user_dirs.h"
#include "http/multipart.h"
#include "localize/catalog.h"
#include "localize/translate.h"
#include "logging/log.h"
#include "models/db.h"
#include "router/middleware.h"
#include "service/documents.h"
#include "service/links.h"
#include "service/reconcile.h"
#include "service/vault_lifecycle.h"
#include "service/vault_scope.h"
#include "tests/support/eventually.h"
#include "tests/support/http_client.h"
#include "tests/support/log_line.h"
#include "tests/support/temp_dir.h"
#include "vault/vault_paths.h"

namespace tolv::base {
// These accessors are declared by hand here, so their signatures must match the definitions or the
// link fails. The tests store the address of the returned tree in Options, so a tree must outlive
// any server that is built from it.
const EmbeddedTree& EmbeddedTreeRoutertest();
const EmbeddedTree& EmbeddedTreeSampleVault();
const EmbeddedTree& EmbeddedTreeSampleVaultEn();
}  // namespace tolv::base

namespace tolv::router {
namespace {

using testing::Eventually;
using testing::HttpConn;
using testing::HttpDo;
using testing::HttpReply;

// Unpacks one gzip stream piece by piece. Success needs zlib's end-of-stream code, which comes
// after the checksum and length in the trailer agree. Truncated, damaged or empty input yields the
// marker text instead, so a comparison with the expected body fails and shows why.
std::string Gunzip(std::string_view in) {
  z_stream zs{};
  // 15 is zlib's largest window size, and adding 16 makes it accept the gzip wrapper alone. A raw
  // deflate or zlib stream therefore counts as corrupt here.
  inflateInit2(&zs, 15 + 16);
  std::string out;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  char buf[65536];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    // inflate leaves in avail_out what it did not fill: with 1000 bytes produced, 64536 remain and
    // 1000 are appended. The append comes before the loop looks at rc, because the call that ends
    // the stream can deliver data too.
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&zs);
  return rc == Z_STREAM_END ? out : "<corrupt gzip>";
}

// A running server; `customize` may adjust the options and add routes before it listens.
class Running {
 public:
  // A constructor cannot use the ASSERT macros, which return a value-less result, so a failed step
  // records a failure and leaves early. port() then stays 0 and the test body still runs. Route
  // handlers and hooks often capture locals of the test by reference; declare those locals before
  // the Running object, so that its destructor has stopped the server before they go away.
  explicit Running(Options opts, ServerConfig cfg = {},
                   std::function<void(Engine&)> more_routes = nullptr) {
    // A test that sets its own assets keeps them; the others get the small test tree, whose files,
    // such as js/big.js, the static-file tests name directly.
    if (!opts.assets) opts.assets = &base::EmbeddedTreeRoutertest();
    auto s = Server::Create(std::move(opts), cfg);
    if (!s) {
      ADD_FAILURE() << s.error().message();
      return;
    }
    server_ = std::move(*s);
    // Routes go in before Listen, so no request can arrive while the routing table is still
    // changing.
    if (more_routes) more_routes(server_->engine());
    // Port 0 lets the system choose a free port, so parallel runs do not collide. The real number
    // comes back from Listen and is what requests and Host headers must use.
    auto port = server_->Listen("127.0.0.1", 0);
    if (!port) {
      ADD_FAILURE() << port.error().message();
      return;
    }
    port_ = *port;
    // Serve fails only when a Shutdown wins the race with its start; the tests see that in
    // their requests.
    thread_ = std::thread([this] { (void)server_->Serve(); });
  }
  // Shutdown has to come first, since it is what makes Serve return; joining before it would wait
  // forever. After a failed Create there is no server, and after a failed Listen there is a server
  // but no thread, hence the two separate checks. Destroying a thread that is still joinable would
  // terminate the program.
  ~Running() {
    // A connection a test leaves open makes the deadline pass; that is not what it checks.
    if (server_)
      (void)server_->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  // Gives the header line without its line ending; tests that write raw requests add the CRLF
  // themselves.
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port_); }

 private:
  std::unique_ptr<Server> server_;
  std::thread thread_;
  int port_ = 0;
};

// Each test starts without a vault and at INFO, with a private global configuration.
class ServerTest : public ::testing::Test {
 protected:
  // The open vault and the log level are process-wide, so they are reset before a test as well as
  // after it. A test may therefore raise the level or open a vault without putting either back.
  void SetUp() override {
    vault::ClearVault();
    logging::SetLevel(logging::Level::kInfo);
  }
  void TearDown() override {
    vault::ClearVault();
    logging::SetLevel(logging::Level::kInfo);
  }
  // Declaration order matters: the directory must exist before config_env_ takes its path, and
  // destruction in reverse order restores the variable before the directory is removed. GoogleTest
  // builds a new fixture for each test, so no two tests share this directory.
  testing::TempDir config_;
  testing::ScopedEnv config_env_{"TOLV_CONFIG_HOME", config_.path().c_str()};
  // The locale is pinned because replies to requests without Accept-Language follow the system's
  // language; the tests that expect Chinese texts depend on it. LC_ALL is overridden as well,
  // since it outranks LANG and a value from the caller's shell would win.
  testing::ScopedEnv lang_{"LANG", "zh_CN.UTF-8"};
  testing::ScopedEnv lc_all_{"LC_ALL", nullptr};
};

// Options for the desktop mode, in which requests must bring the access token. Tests that pass
// plain Options get the server mode instead, which judges requests by their Host and Origin
// headers.
Options DesktopOptions(std::string token = "T0ken") {
  Options o;
  o.access_token = std::move(token);
  o.desktop_os = "linux";
  return o;
}

TEST_F(ServerTest, RoutesRedirectsAndNotFound) {
  Running srv(Options{});
  int p = srv.port();
  // A null location means the Location header is not checked. A GET is redirected with 301, but a
  // POST with 307, which obliges the client to repeat the method and body; the query string
  // survives the move. A known path with the wrong method gives 404, not 405.
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* location;
  } cases[] = {
      {"GET", "/", 200, nullptr},
      {"GET", "/settings", 200, nullptr},
      {"GET", "/settings/", 301, "/settings"},
      {"GET", "/static", 301, "/static/"},
      {"POST", "/api/setup/sample/?a=1", 307, "/api/setup/sample?a=1"},
      {"GET", "//evil.example/", 404, nullptr},
      {"PUT", "/x", 404, nullptr},
      {"PUT", "/api/health", 404, nullptr},
      {"HEAD", "/", 404, nullptr},
      {"POST", "/", 404, nullptr},
      {"GET", "/API/health", 404, nullptr},
  };
  for (auto& k : cases) {
    HttpReply r = HttpDo(p, k.method, k.target);
    EXPECT_EQ(r.status, k.status) << k.method << " " << k.target;
    if (k.location) {
      EXPECT_EQ(r.Header("Location"), k.location) << k.target;
    }
    // A HEAD reply carries no body, so the text is compared for the other methods alone.
    if (k.status == 404 && std::string(k.method) != "HEAD") {
      EXPECT_EQ(r.body, "404 page not found") << k.target;
    }
  }
  // Redirects never point at another host.
  HttpReply r = HttpDo(p, "GET", "//evil.example/x/");
  // Dropping just the trailing slash would give a Location of "//evil.example/x", which a browser
  // reads as a host name rather than a path. The 404 shows that no such redirect is built.
  EXPECT_EQ(r.status, 404);
}

TEST_F(ServerTest, AccessTokenGateInDesktopMode) {
  Running srv(DesktopOptions("s3cret-token"));
  int p = srv.port();
  // The token in the query admits the first page load and is turned into a cookie, so later
  // requests need not carry it in their address.
  HttpReply first = HttpDo(p, "GET", "/?token=s3cret-token");
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.Header("Set-Cookie"),
            "tolv_token=s3cret-token; Path=/; HttpOnly; SameSite=Strict");

  HttpReply with_cookie = HttpDo(p, "GET", "/settings", {"Cookie: a=b; tolv_token=s3cret-token"});
  EXPECT_EQ(with_cookie.status, 200);
  // A request that already holds the right cookie does not get it set again.
  EXPECT_FALSE(with_cookie.Has("Set-Cookie"));

  HttpReply wrong_cookie_right_query =
      HttpDo(p, "GET", "/api/health?token=s3cret-token", {"Cookie: tolv_token=nope"});
  // Either source of the token is enough: a stale cookie does not spoil a correct query, and the
  // reply replaces the cookie.
  EXPECT_EQ(wrong_cookie_right_query.status, 200);
  EXPECT_TRUE(wrong_cookie_right_query.Has("Set-Cookie"));

  // The gate answers before routing: an unknown route gives 403 like a real one, so the reply does
  // not tell which routes exist. The two query variants differ from the token in the last
  // character and by an added suffix, which catches a comparison that stops at a prefix. The
  // cookie sent along is wrong too, so neither source can admit the request.
  for (const char* target : {"/", "/static/js/app/00-state.js", "/no/such/route", "/api/health",
                             "/?token=s3cret-tokeX", "/?token=s3cret-token-longer"}) {
    HttpReply r = HttpDo(p, "GET", target, {"Cookie: tolv_token=s3cret-tokeX"});
    EXPECT_EQ(r.status, 403) << target;
    EXPECT_EQ(r.body, "") << target;
    EXPECT_FALSE(r.Has("Access-Control-Allow-Methods")) << target;
    EXPECT_FALSE(r.Has("Content-Security-Policy")) << target;
  }
  // A preflight gets no exemption from the token, although browsers send it without cookies.
  EXPECT_EQ(HttpDo(p, "OPTIONS", "/api/health").status, 403);
}

TEST_F(ServerTest, ServerModeGuardsHostOriginAndCors) {
  Running srv(Options{});
  int p = srv.port();
  // The origin a page served by this very server would have. It includes the port, because the
  // same host on another port is a different origin.
  std::string own = "http://127.0.0.1:" + std::to_string(p);

  HttpReply pre = HttpDo(p, "OPTIONS", "/api/doc", {"Origin: " + own});
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(pre.body, "");
  EXPECT_EQ(pre.Header("Access-Control-Allow-Origin"), own);
  EXPECT_EQ(pre.Header("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS");
  EXPECT_EQ(pre.Header("Access-Control-Allow-Headers"),
            "Content-Type, Authorization, X-TOLV-Vault");
  EXPECT_FALSE(pre.Has("Content-Security-Policy"));
  EXPECT_FALSE(pre.Has("Set-Cookie"));

  // A foreign origin may send a plain read and gets 200, but without Access-Control-Allow-Origin
  // the browser keeps the reply from the page's script.
  HttpReply foreign_read = HttpDo(p, "GET", "/api/health", {"Origin: http://evil.example"});
  EXPECT_EQ(foreign_read.status, 200);
  EXPECT_FALSE(foreign_read.Has("Access-Control-Allow-Origin"));
  EXPECT_EQ(foreign_read.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_TRUE(foreign_read.Header("Content-Security-Policy").starts_with("default-src 'self';"));

  struct Case {
    std::vector<std::string> headers;
    const char* method;
    int status;
  } cases[] = {
      {{"Host: evil.example:" + std::to_string(p)}, "GET", 403},
      {{"Host: 127.0.0.1:1"}, "GET", 403},
      {{"Host: localhost:" + std::to_string(p)}, "GET", 200},
      {{"Host: [::1]:" + std::to_string(p)}, "GET", 200},
      {{"Origin: http://evil.example"}, "POST", 403},
      {{"Origin: null"}, "POST", 403},
      {{"Origin: " + own, "Sec-Fetch-Site: cross-site"}, "POST", 403},
      {{"Origin: " + own}, "POST", 400},  // passes the guards; the handler refuses the body
      {{}, "POST", 400},
  };
  for (auto& k : cases) {
    // The targets are chosen so that the status tells who answered: health gives 200 once the
    // guards let it through, and the sample route gives 400 for the body "{}", so a 403 can come
    // from a guard alone.
    std::string target = std::string(k.method) == "GET" ? "/api/health" : "/api/setup/sample";
    HttpReply r = HttpDo(p, k.method, target, k.headers, "{}");
    EXPECT_EQ(r.status, k.status) << k.method << " " << (k.headers.empty() ? "" : k.headers[0]);
    if (k.status == 403) {
      EXPECT_EQ(r.body, "");
    }
  }
}

TEST_F(ServerTest, CompressionCacheAndRanges) {
  Running srv(Options{});
  int p = srv.port();
  std::string big(*base::EmbeddedTreeRoutertest().Read("js/big.js"));

  HttpReply gz = HttpDo(p, "GET", "/static/js/big.js", {"Accept-Encoding: gzip, br"});
  ASSERT_EQ(gz.status, 200);
  EXPECT_EQ(gz.Header("Content-Encoding"), "gzip");
  EXPECT_LT(gz.body.size(), big.size());
  EXPECT_EQ(Gunzip(gz.body), big);
  EXPECT_EQ(gz.Header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(gz.Header("Cache-Control"), "private, no-cache");
  HttpReply gz_again = HttpDo(p, "GET", "/static/js/big.js", {"Accept-Encoding: gzip"});
  EXPECT_EQ(Gunzip(gz_again.body), big);  // from the kept compressed form

  // Images are already compressed, and replies under /api are left as they are, so neither is
  // encoded even for a client that accepts gzip.
  for (const char* target : {"/static/img/a.png", "/api/health"}) {
    HttpReply r = HttpDo(p, "GET", target, {"Accept-Encoding: gzip"});
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_FALSE(r.Has("Content-Encoding")) << target;
  }
  EXPECT_FALSE(HttpDo(p, "GET", "/static/js/big.js").Has("Content-Encoding"));
  // A weight of zero in any spelling is a refusal, not a low preference, and names and parameters
  // match regardless of case. x-gzip is an old alias of gzip and counts as acceptance.
  struct EncodingCase {
    const char* accept;
    bool gzip;
  } encoding_cases[] = {
      {"gzip;q=0", false}, {"gzip; q=0.000, br", false}, {"br, GZIP;Q=0", false},
      {"identity", false}, {"gzip;q=0.5", true},         {"deflate, gzip;q=1.0", true},
      {"x-gzip", true},
  };
  for (auto& k : encoding_cases) {
    HttpReply r =
        HttpDo(p, "GET", "/static/js/big.js", {std::string("Accept-Encoding: ") + k.accept});
    EXPECT_EQ(r.status, 200) << k.accept;
    EXPECT_EQ(r.Has("Content-Encoding"), k.gzip) << k.accept;
    // The content must be the same either way: unpacked when the reply should be encoded, taken as
    // it is otherwise.
    EXPECT_EQ(k.gzip ? Gunzip(r.body) : r.body, big) << k.accept;
  }
  // Vary names Accept-Encoding once, however many members ask for it.
  int varies = 0;
  // Counts occurrences across all Vary fields and inside each value. After a match the search
  // resumes one character further on, so "Accept-Encoding, Accept-Encoding" would be found at 0
  // and at 17 and count as two.
  for (auto& [name, value] : gz.headers) {
    if (strcasecmp(name.c_str(), "Vary") != 0) continue;
    for (size_t at = 0; (at = value.find("Accept-Encoding", at)) != std::string::npos; ++at)
      ++varies;
  }
  EXPECT_EQ(varies, 1);

  // ETag revalidation.
  HttpReply first = HttpDo(p, "GET", "/static/js/app/00-state.js");
  std::string tag = first.Header("ETag");
  // The tag is derived from the content alone: the SHA-256 of the uncompressed file in hex, marked
  // weak with W/. It therefore changes exactly when the file's bytes do.
  std::string want = "W/\"" + base::Sha256Hex(first.body) + "\"";
  EXPECT_EQ(tag, want);
  // Four forms must revalidate: the tag itself, the wildcard, the tag without its W/ prefix
  // (substr(2) cuts those two characters), and a list with another tag first. The third holds
  // because If-None-Match uses the weak comparison, which ignores the prefix.
  for (std::string inm : {tag, std::string("*"), tag.substr(2), "\"other\", " + tag}) {
    HttpReply r = HttpDo(p, "GET", "/static/js/app/00-state.js", {"If-None-Match: " + inm});
    EXPECT_EQ(r.status, 304) << inm;
    EXPECT_EQ(r.body, "");
  }
  EXPECT_EQ(HttpDo(p, "GET", "/static/js/app/00-state.js", {"If-None-Match: \"x\""}).status, 200);

  // Vendor files may be kept for 86400 seconds, one day, without asking again, and so carry no tag
  // to revalidate.
  HttpReply vendor = HttpDo(p, "GET", "/static/vendor/lib/v.js");
  EXPECT_EQ(vendor.status, 200);
  EXPECT_EQ(vendor.Header("Cache-Control"), "public, max-age=86400");
  EXPECT_FALSE(vendor.Has("ETag"));
  // A 404 must not inherit the caching rule of its path. Otherwise a vendor file missing for a
  // moment could stay missing in a browser for a day.
  for (auto [method, target] :
       {std::pair{"GET", "/static/vendor/missing.js"},
        std::pair{"POST", "/static/js/app/00-state.js"}, std::pair{"GET", "/static/vendor/lib"}}) {
    HttpReply r = HttpDo(p, method, target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.Header("Cache-Control"), "no-cache, no-store, must-revalidate") << target;
    EXPECT_EQ(r.Header("Pragma"), "no-cache");
    EXPECT_EQ(r.Header("Expires"), "0");
  }

  // A range counts bytes of the plain file, so it is served unencoded although the client accepts
  // gzip. Both ends are inclusive: 10-19 is ten bytes, hence substr(10, 10).
  HttpReply part =
      HttpDo(p, "GET", "/static/js/big.js", {"Range: bytes=10-19", "Accept-Encoding: gzip"});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, big.substr(10, 10));
  EXPECT_EQ(part.Header("Content-Range"), "bytes 10-19/" + std::to_string(big.size()));
  HttpReply tail = HttpDo(p, "GET", "/static/js/big.js", {"Range: bytes=-5"});
  EXPECT_EQ(tail.body, big.substr(big.size() - 5));
  HttpReply multi = HttpDo(p, "GET", "/static/js/big.js", {"Range: bytes=0-1,5-6"});
  EXPECT_EQ(multi.status, 206);
  EXPECT_TRUE(multi.Header("Content-Type").starts_with("multipart/byteranges; boundary="));
  // The start lies beyond the end of the file, so nothing can be sent and the reply states the
  // real size. The case holds while big.js is shorter than 999999 bytes.
  HttpReply bad = HttpDo(p, "GET", "/static/js/big.js", {"Range: bytes=999999-"});
  EXPECT_EQ(bad.status, 416);
  EXPECT_EQ(bad.Header("Content-Range"), "bytes */" + std::to_string(big.size()));

  // Requests whose ranges would cost more than the file get the file itself.
  auto one_byte_ranges = [](int n) {
    // Builds n ranges of one byte with a gap of one byte between them: n = 3 gives "0-0,2-2,4-4".
    // The gaps keep the ranges from overlapping or touching, so their number alone decides the
    // case. With n = 5000 the header is about 49,000 characters long and still has to be accepted.
    std::string h = "Range: bytes=";
    for (int i = 0; i < n; ++i) h += fmt::format("{}{}-{}", i ? "," : "", i * 2, i * 2);
    return h;
  };
  // Sixteen ranges are still answered in parts, seventeen are not. Overlapping or repeated ranges
  // get the whole file, as they would send bytes twice: "-10,0-" asks for the file plus its last
  // ten bytes. Ranges that merely touch, 0-4 and 5-9, are fine, and a unit other than bytes is
  // ignored rather than refused.
  struct RangeCase {
    std::string header;
    int status;
  } range_cases[] = {
      {one_byte_ranges(5000), 200},   {one_byte_ranges(17), 200},    {one_byte_ranges(16), 206},
      {"Range: bytes=0-9,5-14", 200}, {"Range: bytes=0-0,0-0", 200}, {"Range: bytes=-10,0-", 200},
      {"Range: bytes=0-4,5-9", 206},  {"Range: items=0-5", 200},
  };
  for (auto& k : range_cases) {
    HttpReply r = HttpDo(p, "GET", "/static/js/big.js", {k.header});
    EXPECT_EQ(r.status, k.status) << k.header.substr(0, 40);
    if (k.status == 200) {
      EXPECT_EQ(r.body, big) << k.header.substr(0, 40);
    } else {
      // Part headers and boundaries come on top of the data, so this also checks that a multipart
      // reply stays smaller than the file.
      EXPECT_LT(r.body.size(), big.size());
    }
  }

  // The embedded files carry a weak tag and no date, so no If-Range validator ever holds.
  HttpReply if_range =
      HttpDo(p, "GET", "/static/js/app/00-state.js", {"Range: bytes=0-3", "If-Range: " + tag});
  EXPECT_EQ(if_range.status, 200);
  EXPECT_EQ(if_range.body, first.body);

  // HEAD must announce the length a GET would send but send no body. Stray bytes would be taken
  // for the start of the next reply, so a second request on the same connection reveals them.
  HttpConn c(p);
  c.Send("HEAD", "/static/js/big.js", {});
  HttpReply head = c.Read(/*head=*/true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(big.size()));
  EXPECT_EQ(c.Request("GET", "/api/health").status, 200);  // nothing stray after HEAD
}

TEST_F(ServerTest, BodiesSpoolOverflowAndNoSmuggling) {
  // Declared before the server because its handler counts in it. It must stay 0 to the end of the
  // test: a hit means that bytes of some body were read as a request of their own.
  std::atomic<int> smuggled{0};
  ServerConfig cfg;
  // The two limits give three zones: up to 65536 bytes a body stays in memory, above that it is
  // written to a file, and above 1048576 bytes it is refused. The bodies below have 1000, 307200
  // and 1048586 bytes, one for each zone.
  cfg.memory_body_limit = 64 * 1024;
  cfg.max_body = 1 << 20;
  Running srv(Options{}, cfg, [&](Engine& e) {
    e.POST("/echo", [](http::Ctx& c) {
      // The reply reports where the body was kept and a digest of what ReadAll returned, so the
      // test can compare both kinds of storage byte for byte without sending the body back.
      c.JsonReply(200, base::Json{{"size", c.req.body.size},
                                  {"spooled", static_cast<bool>(c.req.body.spool_fd)},
                                  {"sha", base::Sha256Hex(c.req.body.ReadAll())}});
    });
    e.GET("/smuggled", [&](http::Ctx& c) {
      smuggled++;
      c.Text(200, "smuggled");
    });
  });
  int p = srv.port();

  std::string small(1000, 'a'), large(300 * 1024, 'b');
  for (auto* body : {&small, &large}) {
    HttpReply r = HttpDo(p, "POST", "/echo", {}, *body);
    ASSERT_EQ(r.status, 200);
    auto j = base::ParseJson(r.body);
    ASSERT_TRUE(j);
    EXPECT_EQ((*j)["size"], body->size());
    EXPECT_EQ((*j)["spooled"], body == &large);
    EXPECT_EQ((*j)["sha"], base::Sha256Hex(*body));
  }

  // Over the limit: refused, and the connection is closed rather than parsed onward.
  HttpConn over(p);
  // The result of Send is not checked, because the server may refuse and close while the client is
  // still writing.
  over.Send("POST", "/echo", {}, std::string((1 << 20) + 10, 'c'));
  EXPECT_EQ(over.Read().status, 413);
  EXPECT_TRUE(over.PeerClosed());

  // An early reply (404 for an unrouted POST) still consumes the whole body: the request
  // hidden inside it is never served.
  std::string hidden =
      "GET /smuggled HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(p) + "\r\n\r\n";
  {
    HttpConn c(p);
    ASSERT_TRUE(c.Send("POST", "/nowhere", {}, hidden));
    EXPECT_EQ(c.Read().status, 404);
    // If the body had been left in the connection, the request hidden in it would be answered now,
    // in place of this one.
    HttpReply next = c.Request("GET", "/api/health");
    EXPECT_EQ(next.status, 200);
    EXPECT_EQ(next.body.find("smuggled"), std::string::npos);
  }
  // A refusal on the header closes the connection instead: the body is never parsed.
  {
    HttpConn c(p);
    ASSERT_TRUE(c.Send("POST", "/nowhere", {"Origin: http://evil.example"}, hidden));
    EXPECT_EQ(c.Read().status, 403);
    EXPECT_TRUE(c.PeerClosed());
  }
  // Chunked bodies too.
  {
    HttpConn c(p);
    // One chunk with its size in hex, then the zero-size chunk that ends the body. The server has
    // to read up to that end before it looks for the next request, or the chunk's content would be
    // parsed as one.
    std::string req = "POST /nowhere HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(p) +
                      "\r\nTransfer-Encoding: chunked\r\n\r\n" +
                      fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", hidden.size(), hidden);
    c.SendRaw(req);
    EXPECT_EQ(c.Read().status, 404);
    EXPECT_EQ(c.Request("GET", "/api/health").status, 200);
  }
  EXPECT_EQ(smuggled.load(), 0);
}

// Framing a front end and this server could read differently is refused before anything
// runs, and the connection closes, so a body is never parsed as a further request.
TEST_F(ServerTest, AmbiguousFramingIsRefusedAndCloses) {
  // Counts runs of both handlers: the one addressed and the one named in the hidden request. Zero
  // at the end shows that the refusal came before routing.
  std::atomic<int> ran{0};
  Running srv(Options{}, {}, [&](Engine& e) {
    e.POST("/echo", [&](http::Ctx& c) {
      ran++;
      c.Text(200, std::to_string(c.req.body.size));
    });
    e.GET("/smuggled", [&](http::Ctx& c) {
      ran++;
      c.Text(200, "smuggled");
    });
  });
  int p = srv.port();
  std::string host = srv.host() + "\r\n";
  // A complete request of its own: host already ends its line, and the last CRLF closes the
  // header. A server that took the declared body to be empty would find it next on the connection
  // and run it.
  std::string hidden = "GET /smuggled HTTP/1.1\r\n" + host + "\r\n";
  std::string chunked_hidden = fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", hidden.size(), hidden);
  // The cases cover codings that do not end in chunked, chunked given twice on one line or on two,
  // an empty coding, and a second Host field. The bodies that go with a final chunked are properly
  // chunked, so the header alone is the reason for the 400.
  struct Case {
    std::string head;  // header lines after the request line
    std::string body;
  } cases[] = {
      {host + "Transfer-Encoding: gzip\r\n", hidden},
      {host + "Transfer-Encoding: identity\r\n", hidden},
      {host + "Transfer-Encoding: chunked, gzip\r\n", hidden},
      {host + "Transfer-Encoding: chunked, chunked\r\n", chunked_hidden},
      {host + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", chunked_hidden},
      {host + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", chunked_hidden},
      {host + "Transfer-Encoding: \r\n", hidden},
      {host + "Host: evil.example\r\nContent-Length: 0\r\n", ""},
  };
  for (auto& k : cases) {
    HttpConn c(p);
    ASSERT_TRUE(c.SendRaw("POST /echo HTTP/1.1\r\n" + k.head + "\r\n" + k.body));
    EXPECT_EQ(c.Read().status, 400) << k.head;
    EXPECT_TRUE(c.PeerClosed()) << k.head;
  }
  EXPECT_EQ(ran.load(), 0);

  // One chunked coding, in any case, is the framing that works.
  HttpConn ok(p);
  // The handler replies with the body's size, so "3" shows that the chunk was decoded to "abc" and
  // that its framing was not counted.
  ASSERT_TRUE(ok.SendRaw("POST /echo HTTP/1.1\r\n" + host + "Transfer-Encoding: Chunked\r\n\r\n" +
                         "3\r\nabc\r\n0\r\n\r\n"));
  HttpReply r = ok.Read();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "3");
}

// An absolute-form target names the host the request is for; the Host guard judges that.
TEST_F(ServerTest, AbsoluteFormTargetIsJudgedByItsAuthority) {
  Running srv(Options{});
  int p = srv.port();
  std::string own = "127.0.0.1:" + std::to_string(p);
  // The first two cases put the foreign name in the target and then in the Host header. The target
  // decides both times: a foreign one gives 403 despite a correct Host, and a correct one gives
  // 200 despite a foreign Host. An empty authority is malformed and gives 400 instead of falling
  // back to Host.
  struct Case {
    std::string target;
    std::string host;
    int status;
  } cases[] = {
      {"http://evil.example:" + std::to_string(p) + "/api/health", own, 403},
      {"http://" + own + "/api/health", "evil.example", 200},
      {"http://" + own + "/api/health?x=1", own, 200},
      {"http:///api/health", own, 400},
  };
  for (auto& k : cases) {
    HttpReply r = HttpDo(p, "GET", k.target, {"Host: " + k.host});
    EXPECT_EQ(r.status, k.status) << k.target << " Host: " << k.host;
  }
}

// A foreign Host or Origin is refused on the header: the body is neither waited for nor
// stored, and the connection closes after the 403.
TEST_F(ServerTest, RefusalsComeBeforeTheBody) {
  std::atomic<int> ran{0};
  Running srv(Options{}, {}, [&](Engine& e) {
    e.POST("/upload", [&](http::Ctx& c) {
      ran++;
      c.Text(200, "stored");
    });
  });
  int p = srv.port();
  std::string port = std::to_string(p);
  // Three headers that must be refused: a foreign Host, a foreign Origin behind a correct Host,
  // and the same with Expect: 100-continue, where the client asks whether it should send the body
  // at all.
  for (std::string extra : {"Host: evil.example:" + port + "\r\n",
                            "Host: 127.0.0.1:" + port + "\r\nOrigin: http://evil.example\r\n",
                            "Host: 127.0.0.1:" + port +
                                "\r\nOrigin: http://evil.example\r\nExpect: 100-continue\r\n"}) {
    HttpConn c(p);
    // A 60 MB upload of which only the first bytes are ever sent.
    ASSERT_TRUE(c.SendRaw("POST /upload HTTP/1.1\r\n" + extra + "Content-Length: 62914560\r\n\r\n" +
                          std::string(1000, 'x')));
    // 62913560 bytes are still owed at this point. A server that waited for the body would not
    // answer within three seconds, so the timeout is what makes this check meaningful.
    HttpReply r = c.Read(false, std::chrono::seconds(3));
    EXPECT_EQ(r.status, 403) << extra;
    EXPECT_TRUE(c.PeerClosed()) << extra;
  }
  EXPECT_EQ(ran.load(), 0);
}

TEST_F(ServerTest, MultipartUploadsBeyondTheMemoryBudgetGoToDisk) {
  Running srv(Options{}, {}, [](Engine& e) {
    e.POST("/upload", [](http::Ctx& c) {
      auto form = http::ParseMultipart(c.req);
      if (!form) return c.Error(400, form.error().message());
      const auto* f = form->File("file");
      // in_memory tells whether the part was kept in memory or on disk; the digest is taken
      // through ReadAll, which has to work for both.
      c.JsonReply(200, base::Json{{"in_memory", f->in_memory()},
                                  {"sha", base::Sha256Hex(f->ReadAll().value())},
                                  {"note", form->Value("note")}});
    });
  });
  // The sizes lie on either side of the 8 MiB budget: 1000 bytes, and 9 MiB or 9437184 bytes. The
  // larger one also needs the default limit for whole bodies to be above 9 MiB, as no ServerConfig
  // field is set here.
  for (size_t size : {size_t(1000), size_t(9) << 20}) {
    std::string file(size, 'q');
    // A part ends at CRLF followed by the boundary, so a lone carriage return in the data looks
    // like the start of an ending. The parser must keep it, and the digest would show its loss.
    file[size / 2] = '\r';
    std::string body =
        "--b0\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhi\r\n"
        "--b0\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f.bin\"\r\n\r\n" +
        file + "\r\n--b0--\r\n";
    HttpReply r = HttpDo(srv.port(), "POST", "/upload",
                         {"Content-Type: multipart/form-data; boundary=b0"}, body);
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = base::ParseJson(r.body).value();
    EXPECT_EQ(j["in_memory"], size < (8u << 20)) << size;
    EXPECT_EQ(j["sha"], base::Sha256Hex(file));
    EXPECT_EQ(j["note"], "hi");
  }
}

TEST_F(ServerTest, SampleVaultIsLaidDownAndOpened) {
  Options o;
  // Setting the assets here keeps Running from putting in the test tree.
  o.assets = EmbeddedAssets();
  o.sample_vaults = {{"zh-CN", &base::EmbeddedTreeSampleVault()},
                     {"en-US", &base::EmbeddedTreeSampleVaultEn()}};
  Running srv(std::move(o));
  int p = srv.port();
  HttpReply first = HttpDo(p, "POST", "/api/setup/sample", {"Content-Type: application/json"},
                           R"({"locale":"en-US"})");
  ASSERT_EQ(first.status, 200) << first.body;
  auto j = base::ParseJson(first.body).value();
  // The sample goes below the global configuration directory, which the fixture points at a
  // temporary one, so the user's own configuration is not touched.
  std::string root = base::GlobalConfigDir() + "/sample_vault_en";
  EXPECT_EQ(j["vault"], root);
  EXPECT_EQ(j["created"], true);
  EXPECT_EQ(vault::VaultRoot(), root);
  EXPECT_TRUE(std::filesystem::is_directory(root + "/personal/post"));

  // Asked again with reuse while a sample is open: nothing changes.
  HttpReply again =
      HttpDo(p, "POST", "/api/setup/sample", {}, R"({"locale":"zh-CN","reuse_open_sample":true})");
  // The request names the other locale, yet the English sample stays open: with reuse_open_sample
  // an open sample wins over the locale. The two members are the whole reply, without the created
  // member of the first one.
  EXPECT_EQ(base::ParseJson(again.body).value(), (base::Json{{"vault", root}, {"opened", false}}));
  // The page carries the token of the vault it was rendered for. A client sends it back in
  // X-TOLV-Vault, which lets the server recognise a write from a page that belongs to an earlier
  // vault.
  HttpReply page = HttpDo(p, "GET", "/");
  EXPECT_NE(page.body.find("window.TOLV_VAULT_TOKEN = \"" + vault::VaultToken() + "\";"),
            std::string::npos);
  service::CloseVault();
}

TEST_F(ServerTest, RecoveryAnswers500AndKeepsServing) {
  logging::Capture cap;
  Running srv(Options{}, {}, [](Engine& e) {
    e.GET("/boom", [](http::Ctx& c) {
      // The lookup of the missing key throws while the arguments are evaluated, before Text runs.
      // No part of a reply exists yet, so the server is free to answer 500.
      c.Text(200, localize::catalog::Value("no.such.key_000000", "zh-CN"));
    });
  });
  HttpConn c(srv.port());
  HttpReply r =
      c.Request("GET", "/boom", {"Authorization: Bearer hidden-value", "Cookie: tolv_token=zzz"});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "");
  EXPECT_TRUE(cap.Contains("missing locale message: no.such.key_000000"));
  // The log has to explain the failure without giving away credentials: the message is there, the
  // values of Authorization and Cookie are not.
  EXPECT_FALSE(cap.Contains("hidden-value"));
  EXPECT_FALSE(cap.Contains("zzz"));
  // Sent on the same connection, so it shows that the exception cost neither the connection nor
  // the server.
  EXPECT_EQ(c.Request("GET", "/api/health").status, 200);
}

TEST_F(ServerTest, VaultGuardsOnTheApiGroup) {
  std::atomic<int> released{0};
  Options o;
  // Without a vault there is no editor instance, so the name is empty; any open vault gets the
  // same fixed name here.
  o.hooks.vault_editor_instance = [](const std::string& root) {
    return root.empty() ? "" : "inst-1";
  };
  // The hook decides whether an editor's request may run. A filled optional admits it, and its
  // release action runs when the held object goes away; an empty one makes the server answer 409.
  // Filling it takes both an open vault and the matching instance name.
  o.hooks.enter_vault_editor_request = [&](const std::string& root, const std::string& inst) {
    std::optional<base::ScopedRelease> held;
    if (!root.empty() && inst == "inst-1") held.emplace([&] { released++; });
    return held;
  };
  // The probe is registered on the api group rather than on the engine, so it runs behind the
  // guards that are tested here.
  o.register_api_routes = [](RouterGroup& api) {
    api.GET("/probe", [](http::Ctx& c) { c.JsonReply(200, base::Json{{"ok", true}}); });
    api.POST("/probe", [](http::Ctx& c) { c.JsonReply(200, base::Json{{"ok", true}}); });
  };
  Running srv(std::move(o));
  int p = srv.port();

  // No vault: 428 in the request's language, except health and setup.
  HttpReply zh = HttpDo(p, "GET", "/api/probe");
  EXPECT_EQ(zh.status, 428);
  EXPECT_EQ(base::ParseJson(zh.body).value()["error"],
            localize::catalog::Value("api.vault.not_configured", "zh-CN"));
  HttpReply en = HttpDo(p, "GET", "/api/probe", {"Accept-Language: en-GB,en;q=0.8"});
  EXPECT_EQ(base::ParseJson(en.body).value()["error"],
            "No vault is configured. Complete setup first");
  EXPECT_EQ(HttpDo(p, "GET", "/api/health").status, 200);
  // "en" is not a supported locale name, so the handler's own 400 proves that setup can be reached
  // without a vault, where other routes give 428.
  HttpReply sample = HttpDo(p, "POST", "/api/setup/sample", {}, R"({"locale":"en"})");
  EXPECT_EQ(sample.status, 400);
  EXPECT_EQ(base::ParseJson(sample.body).value()["error"], "Unsupported locale");
  // The editor check comes before the check for a vault: the same request without the header got
  // 428 above, but with it gets 409.
  HttpReply editor_no_vault = HttpDo(p, "GET", "/api/probe", {"X-TOLV-Editor-Instance: inst-1"});
  EXPECT_EQ(editor_no_vault.status, 409);
  EXPECT_EQ(base::ParseJson(editor_no_vault.body).value()["code"], "vault_changed");
  EXPECT_FALSE(editor_no_vault.Has("Access-Control-Allow-Methods"));

  testing::TempDir vault;
  // The vault opens while the server is already running, so the guards must look at the current
  // state for each request.
  vault::SetupVault(vault.path());
  std::string token = vault::VaultToken();
  logging::Capture cap;
  // A stale vault token refuses a write but not a read, and a write without a token passes. The
  // sample route takes no part in either check: its 400 comes from the handler. For editors the
  // instance name decides, for reads too.
  struct Case {
    const char* method;
    const char* target;
    std::vector<std::string> headers;
    int status;
  } cases[] = {
      {"POST", "/api/probe", {"X-TOLV-Vault: 0000000000000000"}, 409},
      {"GET", "/api/probe", {"X-TOLV-Vault: 0000000000000000"}, 200},
      {"POST", "/api/probe", {}, 200},
      {"POST", "/api/probe", {"X-TOLV-Vault: " + token}, 200},
      {"POST", "/api/setup/sample", {"X-TOLV-Vault: 0000000000000000"}, 400},  // not guarded
      {"GET", "/api/probe", {"X-TOLV-Editor-Instance: inst-1"}, 200},
      {"GET", "/api/probe", {"X-TOLV-Editor-Instance: inst-2"}, 409},
      {"POST", "/api/setup/sample", {"X-TOLV-Editor-Instance: inst-2"}, 400},  // ignored
  };
  for (auto& k : cases) {
    HttpReply r =
        HttpDo(p, k.method, k.target, k.headers, k.method == std::string("POST") ? "{}" : "");
    EXPECT_EQ(r.status, k.status) << k.method << " " << k.target << " " << k.headers[0];
    // The refusal names the current vault by its last path component alone, so the client can say
    // what it changed to without learning the full path.
    if (k.status == 409) {
      auto j = base::ParseJson(r.body).value();
      EXPECT_EQ(j["code"], "vault_changed");
      EXPECT_EQ(j["vault"], base::BaseName(vault.path()));
      EXPECT_EQ(j["error"], localize::catalog::Value("api.vault.changed", "zh-CN"));
    }
  }
  // One request in this test had both an open vault and the name inst-1, so exactly one hold was
  // taken and given back. The earlier inst-1 request came before there was a vault and held
  // nothing.
  EXPECT_EQ(released.load(), 1);
  EXPECT_TRUE(
      cap.Contains("[vault] rejected write for stale vault: path=\"/api/probe\" "
                   "client_token=\"0000000000000000\" current_token=" +
                   token));
}

// The three replies that speak the request's language decide it alike: a present but empty or
// blank Accept-Language is no header, so the system locale (English here) applies.
TEST_F(ServerTest, BlankAcceptLanguageCountsAsAbsent) {
  // Replaces the fixture's Chinese locale until the end of this test. That separates the cases:
  // with no header the system's English applies, while a header naming an unsupported language
  // such as fr falls back to Chinese. A blank header taken for an unsupported one would thus show
  // up as Chinese.
  testing::ScopedEnv lang("LANG", "en_US.UTF-8");
  const std::string zh_text = "名称不能为空";
  const std::string en_text = localize::TranslateMessage("en-US", zh_text);
  // Without a real translation the two languages would read alike and the comparisons below would
  // prove nothing.
  ASSERT_NE(en_text, zh_text);
  Options o;
  o.register_api_routes = [zh_text](RouterGroup& api) {
    // The route lies under /setup, so it answers without a vault. The handler always writes the
    // Chinese text, and any English in the reply comes from the rewrite that runs after it.
    api.GET("/setup/fail", [zh_text](http::Ctx& c) { c.Error(400, zh_text); });
    api.GET("/probe", [](http::Ctx& c) { c.JsonReply(200, base::Json{{"ok", true}}); });
  };
  Running srv(std::move(o));
  int p = srv.port();
  struct Case {
    std::vector<std::string> headers;
    std::string want;  // the locale the replies are in
  } cases[] = {
      {{}, "en-US"},
      {{"Accept-Language:"}, "en-US"},
      {{"Accept-Language: \t  "}, "en-US"},
      {{"Accept-Language: en-US"}, "en-US"},
      {{"Accept-Language: en-GB,en;q=0.8"}, "en-US"},
      {{"Accept-Language: zh-CN"}, "zh-CN"},
      {{"Accept-Language: zh-TW,en;q=0.5"}, "zh-CN"},
      {{"Accept-Language: fr"}, "zh-CN"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.headers.empty() ? "<no header>" : k.headers[0]);
    bool en = k.want == "en-US";

    // Three replies are checked per header: the guard's 428, the editor check's 409, and an error
    // text from a handler. They must agree on the language.
    HttpReply not_configured = HttpDo(p, "GET", "/api/probe", k.headers);
    EXPECT_EQ(not_configured.status, 428);
    EXPECT_EQ(base::ParseJson(not_configured.body).value()["error"],
              localize::catalog::Value("api.vault.not_configured", k.want));

    std::vector<std::string> editor = k.headers;
    // No vault is open, so any instance name is out of date and draws the 409.
    editor.push_back("X-TOLV-Editor-Instance: gone");
    HttpReply changed = HttpDo(p, "GET", "/api/probe", editor);
    EXPECT_EQ(changed.status, 409);
    base::Json j = base::ParseJson(changed.body).value();
    EXPECT_EQ(j["code"], "vault_changed");
    EXPECT_EQ(j["error"], localize::catalog::Value("api.vault.changed", k.want));

    HttpReply failed = HttpDo(p, "GET", "/api/setup/fail", k.headers);
    EXPECT_EQ(failed.status, 400);
    EXPECT_EQ(base::ParseJson(failed.body).value()["error"], en ? en_text : zh_text);
  }
}

// The English rewrite of an error reply changes `error` only: every other member keeps its
// text as the handler wrote it, and the members come sorted by name.
TEST_F(ServerTest, EnglishErrorRewriteKeepsOtherMembersAsWritten) {
  const std::string en_text = localize::TranslateMessage("en-US", "名称不能为空");
  Options o;
  o.register_api_routes = [](RouterGroup& api) {
    api.GET("/setup/fail", [](http::Ctx& c) {
      c.Text(400, R"({"z":1.50,"error":"名称不能为空","a":"x\u0026y","m":{"n":[1e3, 2.0]}})",
             "application/json; charset=utf-8");
    });
  };
  Running srv(std::move(o));
  HttpReply en = HttpDo(srv.port(), "GET", "/api/setup/fail", {"Accept-Language: en-US"});
  EXPECT_EQ(en.status, 400);
  // Besides the new order, the space inside the array is gone: the spelling of values survives,
  // the white space between them does not.
  EXPECT_EQ(en.body,
            R"({"a":"x\u0026y","error":")" + en_text + R"(","m":{"n":[1e3,2.0]},"z":1.50})");
  // The translated text has another length, so the header must be worked out after the rewrite.
  EXPECT_EQ(en.Header("Content-Length"), std::to_string(en.body.size()));
  // In Chinese there is nothing to translate, so the body goes out byte for byte, with its order
  // and spacing untouched.
  HttpReply zh = HttpDo(srv.port(), "GET", "/api/setup/fail", {"Accept-Language: zh-CN"});
  EXPECT_EQ(zh.body, R"({"z":1.50,"error":"名称不能为空","a":"x\u0026y","m":{"n":[1e3, 2.0]}})");
}

TEST_F(ServerTest, RequestLogRedactsTokenAndPaths) {
  Running srv(Options{});
  {
    logging::Capture cap;
    HttpDo(srv.port(), "GET", "/api/health?path=a&token=secret");
    EXPECT_FALSE(cap.Contains("[HTTP]"));  // INFO: no request line
  }
  // Request lines are written at DEBUG, so the level has to go up before the requests are sent.
  logging::SetLevel(logging::Level::kDebug);
  logging::Capture cap;
  HttpDo(srv.port(), "GET", "/api/health?token=secret&path=a");
  HttpDo(srv.port(), "GET", "/attachments/2024/holiday.png");
  // The path parameter is logged as its key. Several log lines can then be tied to the same file
  // without naming it.
  std::string key = base::PathKey("a");
  bool found = false;
  for (auto& l : cap.Lines()) {
    if (l.message.find("[HTTP]") == std::string::npos) continue;
    EXPECT_EQ(l.message.find("secret"), std::string::npos) << l.message;
    EXPECT_EQ(l.message.find("holiday"), std::string::npos) << l.message;
    // The parameters come out sorted by name, so path precedes token although the request had them
    // the other way round. The token is replaced by three asterisks, which appear percent-encoded
    // as %2A%2A%2A.
    if (l.message.find("\"/api/health?path=" + key + "&token=%2A%2A%2A\"") != std::string::npos) {
      found = true;
      EXPECT_NE(l.message.find("| 200 |"), std::string::npos) << l.message;
      EXPECT_NE(l.message.find("| GET      \""), std::string::npos) << l.message;
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(RedactTarget("/x?a=1"), "/x?a=1");
  // An empty token hides nothing and is left as it is, just like a target without sensitive
  // parameters.
  EXPECT_EQ(RedactTarget("/x?token="), "/x?token=");
}

// Every line as the process output receives it, prefix included.
class RawLines : public logging::Sink {
 public:
  // Server threads and the test log at the same time, hence the lock. The text is copied because
  // the view is not kept valid beyond the call by anything here.
  void Write(std::string_view line) override {
    std::lock_guard l(mu_);
    lines_.emplace_back(line);
  }
  // Hands over the lines and leaves the list empty in one step under the lock, so each call
  // returns what was written since the previous one and no line is lost in between.
  std::vector<std::string> Take() {
    std::lock_guard l(mu_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Vault paths, request targets and outside texts that carry a line feed or quotes: each log
// line stays one line, names vault files by key at INFO and above, and never spells an
// attachment's name, however its target is encoded.
TEST_F(ServerTest, LogLinesKeepOutsideTextOnOneLineAndKeyVaultPaths) {
  testing::TempDir dir;
  vault::SetupVault(dir.path());
  // The database directory belongs to the vault, so the vault must be set up first.
  ASSERT_TRUE(models::InitDB(vault::DatabaseDir()));
  service::ResetDocLookup();
  auto full = [&](const std::string& rel) { return dir.Join(rel); };
  // A lambda without a result, so ASSERT may leave it early. It leaves the lambda but not the
  // test; the recorded failure still counts.
  auto save = [](const std::string& rel, std::string_view text) {
    auto path = vault::RelPath::Parse(rel);
    ASSERT_TRUE(path) << rel;
    ASSERT_TRUE(service::SaveDoc(service::VaultScope::Current(), *path, text)) << rel;
  };
  auto reconcile = [] {
    (void)service::ReconcileIndex(Context::Background(), service::VaultScope::Current());
  };
  // Starts with a line feed and goes on in the shape of a genuine log line. If it reached the
  // output unescaped, the rest would stand there as a separate ERROR entry that nobody logged.
  const std::string forged = "\n2026-01-01 x.cpp:1: [ERROR] forged \"quoted\"";
  const std::string forged_doc = "personal/post/forged" + forged + ".md";
  const std::string attachment_key = base::PathKey("personal/attachments/2024/holiday.png");

  testing::WriteFile(full("personal/attachments/2024/holiday.png"), "\x89PNG\r\n\x1a\nbytes");
  Options opts;
  opts.hooks.ensure_attachment = [](const Context&, const std::string&) -> Status { return Ok(); };
  Running srv(std::move(opts), {}, [&](Engine& e) {
    e.GET("/boom", [&](http::Ctx&) { throw std::runtime_error("handler failed" + forged); });
  });
  int port = srv.port();
  // Returns an action to run later instead of sending at once, so a request's log lines are
  // collected under its own case. The target is copied into a string that the action owns.
  auto get = [&](std::string_view target, std::vector<std::string> headers = {}) {
    return [&, target = std::string(target), headers] { HttpDo(port, "GET", target, headers); };
  };

  struct Case {
    std::string name;
    std::function<void()> act;
    std::string expect;                  // a line the action must have written
    std::vector<std::string> forbidden;  // texts no line may hold
  };
  // The first case changes files behind the service's back, one renamed and one deleted, and lets
  // the reconcile run notice both. The second does the same with a name that itself contains a
  // forged log line. The third brings outside text in through an exception, the query and the
  // Referer.
  std::vector<Case> cases = {
      {"move drift and orphan",
       [&] {
         save("personal/post/old/secret-move.md", "# Move\nbody");
         save("personal/post/secret-lost.md", "lost");
         std::filesystem::create_directories(full("personal/post/new"));
         std::filesystem::rename(full("personal/post/old/secret-move.md"),
                                 full("personal/post/new/secret-move.md"));
         std::filesystem::remove(full("personal/post/secret-lost.md"));
         reconcile();
       },
       "[reconcile] repaired move drift: id=",
       {"secret-move", "secret-lost", "personal/post"}},
      {"document named with a line feed and quotes",
       [&] {
         save(forged_doc, "forged body");
         auto rel = vault::RelPath::Parse(forged_doc);
         ASSERT_TRUE(rel);
         ASSERT_TRUE(service::GetDocForEditor(Context::Background(), service::VaultScope::Current(),
                                              *rel, std::nullopt));
         std::filesystem::create_directories(full("personal/post/moved"));
         std::filesystem::rename(full(forged_doc),
                                 full("personal/post/moved/forged" + forged + ".md"));
         reconcile();
       },
       "[sync-doc] save writing changed bytes (path_key=" + base::PathKey(forged_doc),
       {"forged", "forged body"}},
      {"handler error with a line feed, path query and referer",
       get("/boom?path=personal/secret-q.md",
           {"Referer: http://127.0.0.1/doc?path=personal/secret-ref.md", "X-Note: a \"b\" c"}),
       "[Recovery] panic recovered: method=\"GET\" target=\"/boom?path=" +
           base::PathKey("personal/secret-q.md") + "\"",
       {"secret-q", "secret-ref"}},
  };
  // Different spellings of one attachment: %61 is the letter a, %64 is d and %2F is a slash, mixed
  // with doubled slashes and dot segments. Each must be logged under the same key, so the target
  // has to be brought to one form before the key is computed; otherwise an unusual spelling would
  // slip through with the file name in it.
  for (std::string_view target :
       {"/attachments/2024/holiday.png", "/%61ttachments/2024/holiday.png",
        "/attachments%2F2024%2Fholiday.png", "//attachments/2024/holiday.png",
        "/attachments//2024/./holiday.png", "/attachments/2024/../2024/holi%64ay.png",
        "/static/../attachments/2024/holiday.png",
        "/%61ttachments/2024/holiday.png?path=2024/holiday.png&token=secret"}) {
    cases.push_back({std::string(target),
                     get(target),
                     "\"/attachments/" + attachment_key,
                     {"holiday", "holi%64ay", "secret"}});
  }

  // The log output and the database are process-wide. Restoring them from a destructor covers
  // every way out of the test, so later tests do not inherit the sink.
  struct Restore {
    ~Restore() {
      logging::SetOutput(nullptr, false);
      models::CloseDB();
    }
  } restore;
  auto sink = std::make_shared<RawLines>();
  logging::SetOutput(sink, true);
  // DEBUG adds the request lines, which makes the check stricter: they too must hide names and
  // stay on one line.
  logging::SetLevel(logging::Level::kDebug);
  for (const Case& c : cases) {
    c.act();
    bool seen = false;
    for (const std::string& raw : sink->Take()) {
      std::string_view text(raw);
      // The first line break must also be the last character. For "a\nb\n" the size is 4 but the
      // first break is at 1, not 3, so it is reported as more than one line.
      if (!text.ends_with('\n') || text.find_first_of("\r\n") != text.size() - 1) {
        ADD_FAILURE() << c.name << ": not one line: " << raw;
        continue;
      }
      text.remove_suffix(1);
      auto line = testing::ParseLogLine(text);
      if (!line) {
        ADD_FAILURE() << c.name << ": not a log line: " << raw;
        continue;
      }
      for (const std::string& bad : c.forbidden)
        EXPECT_EQ(line->message.find(bad), std::string::npos) << c.name << ": " << raw;
      // A case may write several lines. One of them has to hold the expected text, while the
      // forbidden texts are checked in all that parse.
      seen = seen || line->message.find(c.expect) != std::string::npos;
    }
    EXPECT_TRUE(seen) << c.name << ": no line holds " << c.expect;
  }
}

TEST_F(ServerTest, TraceHeaderNeedsSixteenHexDigits) {
  Running srv(Options{});
  logging::SetLevel(logging::Level::kDebug);
  // The four ids have 16, 15 and 17 digits, and 16 characters of which the last is no hex digit.
  // An id that does not fit leaves no trace lines, so arbitrary header text is not copied into the
  // log. The body "{}" makes the handler answer 400, the status the closing trace line reports.
  for (auto [id, traced] :
       {std::pair{"0123456789abcdef", true}, std::pair{"0123456789abcde", false},
        std::pair{"0123456789abcdef0", false}, std::pair{"0123456789abcdeg", false}}) {
    logging::Capture cap;
    HttpDo(srv.port(), "POST", "/api/setup/sample",
           {std::string("X-TOLV-Vault-Switch-Trace: ") + id}, "{}");
    EXPECT_EQ(cap.Contains("[vault-switch] received (id=" + std::string(id) +
                           ", method=POST, path=/api/setup/sample)"),
              traced)
        << id;
    EXPECT_EQ(cap.Contains("status=400, elapsed_ms="), traced) << id;
  }
}

TEST_F(ServerTest, Attachments) {
  testing::TempDir vault;
  std::string att = vault.Join("personal/attachments");
  testing::WriteFile(att + "/2024/pic.png", "\x89PNG\r\n\x1a\nimagebytes");
  testing::WriteFile(att + "/files/report.pdf", "%PDF-1.4 report");
  testing::WriteFile(vault.Join("outside.txt"), "outside");
  // Two links: one leads out of the attachments directory, the other to a directory inside it.
  // Both are expected to give 404 below, so links are refused as such and not by where they point.
  ASSERT_EQ(::symlink(vault.Join("outside.txt").c_str(), (att + "/link.txt").c_str()), 0);
  ASSERT_EQ(::symlink(vault.Join("personal/attachments/2024").c_str(), (att + "/dirlink").c_str()),
            0);

  std::atomic<bool> cloud_down{false};
  Options o;
  // Stands for fetching a file that is not stored locally. The flag is atomic because the test
  // changes it while server threads read it.
  o.hooks.ensure_attachment = [&](const Context&, const std::string&) -> Status {
    if (cloud_down) return Fail(Error("offline"));
    return Ok();
  };
  Running srv(std::move(o));
  int p = srv.port();
  EXPECT_EQ(HttpDo(p, "GET", "/attachments/2024/pic.png").status, 404);  // no vault
  vault::SetupVault(vault.path());

  HttpReply pic = HttpDo(p, "GET", "/attachments/2024/pic.png", {"Accept-Encoding: gzip"});
  EXPECT_EQ(pic.status, 200);
  EXPECT_EQ(pic.body, "\x89PNG\r\n\x1a\nimagebytes");
  EXPECT_EQ(pic.Header("Content-Type"), "image/png");
  EXPECT_FALSE(pic.Has("Content-Disposition"));
  EXPECT_FALSE(pic.Has("Content-Encoding"));
  HttpReply again = HttpDo(p, "GET", "/attachments/2024/pic.png",
                           {"If-Modified-Since: " + pic.Header("Last-Modified")});
  EXPECT_EQ(again.status, 304);

  // A PDF is sent as a download, while the image above has no Content-Disposition and can be shown
  // in place.
  HttpReply pdf = HttpDo(p, "GET", "/attachments/files/report.pdf", {"Range: bytes=0-3"});
  EXPECT_EQ(pdf.status, 206);
  EXPECT_EQ(pdf.body, "%PDF");
  EXPECT_EQ(pdf.Header("Content-Disposition"), "attachment");
  // Validators against the file's own date: a stale one gets the whole file (If-Range) or
  // 412 (If-Unmodified-Since).
  std::string modified = pdf.Header("Last-Modified");
  std::string long_ago = "Sat, 01 Jan 2000 00:00:00 GMT";
  std::string later = "Fri, 01 Jan 2100 00:00:00 GMT";
  // A range is honoured when If-Range repeats the file's exact date; with an older date or any tag
  // the whole file is sent, since these files are matched by date. If-Unmodified-Since gives 412
  // when the file is newer than the date, with or without a range, and a value that is no date is
  // ignored.
  struct Conditional {
    std::vector<std::string> headers;
    int status;
  } conditionals[] = {
      {{"Range: bytes=0-3", "If-Range: " + modified}, 206},
      {{"Range: bytes=0-3", "If-Range: " + long_ago}, 200},
      {{"Range: bytes=0-3", "If-Range: \"some-tag\""}, 200},
      {{"Range: bytes=0-3", "If-Range: W/\"some-tag\""}, 200},
      {{"If-Unmodified-Since: " + long_ago}, 412},
      {{"Range: bytes=0-3", "If-Unmodified-Since: " + long_ago}, 412},
      {{"If-Unmodified-Since: " + modified}, 200},
      {{"If-Unmodified-Since: " + later}, 200},
      {{"If-Unmodified-Since: not a date"}, 200},
  };
  for (auto& k : conditionals) {
    HttpReply r = HttpDo(p, "GET", "/attachments/files/report.pdf", k.headers);
    EXPECT_EQ(r.status, k.status) << k.headers.back();
    if (k.status == 200) {
      EXPECT_EQ(r.body, "%PDF-1.4 report") << k.headers.back();
    } else if (k.status == 412) {
      EXPECT_EQ(r.body, "") << k.headers.back();
    }
  }

  // A path that steps out with dot segments is malformed and gives 400, even when the dots are
  // percent-encoded. What is simply not served, be it missing, a link or a directory, gives 404
  // without saying which.
  struct Case {
    const char* method;
    const char* target;
    int status;
  } cases[] = {
      {"GET", "/attachments/../outside.txt", 400},
      {"GET", "/attachments/%2e%2e/outside.txt", 400},
      {"GET", "/attachments/2024/../../../outside.txt", 400},
      {"GET", "/attachments/missing.png", 404},
      {"GET", "/attachments/link.txt", 404},
      {"GET", "/attachments/dirlink/pic.png", 404},
      {"GET", "/attachments/2024", 404},
      {"HEAD", "/attachments/2024/pic.png", 200},
  };
  for (auto& k : cases) {
    HttpConn c(p);
    HttpReply r = c.Request(k.method, k.target);
    EXPECT_EQ(r.status, k.status) << k.target;
    if (k.status >= 400) {
      EXPECT_EQ(r.body, "") << k.target;
    }
    // The file may turn up later, so a browser must not remember the miss.
    if (k.status == 404) {
      EXPECT_EQ(r.Header("Cache-Control"), "no-store") << k.target;
    }
  }

  // The image is still on disk, yet GET now fails: the hook is asked before the local file is
  // used. 503 with Retry-After marks the failure as temporary, in contrast to a 404.
  cloud_down = true;
  HttpReply down = HttpDo(p, "GET", "/attachments/2024/pic.png");
  EXPECT_EQ(down.status, 503);
  EXPECT_EQ(down.Header("Retry-After"), "3");
  EXPECT_EQ(down.Header("Cache-Control"), "no-store");
  HttpConn hc(p);
  EXPECT_EQ(hc.Request("HEAD", "/attachments/2024/pic.png").status, 200);  // no fetch for HEAD
}

TEST_F(ServerTest, StreamedRepliesArriveAsTheyAreWritten) {
  std::atomic<bool> second_may_go{false};
  Running srv(Options{}, {}, [&](Engine& e) {
    // The handler sends its first event and then waits until the test allows the second. If the
    // server gathered the reply before sending it, the client would see nothing and the wait would
    // run out, so the test tells real streaming from buffering. The length is unknown when the
    // head goes out, hence the chunked framing.
    auto stream = [&](http::Ctx& c) {
      c.res.headers.Set("Content-Type", "text/event-stream");
      c.res.headers.Set("Cache-Control", "no-cache");
      c.res.Write("data: {\"delta\":\"one\"}\n\n");
      EXPECT_TRUE(Eventually([&] { return second_may_go.load(); }));
      c.res.Write("data: {\"done\":true}\n\n");
    };
    e.POST("/api/stream", stream);
    e.GET("/events", stream);
  });
  HttpConn c(srv.port());
  ASSERT_TRUE(c.Send("POST", "/api/stream", {}, "{}"));
  HttpReply head = c.ReadHeadersOnly();
  ASSERT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(c.ReadChunk(), "data: {\"delta\":\"one\"}\n\n");  // before the handler finished
  second_may_go = true;
  EXPECT_EQ(c.ReadChunk(), "data: {\"done\":true}\n\n");
  // The empty chunk is the end mark. It must be read before the connection can be used for another
  // request.
  EXPECT_EQ(c.ReadChunk(), "");
  EXPECT_EQ(c.Request("GET", "/api/health").status, 200);  // keep-alive after a stream

  // Outside /api a stream is compressed as it goes.
  second_may_go = true;
  HttpReply gz = HttpDo(srv.port(), "GET", "/events", {"Accept-Encoding: gzip"});
  EXPECT_EQ(gz.Header("Content-Encoding"), "gzip");
  // Gunzip accepts a complete stream alone, so this also checks that the compressor is finished
  // off when the handler returns.
  EXPECT_EQ(Gunzip(gz.body), "data: {\"delta\":\"one\"}\n\ndata: {\"done\":true}\n\n");
}

TEST_F(ServerTest, BlockingHandlersDoNotStarveOthers) {
  // Twelve handlers that only return once all twelve run at the same time: more than the
  // network threads, so the rest must have gone to workers; health still answers meanwhile.
  constexpr int kN = 12;
  std::atomic<int> inside{0};
  Running srv(Options{}, {}, [&](Engine& e) {
    e.GET("/block", [&](http::Ctx& c) {
      inside++;
      // The wait is limited to five seconds: with too few threads the handlers give up and answer
      // "alone", so the test fails instead of hanging.
      bool together = Eventually([&] { return inside >= kN; }, std::chrono::seconds(5));
      c.Text(200, together ? "together" : "alone");
    });
  });
  std::vector<std::unique_ptr<HttpConn>> conns;
  // Eleven requests are sent first and must all be inside their handler before health is asked.
  // The twelfth then completes the group and lets everyone go.
  for (int i = 0; i < kN - 1; ++i) {
    conns.push_back(std::make_unique<HttpConn>(srv.port()));
    conns.back()->Send("GET", "/block");
  }
  ASSERT_TRUE(Eventually([&] { return inside >= kN - 1; }));
  EXPECT_EQ(HttpDo(srv.port(), "GET", "/api/health").status, 200);
  conns.push_back(std::make_unique<HttpConn>(srv.port()));
  conns.back()->Send("GET", "/block");
  for (auto& c : conns) EXPECT_EQ(c->Read().body, "together");
}

TEST_F(ServerTest, ReplyHeadsOnTheWire) {
  Running srv(Options{}, {}, [](Engine& e) {
    e.GET("/empty", [](http::Ctx& c) { c.AbortWithStatus(204); });
    // The handler sets a false length and date on purpose. Both must be replaced by the server's
    // own, as a length of 999 for a body of three bytes would leave the client waiting, while a
    // header without meaning for the framing passes through.
    e.GET("/own", [](http::Ctx& c) {
      c.res.headers.Set("Content-Length", "999");  // the server owns the framing fields
      c.res.headers.Set("Date", "yesterday");
      c.res.headers.Set("X-Extra", "kept");
      c.res.body = "abc";
    });
  });
  std::string host = srv.host();
  // Each request makes the server close at the end, through Connection: close or through HTTP/1.0,
  // because the reply is read until the connection closes. The length 34 is that of the health
  // body shown, so a version string of another length changes it.
  struct Case {
    std::string request;
    std::vector<std::string> want;    // lines the reply head must contain
    std::vector<std::string> absent;  // header names it must not carry
    std::string body;
  };
  const Case cases[] = {
      {"GET /api/health HTTP/1.1\r\n" + host + "\r\nConnection: close\r\n\r\n",
       {"HTTP/1.1 200 OK", "Connection: close", "Content-Length: 34",
        "Content-Type: application/json; charset=utf-8", "X-Content-Type-Options: nosniff"},
       {},
       R"({"status":"ok","version":"1.0.15"})"},
      // 1.0 closes unless asked to keep the connection.
      {"GET /api/health HTTP/1.0\r\n" + host + "\r\n\r\n",
       {"HTTP/1.0 200 OK"},
       {"Connection"},
       R"({"status":"ok","version":"1.0.15"})"},
      {"GET /api/health HTTP/1.0\r\n" + host +
           "\r\nConnection: keep-alive\r\n\r\n"
           "GET /nowhere HTTP/1.0\r\n" +
           host + "\r\n\r\n",
       {"HTTP/1.0 200 OK", "Connection: keep-alive", "Content-Length: 34", "HTTP/1.0 404 Not Found",
        "Content-Length: 18"},
       {"Connection"},
       "404 page not found"},
      {"GET /empty HTTP/1.1\r\n" + host + "\r\nConnection: close\r\n\r\n",
       {"HTTP/1.1 204 No Content"},
       {"Content-Length"},
       ""},
      {"GET /own HTTP/1.1\r\n" + host + "\r\nConnection: close\r\n\r\n",
       {"HTTP/1.1 200 OK", "Content-Length: 3", "X-Extra: kept",
        "Content-Type: text/plain; charset=utf-8"},
       {},
       "abc"},
  };
  for (const auto& c : cases) {
    HttpConn conn(srv.port());
    ASSERT_TRUE(conn.SendRaw(c.request)) << c.request;
    std::string raw = conn.ReadToClose();
    // With two requests on the connection, look at the last reply.
    size_t start = raw.rfind("HTTP/1.");
    ASSERT_NE(start, std::string::npos) << c.request;
    size_t end = raw.find("\r\n\r\n", start);
    ASSERT_NE(end, std::string::npos) << raw;
    // Adding 2 keeps the CRLF of the last header line, so each header line in head ends alike and
    // can be searched for in the same way.
    std::string head = raw.substr(start, end - start + 2);
    EXPECT_EQ(raw.substr(end + 4), c.body) << c.request;
    // The wanted lines may belong to any reply on the connection.
    for (const auto& line : c.want)
      EXPECT_NE(raw.find(line + "\r\n"), std::string::npos) << line << "\n" << raw;
    // The line feed in front and the colon behind tie the name to the start of a line, so it is
    // not found inside a value or a longer name. The search covers the last reply alone, as an
    // earlier one may rightly carry the header.
    for (const auto& name : c.absent)
      EXPECT_EQ(head.find("\n" + name + ":"), std::string::npos) << name << "\n" << head;
    EXPECT_EQ(head.find("Date: yesterday"), std::string::npos);
    size_t date = head.find("\r\nDate: ");
    ASSERT_NE(date, std::string::npos) << head;
    EXPECT_NE(head.find(" GMT\r\n", date), std::string::npos) << head;
    EXPECT_EQ(head.find("\r\nDate: ", date + 1), std::string::npos) << "one Date field\n" << head;
    EXPECT_EQ(head.find("Content-Length: 999"), std::string::npos);
  }
}

TEST_F(ServerTest, StalledConnectionsCloseAtTheirDeadlineButHandlersMayTakeLonger) {
  ServerConfig cfg;
  cfg.idle_timeout = std::chrono::seconds(1);
  cfg.read_timeout = std::chrono::seconds(1);
  Running srv(Options{}, cfg, [](Engine& e) {
    e.GET("/slow", [](http::Ctx& c) {
      // 1.6 seconds is longer than both timeouts of one second, so a deadline left running during
      // the handler would cut the reply off.
      std::this_thread::sleep_for(std::chrono::milliseconds(1600));
      c.Text(200, "late");
    });
  });
  // A handler slower than both timeouts still gets its reply out, and the connection lives.
  HttpConn slow(srv.port());
  EXPECT_EQ(slow.Request("GET", "/slow").body, "late");
  EXPECT_EQ(slow.Request("GET", "/api/health").status, 200);
  // Idle after a reply: closed after the idle timeout.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(slow.PeerClosed(std::chrono::seconds(4)));
  // The bound lies below the configured second because the server's idle time starts when it has
  // sent its reply, a little before the client takes t0.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(700));
  // A body that never arrives: cut off after the read timeout.
  HttpConn stalled(srv.port());
  // Announces 100 bytes and sends five, so the server is left in the middle of a body with nothing
  // more to read.
  stalled.SendRaw("POST /api/setup/sample HTTP/1.1\r\n" + srv.host() +
                  "\r\nContent-Length: 100\r\n\r\n{\"loc");
  EXPECT_TRUE(stalled.PeerClosed(std::chrono::seconds(4)));
}

TEST_F(ServerTest, PeerHangingUpCancelsTheRequestContext) {
  std::atomic<int> outcome{0};  // 1: cancelled, 2: ran to its end
  std::atomic<bool> watching{false};
  Running srv(Options{}, {}, [&](Engine& e) {
    e.GET("/wait", [&](http::Ctx& c) {
      // The watch has to be running before the flag is set, since the test hangs up as soon as it
      // sees the flag. WaitFor returns true when the context is cancelled and false when its five
      // seconds pass, which gives the outcomes 1 and 2.
      c.res.WatchPeer();
      watching = true;
      outcome = c.req.ctx.WaitFor(std::chrono::seconds(5)) ? 1 : 2;
    });
  });
  {
    HttpConn c(srv.port());
    c.Send("GET", "/wait");
    // Hang up only once the handler watches: on a loaded machine a fixed pause may end before
    // the request is even read.
    ASSERT_TRUE(Eventually([&] { return watching.load(); }));
  }
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(Eventually([&] { return outcome != 0; }, std::chrono::seconds(6)));
  EXPECT_EQ(outcome.load(), 1);
  // Two seconds is well below the handler's own five, so the wait was ended by the hang-up and not
  // by its limit.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST_F(ServerTest, ShutdownWaitsForRunningRequests) {
  std::atomic<bool> entered{false};
  auto srv = Server::Create([] {
    Options o;
    o.assets = &base::EmbeddedTreeRoutertest();
    return o;
  }());
  ASSERT_TRUE(srv);
  (*srv)->engine().GET("/slow", [&](http::Ctx& c) {
    entered = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c.Text(200, "done");
  });
  int port = (*srv)->Listen("127.0.0.1", 0).value();
  // Serve must report success here: a requested shutdown is its normal end. It blocks, hence the
  // thread of its own.
  std::thread serve([&] { EXPECT_TRUE((*srv)->Serve()); });
  HttpConn idle(port);  // an idle keep-alive connection must not hold the shutdown up
  HttpConn c(port);
  c.Send("GET", "/slow");
  // No ASSERT: returning here would leave `serve` running and unjoined.
  EXPECT_TRUE(Eventually([&] { return entered.load(); }));
  // Shutdown starts once the handler is known to be running. The handler needs 300 ms, so a
  // correct shutdown ends well before its deadline of five seconds; if it waited for the idle
  // connection, the bound of three seconds below would fail.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE((*srv)->Shutdown(t0 + std::chrono::seconds(5)));
  // The reply is read after Shutdown has returned, so it must have been sent in full by then.
  HttpReply r = c.Read();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "done");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  serve.join();
  EXPECT_TRUE(idle.PeerClosed());
}

// A server built by the test itself, so that the test decides when it shuts down.
class OwnServer {
 public:
  // Unlike Running, it takes the results with value() and has no fallback state: port and thread
  // are there whenever the constructor completes. Routes are again added before Listen.
  explicit OwnServer(ServerConfig cfg, const std::function<void(Engine&)>& routes) {
    Options o;
    o.assets = &base::EmbeddedTreeRoutertest();
    server_ = std::move(Server::Create(std::move(o), cfg).value());
    routes(server_->engine());
    port_ = server_->Listen("127.0.0.1", 0).value();
    thread_ = std::thread([this] { (void)server_->Serve(); });
  }
  // The test may already have shut the server down, so this can be a second call. The deadline is
  // the present moment, which asks for no grace period. The join waits for Serve, so a handler
  // that blocks on something the test controls must be released before this object goes.
  ~OwnServer() {
    (void)server_->Shutdown(std::chrono::steady_clock::now());
    thread_.join();
  }
  Server& server() { return *server_; }
  int port() const { return port_; }

 private:
  std::unique_ptr<Server> server_;
  std::thread thread_;
  int port_ = 0;
};

TEST_F(ServerTest, ShutdownCancelsLongRequestsAndLeavesStuckOnesBehindByTheDeadline) {
  using std::chrono::milliseconds;
  std::atomic<int> entered{0};
  std::atomic<bool> cancelled{false};
  std::mutex release_mu;
  std::condition_variable release_cv;
  bool released = false;
  // The flag is set under the mutex that the waiting handler holds when it checks it. Without
  // that, the notification could fall between the check and the wait and be missed.
  auto release = [&] {
    std::lock_guard lk(release_mu);
    released = true;
    release_cv.notify_all();
  };
  struct Case {
    std::vector<std::string> targets;
    bool clean;  // every request ends by the deadline
  };
  // A server per case: a handler that waits on its context, then one that also ignores it.
  for (const Case& tc : {Case{{"/wait"}, true}, Case{{"/wait", "/stuck"}, false}}) {
    SCOPED_TRACE(tc.targets.size());
    entered = 0;
    cancelled = false;
    OwnServer one({}, [&](Engine& e) {
      e.GET("/wait", [&](http::Ctx& c) {
        entered++;
        // Up to thirty seconds, far beyond the shutdown deadline, so a result of true within this
        // test can come from cancellation alone.
        cancelled = c.req.ctx.WaitFor(std::chrono::seconds(30));
        c.Text(200, "cancelled");
      });
      e.GET("/stuck", [&](http::Ctx& c) {
        entered++;
        // This handler looks at nothing but the condition variable and so does not notice the
        // cancelled context. It stands for work that cannot be interrupted.
        std::unique_lock lk(release_mu);
        release_cv.wait(lk, [&] { return released; });
        c.Text(200, "late");
      });
    });
    std::vector<std::unique_ptr<HttpConn>> conns;
    // Connections are opened in the order of the targets, so conns[0] belongs to /wait and, in the
    // second case, conns[1] to /stuck.
    for (const auto& t : tc.targets) {
      conns.push_back(std::make_unique<HttpConn>(one.port()));
      conns.back()->Send("GET", t);
    }
    EXPECT_TRUE(Eventually([&] { return entered == static_cast<int>(tc.targets.size()); }));
    auto t0 = std::chrono::steady_clock::now();
    Status st = one.server().Shutdown(t0 + std::chrono::seconds(5));
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(cancelled);
    // The context is cancelled halfway to the deadline, and the reply still goes out.
    HttpReply r = conns[0]->Read();
    EXPECT_EQ(r.body, "cancelled");
    // With a deadline of five seconds the cancellation comes after 2.5, so a clean shutdown should
    // take between 2.4 and 3.5 seconds. With a stuck handler Shutdown gives up at the deadline,
    // reports it as an error and closes that handler's connection, with 0.2 seconds allowed on
    // top.
    if (tc.clean) {
      EXPECT_TRUE(st);
      EXPECT_GE(took, milliseconds(2400));
      EXPECT_LT(took, milliseconds(3500));
    } else {
      ASSERT_FALSE(st);
      EXPECT_TRUE(Is(st.error(), base::kErrDeadline));
      EXPECT_LT(took, milliseconds(5200));
      EXPECT_TRUE(conns[1]->PeerClosed(milliseconds(500)));
      release();  // lets the destructor join the handler's thread
    }
  }
}

TEST_F(ServerTest, AtTheConnectionCapTheLongestIdleConnectionMakesRoom) {
  std::atomic<int> entered{0};
  std::atomic<bool> release{false};
  ServerConfig cfg;
  // Three connections are enough to have an old idle, a newer idle and a busy one at the same
  // time.
  cfg.max_connections = 3;
  OwnServer srv(cfg, [&](Engine& e) {
    e.GET("/hold", [&](http::Ctx& c) {
      entered++;
      // The limit of ten seconds ends the handler even when the test fails before it sets release,
      // so the server's destructor can finish.
      Eventually([&] { return release.load(); }, std::chrono::seconds(10));
      c.Text(200, "held");
    });
  });
  HttpConn oldest(srv.port());
  ASSERT_EQ(oldest.Request("GET", "/api/health").status, 200);  // idle since this reply
  // The pause puts a clear distance between the idle times of the two connections, so which one is
  // the oldest does not depend on clock resolution.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  HttpConn newer(srv.port());
  ASSERT_EQ(newer.Request("GET", "/api/health").status, 200);
  HttpConn busy(srv.port());
  busy.Send("GET", "/hold");
  ASSERT_TRUE(Eventually([&] { return entered == 1; }));

  // A fourth connection: the oldest idle one is cut, the busy and the newer one stay.
  EXPECT_EQ(HttpDo(srv.port(), "GET", "/api/health").status, 200);
  EXPECT_TRUE(oldest.PeerClosed(std::chrono::seconds(2)));
  EXPECT_EQ(newer.Request("GET", "/api/health").status, 200);

  // All busy at the cap: a new connection is refused, the running requests go on.
  HttpConn busy2(srv.port());
  busy2.Send("GET", "/hold");
  ASSERT_TRUE(Eventually([&] { return entered == 2; }));
  // With busy, busy2 and this one all inside their handlers the cap of three is used up, so the
  // idle connection newer has been cut to make room as well.
  HttpConn busy3(srv.port());
  busy3.Send("GET", "/hold");
  ASSERT_TRUE(Eventually([&] { return entered == 3; }));
  HttpConn refused(srv.port());
  EXPECT_TRUE(refused.PeerClosed(std::chrono::seconds(2)));
  // The held handlers are let go before their replies are read. The replies show that refusing the
  // extra connection did not disturb them.
  release = true;
  EXPECT_EQ(busy.Read().body, "held");
  EXPECT_EQ(busy3.Read().body, "held");
}

}  // namespace
}  // namespace tolv::router
