/*
 * Tests the server's helpers and its request handler. The helpers covered are preview link
 * rewriting, content types by suffix, session tokens, the startup banner and the search for a free
 * port. The handler tests drive KelvaneHandler through a socketless FakeExchange, with a
 * ServeContext whose website directory SetUp never creates. They check the body size limit, a body
 * that stops arriving, and that POST routes wait on ctx.post_mutex while GET routes do not.
 */
#include "website/kelvane/serve.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "platform/fs.h"
#include "platform/http_server.h"

namespace kelvane::serve {
namespace {

namespace stdfs = std::filesystem;

// Only a lowercase href, src or action preceded by whitespace, followed directly by = and a
// double-quoted value that begins with a single "/", gets "/preview" put in front.
// Protocol-relative and absolute URLs, srcset, data-src, single-quoted, unquoted, uppercase and
// spaced forms, relative paths and CSS url() stay as they are.
TEST(PreviewLinks, RootAbsoluteDoubleQuotedValuesAfterABlankAreBent) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"(<a href="/blog/">)", R"(<a href="/preview/blog/">)"},
      {R"(<form action="/search">)", R"(<form action="/preview/search">)"},
      {"<img\nsrc=\"/a.png\">", "<img\nsrc=\"/preview/a.png\">"},
      {"<a\thref=\"/\">", "<a\thref=\"/preview/\">"},
      {"<a\fhref=\"/x\" \vsrc=\"/y\">", "<a\fhref=\"/preview/x\" \vsrc=\"/preview/y\">"},
      {R"(<a href="//cdn.example/x">)", R"(<a href="//cdn.example/x">)"},
      {R"(<img srcset="/img/a.webp 1x">)", R"(<img srcset="/img/a.webp 1x">)"},
      {R"(<img data-src="/a.png">)", R"(<img data-src="/a.png">)"},
      {R"(<a href='/x'>)", R"(<a href='/x'>)"},
      {R"(<a href=/x>)", R"(<a href=/x>)"},
      {R"(<a HREF="/x">)", R"(<a HREF="/x">)"},
      {R"(<a href = "/x">)", R"(<a href = "/x">)"},
      {R"(<a href="https://x.example/">)", R"(<a href="https://x.example/">)"},
      {R"(<a href="blog/">)", R"(<a href="blog/">)"},
      {R"(<a xhref="/x">)", R"(<a xhref="/x">)"},
      {R"x(<div style="background:url(/a.png)">)x", R"x(<div style="background:url(/a.png)">)x"},
      {" href=\"/", " href=\"/preview/"},  // the value ends with the page
      {"href=\"/x\"", "href=\"/x\""},      // no blank before the name
  };
  for (const auto& c : cases) EXPECT_EQ(prefix_preview_urls(c.in), c.want) << c.in;
}

// Only the final suffix counts, and its case must match. So "page.HTML", unlisted suffixes such as
// .xml and names without a suffix all get application/octet-stream.
TEST(ContentTypes, ByTheLastSuffixCaseSensitively) {
  struct Case {
    std::string name, want;
  } cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"a/theme.css", "text/css; charset=utf-8"},
      {"app.js", "application/javascript; charset=utf-8"},
      {"logo.svg", "image/svg+xml"},
      {"feed.json", "application/json; charset=utf-8"},
      {"page.HTML", "application/octet-stream"},
      {"sitemap.xml", "application/octet-stream"},
      {"archive.tar.html", "text/html; charset=utf-8"},
      {"README", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.name), c.want) << c.name;
}

// Twenty tokens, each 32 characters drawn from letters, digits, '-' and '_', and all twenty must
// be distinct.
TEST(SessionToken, ThirtyTwoUrlSafeCharactersNewEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    std::string t = make_session_token();
    ASSERT_EQ(t.size(), 32u) << t;
    for (char c : t) {
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << t;
    }
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 20u);
}

// The banner is a title and the editor's address framed by rules of 64 '=' characters, followed by
// two lines of instructions and a closing rule.
TEST(Banner, EightLinesByteForByte) {
  EXPECT_EQ(banner("http://127.0.0.1:8766/"),
            std::string(64, '=') + "\n  Kelvane \xE2\x80\x94 edit your website\n" +
                std::string(64, '=') + "\n  Open in your browser:  http://127.0.0.1:8766/\n\n" +
                "  Keep this window OPEN while you are editing.\n"
                "  Closing this window stops Kelvane (your saved work is kept).\n" +
                std::string(64, '=') + "\n");
}

