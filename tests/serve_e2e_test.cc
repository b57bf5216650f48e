// The real app over HTTP: start and stop, the dispatch order, every failure answer, the token and
// Host checks, the editor's files, the preview tree, and a save of every surface.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>
#include <thread>

#include "tests/e2e_support.h"
#include "website/kelvane/serve.h"

namespace kelvane::e2e {
namespace {

// Each test gets a fresh Workspace and an App started on it, so the commit counts and files a test
// checks start from the workspace's own state and not from another test's saves.
class Served : public ::testing::Test {
 protected:
  // The workspace is made first because the app is started on its paths: the app folder, the
  // project root, the bin folder and a home folder under the workspace's tmp.
  void SetUp() override {
    ws = std::make_unique<Workspace>(true);
    app = std::make_unique<App>(ws->app / "Tolvenor", ws->root, ws->bin, ws->tmp / "home");
  }
  // The app is reset before the workspace, so the workspace's files are still there while the app
  // is being stopped.
  void TearDown() override {
    app.reset();
    ws.reset();
  }
  std::unique_ptr<Workspace> ws;
  std::unique_ptr<App> app;
};

// The whole stdout at this point must be exactly the banner: a 64-character rule, the title, the
// rule, the URL built from the port this app took, the two notes, and the rule again.
TEST_F(Served, BannerBrowserAndStopLine) {
  std::string url = "http://127.0.0.1:" + std::to_string(app->port) + "/";
  std::string rule(64, '=');
  EXPECT_EQ(app->stdout_text(), rule + "\n  Kelvane \xE2\x80\x94 edit your website\n" + rule +
                                    "\n  Open in your browser:  " + url + "\n\n" +
                                    "  Keep this window OPEN while you are editing.\n"
                                    "  Closing this window stops Kelvane (your saved work is "
                                    "kept).\n" +
                                    rule + "\n");
  // The browser is asked to open the editor URL a little later.
  stdfs::path opened = ws->tmp / "browser.txt";
  // The browser is asked to open the URL after the banner, so poll for its file for up to 500 × 20
  // ms, that is 10 s.
  for (int i = 0; i < 500 && !path_exists(opened); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(path_exists(opened));
  // The file can exist before its line is complete, so wait up to another 50 × 20 ms = 1 s for the
  // newline before comparing the whole text.
  for (int i = 0; i < 50 && read_file(opened).find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(read_file(opened), url + "\n");

  // Taken before the interrupt, so the check at the end can tell this app's session answer from
  // that of any other app that later listens on the same port.
  std::string token = app->token();
  app->interrupt();
  EXPECT_EQ(app->wait(), 0);
  std::string out = app->stdout_text();
  // Exit code 0 together with this closing text marks an orderly stop rather than a crash.
  EXPECT_TRUE(out.ends_with(rule + "\n\nKelvane stopped. Your saved work is kept.\n")) << out;
  EXPECT_EQ(app->stderr_text(), "");
  // The listening socket is gone with the app (no child kept it open): nothing answers on the
  // port, or only another app that a test running beside this one started there meanwhile.
  try {
    // A refused connection throws runtime_error and is let through; an answer passes only if it
    // does not carry this app's token.
    EXPECT_EQ(app->get("/api/session").body.find(token), std::string::npos);
  } catch (const std::runtime_error&) {
  }
}

// A second app on the same workspace must take a higher port that is still at most 8814, and a
// token of its own that is also 32 characters long.
TEST_F(Served, ASecondAppTakesTheNextFreePort) {
  App second(ws->app / "Tolvenor", ws->root, ws->bin, ws->tmp / "home");
  EXPECT_GT(second.port, app->port);
  EXPECT_LE(second.port, 8814);
  EXPECT_NE(second.token(), app->token());
  EXPECT_EQ(second.token().size(), 32u);
}

// The five headers are checked by position, so adding, dropping or reordering any header breaks
// this test.
TEST_F(Served, AnswersCarryTheirHeadersInOrder) {
  HttpAnswer a = app->get("/api/session");
  ASSERT_EQ(a.status, 200);
  ASSERT_EQ(a.headers.size(), 5u) << a.raw;
  // The first 17 bytes are the 15-character status line plus its CRLF.
  EXPECT_EQ(a.raw.substr(0, 17), "HTTP/1.0 200 OK\r\n");
  EXPECT_EQ(a.headers[0].first, "Server");
  EXPECT_TRUE(a.headers[0].second.starts_with("Kelvane/1.0"));
  EXPECT_EQ(a.headers[1].first, "Date");
  EXPECT_EQ(a.headers[2], std::make_pair(std::string("Content-Type"),
                                         std::string("application/json; charset=utf-8")));
  EXPECT_EQ(a.headers[3], std::make_pair(std::string("Content-Length"),
                                         std::to_string(a.body.size())));
  EXPECT_EQ(a.headers[4], std::make_pair(std::string("Cache-Control"), std::string("no-store")));
  // The JSON spacing is part of the contract: one space after the colon.
  EXPECT_EQ(a.body, "{\"token\": \"" + app->token() + "\"}");
}

// Each case sends one request and expects the given status and a one-member error record; the
// order of the POST cases shows which check wins when several fail.
TEST_F(Served, DispatchOrderAndFailureAnswers) {
  const std::string tok = "X-Kelvane-Token: " + app->token();
  // 32 × 1024 × 1024 + 1 = 33554433, one byte past 32 MiB; only the header is sent, and the 413
  // must come without any body being read.
  const std::string big = "Content-Length: " + std::to_string(32 * 1024 * 1024 + 1);
  struct Case {
    std::string method, target, body;
    std::vector<std::string> headers;
    // False on the cases that carry their own Content-Length header, and on one that sends none at
    // all and is still read as an empty body.
    bool with_length;
    int status;
    std::string error;  // the error record's text; "" to skip
  } cases[] = {
      {"GET", "/nothing", "", {}, true, 404, "Not found."},
      {"GET", "/ui", "", {}, true, 404, "Not found."},
      {"GET", "/preview", "", {}, true, 404, "Not found."},
      {"GET", "/api/nothing", "", {}, true, 404, "Unknown endpoint."},
      {"GET", "/api/blogs", "", {}, true, 404, "Unknown endpoint."},
      {"GET", "/api/session/", "", {}, true, 404, "Unknown endpoint."},
      {"GET", "/api/blog/a%20b", "", {}, true, 400, "Post not found: a%20b"},
      {"GET", "/api/blog/", "", {}, true, 400, ""},
      // POST: path, then token, then body, then route.
      {"POST", "/nothing", "{", {}, true, 404, "Not found."},
      {"POST", "/api/preview", "", {}, true, 403, "Missing or invalid session token."},
      {"POST", "/api/nothing", "{", {"X-Kelvane-Token: wrong"}, true, 403,
       "Missing or invalid session token."},
      {"POST", "/api/nothing", "", {tok + "x"}, true, 403, "Missing or invalid session token."},
      {"POST", "/api/nothing", "", {"x-kelvane-token: " + app->token()}, true, 400,
       "Unknown action."},
      {"POST", "/api/nothing", "", {tok}, false, 400, "Unknown action."},
      {"POST", "/api/nothing", "{", {tok}, true, 400, "Request body was not valid JSON."},
      {"POST", "/api/blog/save", "\xff\xfe{}", {tok}, true, 400, "Request body was not valid JSON."},
      {"POST", "/api/blog/save", "\xEF\xBB\xBF{}", {tok}, true, 400, "Request body was not valid JSON."},
      {"POST", "/api/nothing", "", {tok, "Content-Length: -5"}, false, 400, "Unknown action."},
      {"POST", "/api/nothing", "", {tok, "Content-Length: abc"}, false, 500, ""},
      {"POST", "/api/nothing", "", {tok, big}, false, 413, "The request is too large to save."},
      {"POST", "/api/testimonials", "[1]", {tok}, true, 500, ""},
      {"POST", "/api/restore", "\"text\"", {tok}, true, 500, ""},
      {"POST", "/api/restore", "{\"ref\": \"abcdef0\"}", {tok}, true, 400, "Unknown version type."},
      {"POST", "/api/restore", "{\"ref\": \"ABCDEF0\", \"backend\": \"git\"}", {tok}, true, 400,
       "That version id is not valid."},
      {"POST", "/api/restore", "{\"ref\": \"abcdef0\", \"backend\": \"Git\"}", {tok}, true, 400,
       "Unknown version type."},
      {"POST", "/api/restore", "{\"ref\": 1234567, \"backend\": \"git\"}", {tok}, true, 400,
       "That version has no saved content to restore."},
      {"POST", "/api/restore", "{\"ref\": true, \"backend\": \"git\"}", {tok}, true, 400,
       "That version id is not valid."},
      {"POST", "/api/blog/delete", "{\"slug\": \"no-such-post\"}", {tok}, true, 400,
       "Post not found: no-such-post"},
  };
  // The method, target and body together name the failing case in every message.
  for (const auto& c : cases) {
    HttpAnswer a = app->request(c.method, c.target, c.body, c.headers, c.with_length);
    std::string what = c.method + " " + c.target + " " + c.body;
    // Asserted first, so a closed connection stops here instead of failing on an empty record
    // below.
    ASSERT_TRUE(a.answered) << what;
    EXPECT_EQ(a.status, c.status) << what << "\n" << a.raw;
    EXPECT_EQ(a.header("Content-Type"), "application/json; charset=utf-8") << what;
    Value record = json_of(a);
    // Every failure answer, 4xx and 500 alike, is a JSON table with exactly one member, "error".
    ASSERT_TRUE(record.is_table() && record.size() == 1 && record.contains("error")) << what;
    if (!c.error.empty()) {
      EXPECT_EQ(record.at("error").as_string(), c.error) << what;
    }
    // The 500 cases list "" as their error, so only the common prefix of the message is checked.
    if (c.status == 500) {
      EXPECT_TRUE(record.at("error").as_string().starts_with("Could not save: ")) << what;
    }
  }
  // Nothing above saved anything.
  EXPECT_EQ(ws->commit_count(), 1);
}

TEST_F(Served, HostMustBeOursAndOtherMethodsGet501) {
  int port = app->port;
  struct Case {
    std::string head;
    int status;
  } cases[] = {
      {"GET /api/session HTTP/1.0\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n", 200},
      {"GET /api/session HTTP/1.0\r\n\r\n", 403},
      {"GET /api/session HTTP/1.0\r\nHost: evil.example:" + std::to_string(port) + "\r\n\r\n",
       403},
      {"GET /api/session HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", 403},
      {"GET /api/session HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port + 1) + "\r\n\r\n",
       403},
      {"POST /api/preview HTTP/1.0\r\nHost: attacker.example\r\nX-Kelvane-Token: " +
           app->token() + "\r\n\r\n",
       403},
      {"HEAD / HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n", 501},
      {"OPTIONS /api/homepage HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n",
       501},
      {"get / HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n", 501},
  };
  // Each raw head is sent over its own connection and answered once.
  for (const auto& c : cases) {
    HttpAnswer a = testing::raw_request(port, c.head);
    EXPECT_EQ(a.status, c.status) << c.head;
    // All Host refusals share one fixed error record.
    if (c.status == 403) {
      EXPECT_EQ(json_of(a), error_record("Requests must come from the Kelvane editor page."))
          << c.head;
    }
    // 501 answers come in a different content type, with no space before charset; only the HEAD
    // answer has an empty body.
    if (c.status == 501) {
      EXPECT_EQ(a.header("Content-Type"), "text/html;charset=utf-8") << c.head;
      EXPECT_EQ(a.body.empty(), c.head.starts_with("HEAD")) << c.head;
    }
  }
}

// Seed 7 makes the random inputs the same on every run, so a failure can be repeated.
TEST_F(Served, AnyBytesGetAnAnswerOrACloseAndServingGoesOn) {
  std::mt19937 rng(7);
  // Fixed inputs: nothing, only a blank line, no target, no end of head, 20000 bytes without a
  // line break, a Content-Length too large for any integer type, and a target with an unclosed
  // bracket.
  std::vector<std::string> inputs = {
      "", "\r\n\r\n", "GET\r\n\r\n", "GET / HTTP/1.0", std::string(20000, 'A'),
      "POST /api/blog/save HTTP/1.0\r\nContent-Length: 99999999999999999999\r\n\r\n",
      "GET //[::1/api/session HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(app->port) +
          "\r\n\r\n"};
  // 30 random inputs of 0 to 299 bytes each: odd ones follow a POST request line, even ones end
  // with a blank line.
  for (int i = 0; i < 30; ++i) {
    std::string junk(rng() % 300, '\0');
    for (char& ch : junk) ch = static_cast<char>(rng() % 256);
    inputs.push_back(i % 2 ? "POST /api/x HTTP/1.0\r\n" + junk : junk + "\r\n\r\n");
  }
  for (const auto& in : inputs) {
    // One connection per input; closing the sending side makes the server see end of input instead
    // of waiting for more.
    RawConnection c(app->port);
    c.send(in);
    c.close_sending();
    // A close without an answer is allowed; it parses with answered false.
    HttpAnswer a = RawConnection::parse_answer(c.read_all(std::chrono::seconds(35)));
    if (a.answered) {
      // An answer that does come must carry a final status, never a 1xx.
      EXPECT_GE(a.status, 200) << ::testing::PrintToString(in);
    }
  }
  // After every input the process is still running and answers a normal request.
  EXPECT_FALSE(app->exited());
  EXPECT_EQ(app->get("/api/session").status, 200);
}

// Files written under ui/ plus bait outside it, to see what the editor file route serves and what
// it refuses.
TEST_F(Served, EditorFilesGetTheTokenAndStayInsideUi) {
  write_file(ws->app / "ui/sub/index.html", "<p>__KELVANE_TOKEN__</p>");
  write_file(ws->app / "ui/app.js", "const t = '__KELVANE_TOKEN__';\n");
  write_file(ws->tmp / "secret.txt", "secret");
  write_file(ws->app / "secret.txt", "secret");
  // A link inside ui/ that points to a file outside it.
  stdfs::create_symlink(ws->tmp / "secret.txt", ws->app / "ui/link.txt");
  std::string token = app->token();
  // All four names serve the editor page, whose token placeholder is replaced by the session token
  // in a content attribute.
  for (std::string target : {"/", "/index.html", "/ui/", "/ui/index.html"}) {
    HttpAnswer a = app->get(target);
    EXPECT_EQ(a.status, 200) << target;
    EXPECT_EQ(a.header("Content-Type"), "text/html; charset=utf-8") << target;
    EXPECT_NE(a.body.find("content=\"" + token + "\""), std::string::npos) << target;
    EXPECT_EQ(a.body.find("__KELVANE_TOKEN__"), std::string::npos) << target;
  }
  // The placeholder in a nested HTML file is replaced too, and nothing else in that file changes.
  EXPECT_EQ(app->get("/ui/sub/index.html").body, "<p>" + token + "</p>");
  // JavaScript is served byte for byte: its placeholder is left as it is.
  for (std::string target : {"/app.js", "/ui/app.js"}) {
    HttpAnswer a = app->get(target);
    EXPECT_EQ(a.body, "const t = '__KELVANE_TOKEN__';\n") << target;
    EXPECT_EQ(a.header("Content-Type"), "application/javascript; charset=utf-8");
  }
  EXPECT_EQ(app->get("/app.css").header("Content-Type"), "text/css; charset=utf-8");
  // Ways out of ui/, the link, directories, a missing file and a name in another case: each gets
  // the same "Not found." record.
  for (std::string target : {"/ui/../secret.txt", "/ui/link.txt", "/ui/sub/", "/ui/sub",
                             "/ui//etc/passwd", "/ui/%2e%2e/secret.txt", "/ui/./../secret.txt",
                             "/ui/missing.js", "/app.JS", "/ui/sub/../../secret.txt"}) {
    HttpAnswer a = app->get(target);
    EXPECT_EQ(a.status, 404) << target;
    EXPECT_EQ(json_of(a), error_record("Not found.")) << target;
  }
}

// Before a build the preview answers in plain text, not JSON, with one fixed message.
TEST_F(Served, PreviewTreeWithLinksBentIntoIt) {
  const std::string miss = "Preview not built yet. Click Preview.";
  HttpAnswer before = app->get("/preview/");
  EXPECT_EQ(before.status, 404);
  EXPECT_EQ(before.body, miss);
  EXPECT_EQ(before.header("Content-Type"), "text/plain; charset=utf-8");

  // Building the preview answers with exactly three members: ok, the preview URL and a build
  // summary ending in " pages".
  HttpAnswer built = app->post("/api/preview");
  ASSERT_EQ(built.status, 200) << built.body;
  Value r = json_of(built);
  EXPECT_EQ(r.at("ok"), Value(true));
  EXPECT_EQ(r.at("preview_url").as_string(), "/preview/");
  EXPECT_TRUE(r.at("build").as_string().ends_with(" pages")) << built.body;
  EXPECT_EQ(r.size(), 3u);

  // Read before serving, so the check below shows that serving rewrote only the answer and not the
  // file.
  std::string on_disk = read_file(ws->root / ".preview/index.html");
  HttpAnswer page = app->get("/preview/");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  // The served page is the disk page after prefix_preview_urls: " href=\"/blog/\"" becomes "
  // href=\"/preview/blog/\"".
  EXPECT_EQ(page.body, serve::prefix_preview_urls(on_disk));
  EXPECT_NE(on_disk.find(" href=\"/blog/\""), std::string::npos);
  EXPECT_EQ(page.body.find(" href=\"/blog/\""), std::string::npos);
  EXPECT_NE(page.body.find(" href=\"/preview/blog/\""), std::string::npos);
  EXPECT_EQ(read_file(ws->root / ".preview/index.html"), on_disk);  // the disk is untouched

  EXPECT_EQ(app->get("/preview/blog/").status, 200);
  EXPECT_EQ(app->get("/preview/index.html").body, page.body);
  // A doubled slash after /preview/ resolves to the same file.
  EXPECT_EQ(app->get("/preview//index.html").body, page.body);
  HttpAnswer sitemap = app->get("/preview/sitemap.xml");
  EXPECT_EQ(sitemap.status, 200);
  // Files other than the HTML pages keep their bytes and are served as application/octet-stream.
  EXPECT_EQ(sitemap.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(sitemap.body, read_file(ws->root / ".preview/sitemap.xml"));

  // A link inside the preview tree that points to the project's data folder.
  stdfs::create_symlink(ws->root / "data", ws->root / ".preview/escape");
  // Each way out gets the same plain-text message as a preview that was never built, not the file
  // itself.
  for (std::string target : {"/preview/../data/site.toml", "/preview/missing.html",
                             "/preview/%2e%2e/data/site.toml", "/preview//etc/passwd",
                             "/preview/escape/site.toml", "/preview/blog/../../data/site.toml"}) {
    HttpAnswer a = app->get(target);
    EXPECT_EQ(a.status, 404) << target;
    EXPECT_EQ(a.body, miss) << target;
  }
}

// A marker text placed into one field of each surface, to find in the rebuilt preview.
std::string marker(std::string_view label) { return "Zq7 marker for " + std::string(label); }

// Each case loads its surface, changes one field to its marker, saves, and checks the answer, the
// commit and the rebuilt preview.
TEST_F(Served, EverySurfaceSavesRebuildsThePreviewAndCommitsWithItsLabel) {
  struct Case {
    std::string route, label;
    std::function<Value()> body;  // built from what the surface loads now
    // The files the answer must list; empty skips that check.
    std::vector<std::string> changed;
  };
  auto load = [&](const std::string& route) { return json_of(app->get("/api/" + route)); };
  Case cases[] = {
      {"testimonials", "testimonials",
       [&] {
         // Only the first row's quote changes; the others go back as they were loaded.
         Value rows = load("testimonials").at("testimonials");
         rows.as_array()[0].set("quote", marker("testimonials"));
         Value b = Value::table();
         b.set("testimonials", rows);
         return b;
       },
       {"data/testimonials.toml"}},
      {"blog/save", "blog post",
       [&] {
         // Saved with original_slug equal to its own slug, so the post is replaced in place rather
         // than added.
         Value post = load("blog/eb-1a-or-niw");
         post.set("title", marker("blog post"));
         Value b = Value::table();
         b.set("post", post);
         b.set("original_slug", "eb-1a-or-niw");
         return b;
       },
       {"content/blog/eb-1a-or-niw.md"}},
      {"homepage", "homepage",
       [&] {
         Value h = load("homepage");
         // The marker goes into the hero table inside the homepage record.
         h.find("hero")->set("hero_sub", marker("homepage"));
         return h;
       },
       {}},
      {"practice/save", "practice area",
       [&] {
         // The first area is saved under its current slug, given again as original_slug.
         Value area = load("practice").at("areas").as_array()[0];
         std::string slug = area.at("slug").as_string();
         area.set("blurb", marker("practice area"));
         Value b = Value::table();
         b.set("area", area);
         b.set("original_slug", slug);
         return b;
       },
       {}},
      {"about", "About page",
       [&] {
         Value v = load("about");
         v.set("lede", marker("About page"));
         return v;
       },
       {"content/about.md"}},
      {"contact", "Contact details",
       [&] {
         Value v = load("contact");
         v.set("lede", marker("Contact details"));
         return v;
       },
       {}},
      {"settings", "Settings",
       [&] {
         Value v = load("settings");
         v.set("firm_name", marker("Settings"));
         return v;
       },
       {"data/site.toml"}},
  };
  // Each case below must add exactly one commit to this count.
  int commits = ws->commit_count();
  for (auto& c : cases) {
    HttpAnswer a = app->post("/api/" + c.route, c.body());
    ASSERT_EQ(a.status, 200) << c.route << ": " << a.body;
    Value r = json_of(a);
    // Exactly four members, in this order.
    ASSERT_EQ(r.size(), 4u) << a.body;
    EXPECT_EQ(r.as_table()[0].first, "ok");
    EXPECT_EQ(r.as_table()[1].first, "changed");
    EXPECT_EQ(r.as_table()[2].first, "snapshot");
    EXPECT_EQ(r.as_table()[3].first, "preview_url");
    EXPECT_EQ(r.at("preview_url").as_string(), "/preview/");
    if (!c.changed.empty()) {
      Value want = Value::array();
      for (const auto& p : c.changed) want.push_back(p);
      EXPECT_EQ(r.at("changed"), want) << c.route;
    }
    const Value& snap = r.at("snapshot");
    EXPECT_EQ(snap.at("committed"), Value(true)) << a.body;
    EXPECT_EQ(snap.at("backend").as_string(), "git");
    EXPECT_EQ(snap.at("message").as_string(), "Edit: " + c.label);
    EXPECT_EQ(ws->last_subject(), "Edit: " + c.label);
    EXPECT_EQ(ws->commit_count(), ++commits);
    // The snapshot's commit is the short hash of HEAD right after the save.
    EXPECT_EQ(std::string(trim(ws->git_ok({"rev-parse", "--short", "HEAD"}))),
              snap.at("commit").as_string());
    // The new preview holds the edit, and the server serves it.
    auto pages = preview_pages_with(ws->root, marker(c.label));
    // At least one built page must hold the marker.
    ASSERT_FALSE(pages.empty()) << c.route;
    std::string page = pages[0];
    // "index.html" is 10 characters: "about/index.html" becomes "about/", the address the server
    // serves.
    if (page.ends_with("index.html")) page.resize(page.size() - 10);
    HttpAnswer served = app->get("/preview/" + page);
    EXPECT_NE(served.body.find(marker(c.label)), std::string::npos) << page;
  }

  // Deleting: the page leaves the preview.
  EXPECT_EQ(app->get("/preview/blog/one-year-asylum-deadline/").status, 200);
  // A second sample post is deleted: its commit is labelled "(deleted)", its source file goes and
  // its page leaves the preview.
  HttpAnswer del = app->post("/api/blog/delete", std::string("{\"slug\": \"one-year-asylum-deadline\"}"));
  ASSERT_EQ(del.status, 200) << del.body;
  EXPECT_EQ(ws->last_subject(), "Edit: blog post (deleted)");
  EXPECT_EQ(app->get("/preview/blog/one-year-asylum-deadline/").status, 404);
  EXPECT_FALSE(path_exists(ws->root / "content/blog/one-year-asylum-deadline.md"));

  // The last area is looked up by slug and deleted; the two deletes add exactly two commits.
  Value areas = json_of(app->get("/api/practice")).at("areas");
  std::string last = areas.as_array().back().at("slug").as_string();
  HttpAnswer pdel = app->post("/api/practice/delete", "{\"slug\": \"" + last + "\"}");
  ASSERT_EQ(pdel.status, 200) << pdel.body;
  EXPECT_EQ(ws->last_subject(), "Edit: practice area (deleted)");
  EXPECT_EQ(ws->commit_count(), commits + 2);
}

TEST_F(Served, NonAsciiIsWrittenAsEscapes) {
  Value about = json_of(app->get("/api/about"));
  about.set("lede", "Caf\xC3\xA9 \xF0\x9F\x98\x80");
  ASSERT_EQ(app->post("/api/about", about).status, 200);
  HttpAnswer a = app->get("/api/about");
  EXPECT_NE(a.body.find("\"lede\": \"Caf\\u00e9 \\ud83d\\ude00\""), std::string::npos) << a.body;
}

// With the themes folder gone the build fails: the save answers 500, yet the file already holds
// the new text, no commit is made and the app goes on serving.
TEST_F(Served, AFatalStopOfTheGeneratorFailsTheRequestOnly) {
  stdfs::remove_all(ws->root / "themes");
  int commits = ws->commit_count();
  Value about = json_of(app->get("/api/about"));
  about.set("lede", "Written before the build");
  HttpAnswer a = app->post("/api/about", about);
  EXPECT_EQ(a.status, 500) << a.body;
  EXPECT_TRUE(json_of(a).at("error").as_string().starts_with("Could not save: ")) << a.body;
  EXPECT_EQ(ws->commit_count(), commits);  // no snapshot
  EXPECT_NE(read_file(ws->root / "content/about.md").find("Written before the build"),
            std::string::npos);
  EXPECT_FALSE(app->exited());
  // A preview build fails the same way, while reading routes still answer 200.
  EXPECT_EQ(app->post("/api/preview").status, 500);
  EXPECT_EQ(app->get("/api/about").status, 200);
}

// Six clients save new posts at the same moment; each save must be committed on its own.
TEST_F(Served, ConcurrentSavesAllLandAsTheirOwnCommits) {
  int commits = ws->commit_count();
  Value rows = json_of(app->get("/api/testimonials")).at("testimonials");
  const int N = 6;
  std::vector<std::thread> threads;
  std::vector<int> statuses(N);
  std::vector<std::string> bodies(N);
  for (int i = 0; i < N; ++i) {
    // i is captured by value, so each thread has its own slug and its own slots in statuses and
    // bodies, which are written without a lock.
    threads.emplace_back([&, i] {
      Value post = json_of(app->get("/api/blog/eb-1a-or-niw"));
      std::string slug = "concurrent-" + std::to_string(i);
      post.set("slug", slug);
      post.set("title", "Concurrent post " + std::to_string(i));
      Value b = Value::table();
      b.set("post", post);
      HttpAnswer a = app->post("/api/blog/save", b);
      statuses[i] = a.status;
      bodies[i] = a.body;
    });
  }
  // All threads are joined before their results are read.
  for (auto& t : threads) t.join();
  for (int i = 0; i < N; ++i) {
    EXPECT_EQ(statuses[i], 200) << bodies[i];
    EXPECT_NE(bodies[i].find("\"committed\": true"), std::string::npos) << bodies[i];
  }
  // One commit per save: none is lost or merged with another.
  EXPECT_EQ(ws->commit_count(), commits + N);
  for (int i = 0; i < N; ++i) {
    EXPECT_EQ(app->get("/preview/blog/concurrent-" + std::to_string(i) + "/").status, 200);
  }
}

}  // namespace
}  // namespace kelvane::e2e