// `holder` keeps listening on the first free port for the rest of the test, so a search starting
// from that port must return a higher one.
TEST(FreePort, SkipsAPortInUse) {
  auto first = find_free_port(DEFAULT_PORT);
  ASSERT_TRUE(first.has_value());
  http::Server holder([](http::Exchange&) {});
  holder.listen(std::string(HOST), *first);
  auto next = find_free_port(*first);
  ASSERT_TRUE(next.has_value());
  EXPECT_GT(*next, *first);
}


// An exchange without a socket: the request is given, the body comes from `body` unless
// `silent`, and what the handler writes is kept.
class FakeExchange : public http::Exchange {
 public:
  http::Request req;
  std::string body;
  // When set, every read reports timed_out.
  bool silent = false;
  // Atomic because the lock test reads these counters from the test thread while the handler runs
  // on another thread.
  std::atomic<int> reads{0};
  std::string written;
  std::atomic<bool> wrote{false};

  const http::Request& request() const override { return req; }
  Read read_some(char* buffer, size_t capacity, size_t& got) override {
    ++reads;
    if (silent) return Read::timed_out;
    if (body.empty()) return Read::closed;
    got = std::min(capacity, body.size());
    // Consumed bytes are erased, so once the body is used up the next read reports closed.
    body.copy(buffer, got);
    body.erase(0, got);
    return Read::data;
  }
  bool write(std::string_view bytes) override {
    written += bytes;
    wrote = true;
    return true;
  }
};

class HandlerTest : public ::testing::Test {
 protected:
  // The session token "t0ken" matches the header that prepare() sends.
  void SetUp() override {
    ctx.paths.website = stdfs::temp_directory_path() / "kelvane-handler-test-no-project";
    ctx.paths.ui_dir = ctx.paths.website / "ui";
    ctx.token = "t0ken";
    ctx.port = 8765;
  }
  // Sets the method, target, Host and session token headers; `extra` headers are appended after
  // those.
  void prepare(FakeExchange& ex, std::string method, std::string target,
               std::vector<std::pair<std::string, std::string>> extra = {}) {
    ex.req.method = std::move(method);
    ex.req.target = std::move(target);
    ex.req.version = "HTTP/1.0";
    ex.req.headers = {{"Host", "127.0.0.1:8765"}, {"X-Kelvane-Token", "t0ken"}};
    for (auto& h : extra) ex.req.headers.push_back(h);
  }
  ServeContext ctx;
};

// A Content-Length one byte over MAX_BODY is answered with 413 before any read_some call, so the
// "{}" body is never read.
TEST_F(HandlerTest, AnOversizedBodyIsRefusedWithoutReadingIt) {
  FakeExchange ex;
  prepare(ex, "POST", "/api/blog/save", {{"Content-Length", std::to_string(MAX_BODY + 1)}});
  ex.body = "{}";
  KelvaneHandler(ctx, ex).handle();
  EXPECT_EQ(ex.reads, 0);
  EXPECT_TRUE(ex.written.starts_with("HTTP/1.0 413 ")) << ex.written;
  EXPECT_TRUE(ex.written.ends_with("{\"error\": \"The request is too large to save.\"}"));
}

// The first read times out and the handler stops there, writing nothing at all.
TEST_F(HandlerTest, ABodyThatStopsArrivingGetsNoAnswer) {
  FakeExchange ex;
  prepare(ex, "POST", "/api/preview", {{"Content-Length", "10"}});
  ex.silent = true;
  KelvaneHandler(ctx, ex).handle();
  EXPECT_EQ(ex.reads, 1);
  EXPECT_EQ(ex.written, "");
}

// The test holds post_mutex itself. The GET still answers with the token, while the POST stays
// silent until the lock is released and then answers "Unknown action.", because no route matches
// "nothing".
TEST_F(HandlerTest, PostRoutesWaitForTheLockAndGetRoutesDoNot) {
  std::unique_lock<std::mutex> held(ctx.post_mutex);
  FakeExchange get;
  prepare(get, "GET", "/api/session");
  KelvaneHandler(ctx, get).handle();  // would never return if it took the lock
  EXPECT_NE(get.written.find("{\"token\": \"t0ken\"}"), std::string::npos);

  FakeExchange post;
  prepare(post, "POST", "/api/nothing");
  std::thread t([&] { KelvaneHandler(ctx, post).handle(); });
  // If an answer were written within this 200 ms window, the POST would not have waited for the
  // lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(post.wrote.load());
  held.unlock();
  t.join();
  EXPECT_TRUE(post.written.ends_with("{\"error\": \"Unknown action.\"}")) << post.written;
}

}  // namespace
}  // namespace kelvane::serve
