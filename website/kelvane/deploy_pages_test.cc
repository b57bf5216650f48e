/*
 * Tests how a built site is turned into Cloudflare Pages assets and how it is published. The asset
 * tests walk a directory, then check every key against the b3sum command run over the same Base64
 * text and extension, so the keys are not checked with the code under test. PublishTest places a
 * site under a temporary project root and points the publisher at a PagesFake. The fake logs each
 * request and can be configured per test to fail, stall, close or gate a step. Each publish test
 * runs publish and compares the returned Value and the fake's request log.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/base64.h"
#include "platform/fs.h"
#include "platform/json.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tests/support/fake_service.h"
#include "tests/support/pages_fake.h"
#include "website/kelvane/deploy.h"

namespace kelvane::deploy {
namespace {

namespace fs = std::filesystem;

const std::string ACCOUNT = "0123456789abcdef0123456789abcdef";
// The only credential the tests search for: later tests check that it never shows up in answers,
// messages, exceptions or files other than deploy.env.
const std::string TOKEN = "tok_ABCDEFGHIJKLMNOPQRSTUVWXYZ_secret";
const std::string JWT = "fake-upload-jwt";

// Keys computed apart from our BLAKE3: the b3sum command over Base64 text + extension.
std::vector<std::string> b3sum_keys(const fs::path& dir,
                                    const std::vector<std::pair<std::string, std::string>>& items) {
  // With --no-names, b3sum prints one hash per line with no file name, so each output line can be
  // matched to items by index.
  std::vector<std::string> argv = {"b3sum", "--no-names"};
  for (size_t i = 0; i < items.size(); ++i) {
    fs::path f = dir / ("key-input-" + std::to_string(i));
    // Each key input is the Base64 text followed directly by the extension with no separator, so
    // "YWJj" and "txt" give "YWJjtxt".
    write_file(f, items[i].first + items[i].second);
    argv.push_back(path_to_utf8(f));
  }
  ProcessResult r = run_process(argv);
  if (!r.ok()) throw std::runtime_error("b3sum failed: " + r.err);
  std::vector<std::string> keys;
  std::istringstream lines(r.out);
  // b3sum prints the full 64 hex characters by default; asset keys are the first 32.
  for (std::string line; std::getline(lines, line);) keys.push_back(line.substr(0, 32));
  return keys;
}

TEST(PagesAssets, KeysTypesAndErrorMessages) {
  EXPECT_EQ(base64_encode("abc") + "txt", "YWJjtxt");
  // A key computed outside the test run, so asset_key is checked against a fixed value as well as
  // against b3sum below.
  EXPECT_EQ(asset_key("YWJj", "txt"), "70b5408031ff6f55ff45333b760cd94f");

  struct {
    std::string ext, want;
  } types[] = {{"html", "text/html"},
               {"js", "text/javascript"},
               {"woff2", "font/woff2"},
               {"jpeg", "image/jpeg"},
               {"svg", "image/svg+xml"},
               {"pdf", "application/octet-stream"},
               {"", "application/octet-stream"},
               {"HTML", "application/octet-stream"}};
  // Lookup is exact and case sensitive: unknown, empty and upper-case extensions all fall back to
  // application/octet-stream.
  for (const auto& c : types) EXPECT_EQ(content_type(c.ext), c.want) << c.ext;

  // Used for a message longer than the 240 characters http_error_message keeps.
  std::string long_message(300, 'x');
  struct {
    long status;
    std::string body, want;
  } errors[] = {
      {403, R"({"errors": [{"message": "Authentication error"}, {"code": 10000}]})",
       "Authentication error; "},
      {400, R"({"errors": [{"message": "a"}, {"message": "b"}]})", "a; b"},
      {500, "<html>Bad gateway</html>", "HTTP 500"},
      {502, "", "HTTP 502"},
      {413, R"({"errors": []})", "HTTP 413"},
      {404, R"({"success": false})", "HTTP 404"},
      {400, R"([1, 2])", "HTTP 400"},
      {400, R"({"errors": [{"message": 5}]})", "HTTP 400"},
      {400, R"({"errors": ["text"]})", "HTTP 400"},
      {400, "{\"errors\": [{\"message\": \"\xff\"}]}", "HTTP 400"},
      {400, R"({"errors": [{"message": ")" + long_message + R"("}]})", std::string(240, 'x')},
      {400, R"({"errors": [{"message": ")" + std::string(239, 'x') + "\u00e9\u00e9" + R"("}]})",
       std::string(239, 'x') + "\u00e9"},
  };
  // The cases show the rules: string messages are joined with "; ", and an entry with no message
  // adds an empty part, which is where the trailing "; " in the first case comes from. A body that
  // is not an object with a non-empty list, or that gives only empty text, falls back to "HTTP
  // <status>", and so does a body with invalid UTF-8. The cut is by characters, not bytes: 239 x
  // plus two é keeps one é, which makes 240 characters and 241 bytes.
  for (const auto& c : errors) EXPECT_EQ(http_error_message(c.status, c.body), c.want) << c.body;
}

TEST(PagesAssets, WalkOrderSkipsNoindexAndSharedPayloads) {
  testing::TempDir tmp("kelvane-walk");
  fs::path dir = tmp.path() / "site";
  // This page has two head tags and the first has no attributes; attr_page's only head tag has
  // one, so review mode can tell them apart.
  const std::string page = "<!doctype html><html><head><title>x</title><head></head></html>";
  const std::string attr_page = "<html><head lang=\"en\"><title>y</title></html>";
  struct {
    std::string rel, bytes;
  } files[] = {
      {"index.html", page},
      {"about/index.html", attr_page},
      {"_headers", "/*\n  X: y\n"},
      {"_redirects", "/a /b\n"},
      {"sub/_headers", "kept"},
      {".hidden", "h"},
      {"a.txt", "abc"},
      {"b.txt", "abc"},
      {"a.css", "abc"},
      {"LICENSE", "license"},
      {"x.", "dot last"},
      {"a/b", "nested"},
      {"a-b", "dash"},
      {"IMG.PNG", "png"},
  };
  // The root _headers and _redirects are expected to be left out, while sub/_headers, dotfiles and
  // files without an extension are kept.
  for (const auto& f : files) write_file(dir / path_from_utf8(f.rel), f.bytes);
  // Component by component: "a" sorts before "a-b", so a/b comes first, unlike plain text order.
  std::vector<std::string> order = {"/.hidden", "/IMG.PNG",    "/LICENSE",      "/a/b",
                                    "/a-b",     "/a.css",      "/a.txt",        "/about/index.html",
                                    "/b.txt",   "/index.html", "/sub/_headers", "/x."};
  // Paths not listed here have an empty extension: LICENSE, .hidden, a-b, a/b, and x., whose name
  // ends in a dot. IMG.PNG maps to lower-case "png", so the extension is lower-cased before
  // hashing and before the type lookup.
  std::map<std::string, std::string> ext = {
      {"/IMG.PNG", "png"},           {"/a.css", "css"},      {"/a.txt", "txt"}, {"/b.txt", "txt"},
      {"/about/index.html", "html"}, {"/index.html", "html"}};
  // Both modes must walk the same paths in the same order; only the bytes of one page differ.
  for (bool review : {false, true}) {
    Assets assets = collect_assets(dir, review);
    std::vector<std::string> paths;
    for (const auto& [p, k] : assets.manifest) paths.push_back(p);
    ASSERT_EQ(paths, order) << "review " << review;

    std::vector<std::pair<std::string, std::string>> inputs;
    std::vector<std::string> contents;
    for (const std::string& p : order) {
      std::string bytes = read_file(dir / path_from_utf8(p.substr(1)));
      // In review mode the noindex tag is expected right after the first attribute-less <head> and
      // only there; the second <head> of the same page stays as it was.
      if (review && p == "/index.html") {
        bytes = "<!doctype html><html><head>" + std::string(NOINDEX_META) +
                "<title>x</title><head></head></html>";
      }
      contents.push_back(bytes);
      inputs.emplace_back(base64_encode(bytes), ext.count(p) ? ext[p] : "");
    }
    std::vector<std::string> keys = b3sum_keys(tmp.path(), inputs);
    for (size_t i = 0; i < order.size(); ++i) {
      EXPECT_EQ(assets.manifest[i].second, keys[i]) << order[i] << ", review " << review;
    }
    // a.txt and b.txt share a payload; a.css has the same bytes under another key.
    EXPECT_EQ(assets.manifest[6].second, assets.manifest[8].second);
    EXPECT_NE(assets.manifest[5].second, assets.manifest[6].second);
    // Twelve manifest entries but eleven payloads: the shared a.txt/b.txt payload is uploaded
    // once.
    ASSERT_EQ(assets.payloads.size(), order.size() - 1);
    for (const AssetPayload& p : assets.payloads) {
      // Payloads are matched to keys by value, not by position, so the test does not depend on
      // payload order.
      size_t i = std::find(keys.begin(), keys.end(), p.key) - keys.begin();
      ASSERT_LT(i, keys.size());
      EXPECT_EQ(p.value, inputs[i].first) << order[i];
      EXPECT_EQ(p.content_type, content_type(inputs[i].second)) << order[i];
    }
  }
  // Only the page whose head tag has no attributes changes key with review on.
  Assets off = collect_assets(dir, false), on = collect_assets(dir, true);
  // Manifest keys agree between the two modes for every path except /index.html.
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(off.manifest[i].second == on.manifest[i].second, order[i] != "/index.html")
        << order[i];
  }
  // A missing directory yields an empty manifest instead of an error; upload_directory below
  // throws in that case.
  EXPECT_TRUE(collect_assets(tmp.path() / "missing", true).manifest.empty());
}

// A project root with a built site and a fake Pages API it is pointed at.
class PublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears every configuration variable from the environment so that settings of the machine
    // running the tests cannot leak into the deploy.env-based setup.
    for (std::string_view key : CONFIG_KEYS) ::unsetenv(std::string(key).c_str());
    root_ = tmp_.path() / "website";
    fs::create_directories(root_);
    // The fake accepts TOKEN as the API token; state_ is its working directory, where
    // ProgressCountsWhileUploading later drops the gate file.
    fake_ = std::make_unique<testing::PagesFake>(tmp_.path(), TOKEN);
    state_ = fake_->state();
  }

  void configure(const std::string& extra) { fake_->configure(extra); }
  void connect(bool review = true) {
    // Writes account, token, project firm-site and the review flag as "1" or "0" into the
    // project's deploy.env.
    write_env_file(root_, ACCOUNT, TOKEN, "firm-site", review ? "1" : "0");
  }
  void site(const std::string& rel, const std::string& bytes) {
    write_file(root_ / "dist" / path_from_utf8(rel), bytes);
  }
  void sample_site() {
    site("index.html", "<html><head><title>Home</title></head><body>Hi</body></html>");
    site("about/index.html", "<html><head><title>About</title></head></html>");
    site("css/site.css", "body{color:#123}");
    site("robots.txt", "User-agent: *\n");
    site("_headers", "/*\n  X-Frame-Options: DENY\n");
  }
  std::vector<Value> requests() { return fake_->requests(); }
  static std::vector<std::string> steps(const std::vector<Value>& reqs) {
    return testing::PagesFake::steps(reqs);
  }
  // Every publish in these tests gets the same snapshot and a true second argument, which is why
  // the expected answers show local_build true and that snapshot echoed back.
  Value run_publish(PublishProgress* progress = nullptr, PagesApi api = pages_api()) {
    Value snapshot = parse_json(R"({"committed": false, "reason": "no files changed"})");
    return publish(root_, true, snapshot, progress, api);
  }

  testing::TempDir tmp_{"kelvane-publish"};
  fs::path state_, root_;
  std::unique_ptr<testing::PagesFake> fake_;
};

TEST_F(PublishTest, PublishesWhatIsMissingThenNothing) {
  connect(true);
  sample_site();
  // The fake's deployment answer supplies the dep1 URL, and review mode adds the search-results
  // note to the message.
  Value result = run_publish();
  EXPECT_EQ(to_json(result),
            "{\"deployed\": true, \"local_build\": true, \"snapshot\": {\"committed\": false, "
            "\"reason\": \"no files changed\"}, \"url\": \"https://dep1.fake-site.pages.dev\", "
            "\"project\": \"firm-site\", \"review\": true, \"message\": \"Published! Your changes "
            "are live at https://dep1.fake-site.pages.dev (kept out of search results while you "
            "review).\"}");

  std::vector<Value> reqs = requests();
  // The four steps in their required order: fetch an upload token, ask which keys are missing,
  // upload them, then create the deployment.
  ASSERT_EQ(steps(reqs),
            (std::vector<std::string>{"upload-token", "check-missing", "upload", "deployments"}));
  std::string project_base = "/client/v4/accounts/" + ACCOUNT + "/pages/projects/firm-site";
  EXPECT_EQ(reqs[0].at("method").as_string(), "GET");
  EXPECT_EQ(reqs[0].at("path").as_string(), project_base + "/upload-token");
  EXPECT_EQ(reqs[0].at("auth").as_string(), "Bearer " + TOKEN);
  // The API token goes to the upload-token and deployments requests only; check-missing and upload
  // carry the JWT that the fake hands out.
  EXPECT_EQ(reqs[1].at("auth").as_string(), "Bearer " + JWT);
  EXPECT_EQ(reqs[1].at("content_type").as_string(), "application/json");
  EXPECT_EQ(reqs[2].at("auth").as_string(), "Bearer " + JWT);
  EXPECT_EQ(reqs[3].at("auth").as_string(), "Bearer " + TOKEN);
  EXPECT_EQ(reqs[3].at("path").as_string(), project_base + "/deployments");

  // What was sent, recomputed here: the noindex tag in both pages, keys by b3sum.
  struct {
    std::string path, bytes, ext, type;
  } want[] = {
      {"/about/index.html",
       "<html><head>" + std::string(NOINDEX_META) + "<title>About</title></head></html>", "html",
       "text/html"},
      {"/css/site.css", "body{color:#123}", "css", "text/css"},
      {"/index.html",
       "<html><head>" + std::string(NOINDEX_META) +
           "<title>Home</title></head><body>Hi</body></html>",
       "html", "text/html"},
      {"/robots.txt", "User-agent: *\n", "txt", "text/plain"},
  };
  std::vector<std::pair<std::string, std::string>> inputs;
  for (const auto& w : want) inputs.emplace_back(base64_encode(w.bytes), w.ext);
  std::vector<std::string> keys = b3sum_keys(tmp_.path(), inputs);

  // Hashes and uploads are both in path order, and /_headers is absent, so the four entries line
  // up with want by index.
  const Value::Array& hashes = reqs[1].at("hashes").as_array();
  ASSERT_EQ(hashes.size(), 4u);
  const Value::Array& uploads = reqs[2].at("uploads").as_array();
  ASSERT_EQ(uploads.size(), 4u);
  Value manifest = Value::table();
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(hashes[i].as_string(), keys[i]) << want[i].path;
    EXPECT_EQ(uploads[i].at("key").as_string(), keys[i]) << want[i].path;
    EXPECT_EQ(uploads[i].at("value").as_string(), inputs[i].first) << want[i].path;
    EXPECT_EQ(uploads[i].at("contentType").as_string(), want[i].type) << want[i].path;
    EXPECT_TRUE(uploads[i].at("base64").as_bool());
    manifest.set(want[i].path, keys[i]);
  }

  // The multipart body, line by line.
  std::string content_type = reqs[3].at("content_type").as_string();
  const std::string prefix = "multipart/form-data; boundary=----kelvane";
  ASSERT_EQ(content_type.substr(0, prefix.size()), prefix);
  // The boundary is kept from its "----kelvane" part (11 characters) on, so 43 characters means 32
  // hex digits after that prefix, which the next check confirms.
  std::string boundary = content_type.substr(prefix.size() - 11);
  ASSERT_EQ(boundary.size(), 43u);
  EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef", 11), std::string::npos);
  std::string body = reqs[3].at("body").as_string();
  std::vector<std::string> lines;
  // Every line, the closing boundary included, must end in CR LF; a bare tail fails the test.
  for (size_t at = 0; at < body.size();) {
    size_t end = body.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "a line without CR LF: " << body.substr(at);
    lines.push_back(body.substr(at, end - at));
    at = end + 2;
  }
  // Two form fields, the manifest as JSON and the branch name, with no file parts; the files reach
  // the server only through the upload step.
  std::vector<std::string> want_lines = {"--" + boundary,
                                         "Content-Disposition: form-data; name=\"manifest\"",
                                         "",
                                         to_json(manifest),
                                         "--" + boundary,
                                         "Content-Disposition: form-data; name=\"branch\"",
                                         "",
                                         "main",
                                         "--" + boundary + "--"};
  EXPECT_EQ(lines, want_lines);

  // A second publish of the same site uploads nothing.
  result = run_publish();
  EXPECT_TRUE(result.at("deployed").as_bool());
  reqs = requests();
  // The fake keeps what was uploaded, so check-missing reports nothing missing and the upload step
  // is skipped entirely.
  EXPECT_EQ(steps(reqs),
            (std::vector<std::string>{"upload-token", "check-missing", "deployments"}));
}

TEST_F(PublishTest, ReviewOffInsertsNothingAndNoAddressMeansTheDefault) {
  connect(false);
  site("index.html", "<html><head></head></html>");
  configure(R"({"deploy_answer": "{\"success\": true, \"result\": {\"id\": \"x\"}}"})");
  Value result = run_publish();
  EXPECT_EQ(result.at("url").as_string(), "https://firm-site.pages.dev");
  EXPECT_EQ(result.at("message").as_string(),
            "Published! Your changes are live at https://firm-site.pages.dev");
  EXPECT_FALSE(result.at("review").as_bool());
  std::vector<Value> reqs = requests();
  ASSERT_EQ(reqs.size(), 4u);
  // With review off the page is uploaded byte for byte, with no noindex tag added.
  EXPECT_EQ(reqs[2].at("uploads").as_array()[0].at("value").as_string(),
            base64_encode("<html><head></head></html>"));
}

TEST_F(PublishTest, NotConnectedAndNothingToPublishMakeNoRequest) {
  site("index.html", "<html></html>");
  Value snapshot = parse_json(R"({"committed": true, "commit": "abc"})");
  // With no deploy.env the false second argument is echoed as local_build false, and the answer is
  // a connect prompt instead of an error.
  Value result = publish(root_, false, snapshot);
  EXPECT_EQ(to_json(result),
            "{\"deployed\": false, \"local_build\": false, \"snapshot\": {\"committed\": true, "
            "\"commit\": \"abc\"}, \"needs_connect\": true, \"message\": \"Saved and built "
            "locally. To publish to the live web, connect Cloudflare once: open Settings \\u2192 "
            "\\u201cPublishing (Cloudflare)\\u201d and enter the account ID and API token. Your "
            "changes are saved with a version snapshot in the meantime.\"}");
  // The token alone, without the account id, is not a connection either.
  write_file(root_ / "kelvane/.kelvane/deploy.env", "CLOUDFLARE_API_TOKEN=" + TOKEN + "\n");
  // The second argument is true here, and the result is still needs_connect, so it depends only on
  // the credentials.
  EXPECT_TRUE(publish(root_, true, snapshot).at("needs_connect").as_bool());

  connect();
  fs::remove_all(root_ / "dist");
  // An empty dist directory, whether missing or holding only empty folders, counts as nothing to
  // publish.
  for (bool make_empty_dir : {false, true}) {
    if (make_empty_dir) fs::create_directories(root_ / "dist/empty-folder");
    result = run_publish();
    EXPECT_EQ(to_json(result),
              "{\"deployed\": false, \"local_build\": true, \"snapshot\": {\"committed\": false, "
              "\"reason\": \"no files changed\"}, \"message\": \"Nothing to publish \\u2014 the "
              "source is empty.\"}");
  }
  // None of the runs above may contact the fake: not connected and empty site both end before any
  // request.
  EXPECT_TRUE(requests().empty());
}

TEST_F(PublishTest, UploadsGoInBatchesOfTwentyMillionCharacters) {
  connect(false);
  // Base64 of 3n bytes has 4n characters. Files are named so that the walk order is the list's.
  struct {
    std::string name;
    std::vector<size_t> chars;
    std::vector<size_t> want_batches;
  } cases[] = {
      // Four of 8,000,000: the third reaches the limit, the fourth goes alone.
      {"four", {8000000, 8000000, 8000000, 8000000}, {3, 1}},
      // Exactly 20,000,000 after two: sent at once.
      {"exact", {10000000, 10000000, 4}, {2, 1}},
      // Four characters short after two: the third joins them.
      {"short", {10000000, 9999996, 4}, {3}},
  };
  for (const auto& c : cases) {
    fs::remove_all(root_ / "dist");
    for (size_t i = 0; i < c.chars.size(); ++i) {
      // chars/4*3 bytes encode to exactly chars Base64 characters, for example 6,000,000 bytes to
      // 8,000,000.
      std::string bytes(c.chars[i] / 4 * 3, static_cast<char>('a' + i));
      bytes += c.name;  // different contents per case
      bytes.resize(c.chars[i] / 4 * 3);
      // The resize above restores the exact length; the first byte, taken from the case name,
      // makes each case's files differ from the ones uploaded by earlier cases.
      bytes[0] = c.name[0];
      site(c.name + "/" + std::to_string(i) + ".bin", bytes);
    }
    configure(R"({"keep_values": false})");
    ASSERT_TRUE(run_publish().at("deployed").as_bool()) << c.name;
    std::vector<size_t> batches;
    for (const Value& r : requests()) {
      if (r.at("step").as_string() == "upload") batches.push_back(r.at("uploads").size());
    }
    // Derived from the cases: a batch closes once its running total reaches 20,000,000. In "four",
    // 8M+8M+8M = 24M closes at three; in "exact", 10M+10M closes at two; in "short", 19,999,996
    // plus 4 reaches the limit only with the third file.
    EXPECT_EQ(batches, c.want_batches) << c.name;
  }
}

TEST_F(PublishTest, FailuresTheUserReadsBecomeTheFailedResult) {
  connect();
  sample_site();
  struct {
    std::string config;
    std::string want;
  } cases[] = {
      {R"({"jwt": null})",
       "Cloudflare did not return an upload token (check the API token's Pages permission)."},
      {R"({"jwt": ""})",
       "Cloudflare did not return an upload token (check the API token's Pages permission)."},
      {R"({"fail": {"upload-token": {"status": 403, "body": "{\"success\": false, \"errors\": [{\"code\": 9109, \"message\": \"Invalid access token\"}]}"}}})",
       "Cloudflare error: Invalid access token"},
      {R"({"fail": {"check-missing": {"status": 500, "body": "<html>oops</html>"}}})",
       "Cloudflare error: HTTP 500"},
      {R"({"fail": {"upload": {"status": 413, "body": "{\"errors\": []}"}}})",
       "Cloudflare error: HTTP 413"},
      {R"({"fail": {"deployments": {"status": 400, "body": "{\"errors\": [{\"message\": \"bad manifest\"}]}"}}})",
       "Cloudflare rejected the deployment: bad manifest"},
      {R"({"fail": {"deployments": {"status": 502, "body": "gateway"}}})",
       "Cloudflare rejected the deployment: HTTP 502"},
      {R"({"deploy_answer": "{\"success\": false, \"errors\": []}"})",
       "Cloudflare rejected the deployment: unknown error"},
      {R"({"deploy_answer": "{\"result\": {\"url\": \"https://x.pages.dev\"}}"})",
       "Cloudflare rejected the deployment: unknown error"},
      {R"({"deploy_answer": "{\"success\": false, \"errors\": [{\"message\": \"a\"}, {\"message\": \"b\"}]}"})",
       "Cloudflare rejected the deployment: a; b"},
      // The wrong bearer on a step is refused by the fake: the tool must send the API token to
      // the upload-token and deployment requests and the upload token to the others.
      {R"({"api_token": "another-token-entirely"})", "Cloudflare error: bad bearer"},
      {R"({"jwt": "jwt-the-fake-expects", "fail": {}})", ""},
  };
  // The first ten cases cover token, lookup and upload failures, reported as "Cloudflare error:",
  // and deployment failures, reported as "Cloudflare rejected the deployment:". A deployment
  // answer without success true, even one with a URL, counts as rejected.
  for (const auto& c : cases) {
    configure(c.config);
    Value result = run_publish();
    // The last case expects success with a JWT the test chose, so the tool must use whatever token
    // the upload-token step returns.
    if (c.want.empty()) {
      EXPECT_TRUE(result.at("deployed").as_bool()) << c.config;
      continue;
    }
    EXPECT_EQ(to_json(result),
              "{\"deployed\": false, \"local_build\": true, \"snapshot\": {\"committed\": false, "
              "\"reason\": \"no files changed\"}, \"message\": \"" +
                  c.want + "\"}")
        << c.config;
  }
}

TEST_F(PublishTest, NoAnswerIsCouldNotReach) {
  connect();
  sample_site();
  // Nothing listens: the first request gets no answer.
  PagesApi api = pages_api();
  // A port nothing listens on, so the very first request fails to connect and yields the full "try
  // again" message.
  api.base = "https://127.0.0.1:" + std::to_string(testing::closed_port()) + "/client/v4";
  std::string message = run_publish(nullptr, api).at("message").as_string();
  EXPECT_TRUE(message.starts_with("Couldn't reach Cloudflare (")) << message;
  EXPECT_TRUE(message.ends_with("). Check the internet connection and try again.")) << message;

  // A plain http:// base is refused before the token is sent anywhere.
  api.base = "http://127.0.0.1:" + std::to_string(fake_->port()) + "/client/v4";
  // The fake is live on this port, yet the answer is a refusal text and not a server response,
  // because the scheme is checked first.
  message = run_publish(nullptr, api).at("message").as_string();
  EXPECT_EQ(message,
            "Couldn't reach Cloudflare (only https:// addresses are allowed). Check the "
            "internet connection and try again.");

  // The server goes away after the uploads: the deployment gets no answer, with the short text.
  configure(R"({"exit_after": "upload"})");
  // Here the connection fails only at the deployment, after the uploads succeeded, and the text
  // ends with "). " and no retry advice.
  message = run_publish().at("message").as_string();
  EXPECT_TRUE(message.starts_with("Couldn't reach Cloudflare (")) << message;
  EXPECT_TRUE(message.ends_with(").")) << message;
  EXPECT_FALSE(message.ends_with("try again.")) << message;
  EXPECT_EQ(steps(requests()),
            (std::vector<std::string>{"upload-token", "check-missing", "upload"}));
}

TEST_F(PublishTest, BrokenAnswersAreUnexpectedErrors) {
  connect();
  sample_site();
  PagesApi api = pages_api();
  // The timeouts are shortened so that the stall cases end within seconds instead of waiting out
  // the normal limits.
  api.json_timeout = api.upload_timeout = api.deploy_timeout = std::chrono::milliseconds(1500);
  struct {
    std::string config;
  } cases[] = {
      {R"({"stall": "check-missing"})"},  // silent mid-answer
      {R"({"stall": "deployments"})"},
      {R"({"close": "upload-token"})"},                               // closed without an answer
      {R"({"raw": {"upload-token": "not json"}})"},                   // not JSON
      {R"({"raw": {"check-missing": "{\"result\": {\"a\": 1}}"}})"},  // an unexpected form
      {R"({"raw": {"check-missing": "{\"result\": [\"ffff\"]}"}})"},  // contents never sent
  };
  for (const auto& c : cases) {
    configure(c.config);
    PublishProgress progress;
    progress.start("building");
    // Each broken answer must end in an exception that is not a ContentError: neither a returned
    // result nor a user message is accepted.
    try {
      Value result = run_publish(&progress, api);
      ADD_FAILURE() << c.config << " answered " << to_json(result);
    } catch (const ContentError& e) {
      ADD_FAILURE() << c.config << " became a message: " << e.what();
    } catch (const std::exception& e) {
      // Even the exception text must not carry the API token.
      EXPECT_EQ(std::string(e.what()).find(TOKEN), std::string::npos) << e.what();
    }
    // Whatever the failure, the progress object must end stopped in the failed stage, so a caller
    // polling it does not wait forever.
    EXPECT_EQ(progress.status().at("stage").as_string(), "failed") << c.config;
    EXPECT_FALSE(progress.status().at("running").as_bool());
  }
}

TEST_F(PublishTest, ProgressCountsWhileUploading) {
  connect();
  sample_site();
  // Duplicate bytes give the same key, so files counts five, while checked and remaining count
  // four unique payloads; _headers is not counted.
  site("copy.txt",
       "User-agent: *\n");  // same contents as robots.txt: one more file, no more upload
  configure(R"({"gate": "upload"})");
  PublishProgress progress;
  EXPECT_EQ(to_json(progress.status()),
            "{\"running\": false, \"stage\": \"idle\", \"files\": 0, \"checked\": 0, "
            "\"uploaded\": 0, \"remaining\": 0}");
  progress.start("building");
  Value result;
  std::thread publisher([&] { result = run_publish(&progress); });
  // The fake holds the upload until the gate file appears; meanwhile the counts are readable.
  Value seen;
  // Polls for up to about 20 seconds (2000 times 10 ms) until the publisher reaches the uploading
  // stage, which the gate holds.
  for (int i = 0; i < 2000; ++i) {
    seen = progress.status();
    if (seen.at("stage").as_string() == "uploading") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // At the gate nothing has been uploaded yet: remaining equals the four keys reported missing.
  EXPECT_EQ(to_json(seen),
            "{\"running\": true, \"stage\": \"uploading\", \"files\": 5, \"checked\": 4, "
            "\"uploaded\": 0, \"remaining\": 4}");
  // Creating the gate file releases the held upload in the fake; join then waits for publish to
  // finish.
  write_file(state_ / "gate", "");
  publisher.join();
  EXPECT_TRUE(result.at("deployed").as_bool());
  // After success, uploaded has taken over the remaining count and running is false again.
  EXPECT_EQ(to_json(progress.status()),
            "{\"running\": false, \"stage\": \"done\", \"files\": 5, \"checked\": 4, "
            "\"uploaded\": 4, \"remaining\": 0}");
}

// The API token is in deploy.env and in the requests to Cloudflare, and nowhere else: not in an
// answer, a message or any other file of the project.
TEST_F(PublishTest, TheTokenStaysInDeployEnv) {
  // Writes the credentials through the same path the settings screen would use, so deploy.env is
  // created by the code under test.
  Value status = save_deploy_config(root_, parse_json(R"({"account_id": ")" + ACCOUNT +
                                                      R"(", "api_token": ")" + TOKEN + R"("})"));
  sample_site();
  // Gathers every text a user could see: the save answer, the status, publish results for success
  // and two kinds of auth failure, and a validation error.
  std::vector<std::string> answers = {to_json(status), to_json(deploy_status(root_))};
  answers.push_back(to_json(run_publish()));
  for (const char* config : {R"({"fail": {"upload-token": {"status": 401, "body": "{}"}}})",
                             R"({"api_token": "other-token-for-the-fake"})"}) {
    configure(config);
    answers.push_back(to_json(run_publish()));
  }
  try {
    // A project name with a space and an upper-case letter is expected to be rejected with a
    // ContentError; its message is checked as well.
    save_deploy_config(root_, parse_json(R"({"project": "Bad Name"})"));
  } catch (const ContentError& e) {
    answers.push_back(e.what());
  }
  for (const std::string& a : answers) {
    EXPECT_EQ(a.find(TOKEN), std::string::npos) << a;
    // Also checks the token with its last four characters removed, so a partly masked token counts
    // as a leak too.
    EXPECT_EQ(a.find(TOKEN.substr(0, TOKEN.size() - 4)), std::string::npos) << a;
  }
  size_t holding = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    if (!entry.is_regular_file()) continue;
    bool has = read_file(entry.path()).find(TOKEN) != std::string::npos;
    if (entry.path().filename() == "deploy.env") {
      EXPECT_TRUE(has);
      ++holding;
    } else {
      EXPECT_FALSE(has) << path_to_utf8(entry.path());
    }
  }
  // Exactly one file under the project root holds the token.
  EXPECT_EQ(holding, 1u);
}

TEST_F(PublishTest, UploadDirectoryNeverInsertsNoindex) {
  fs::path other = tmp_.path() / "channel";
  write_file(other / "page.html", "<html><head></head></html>");
  // Like a root _headers in a site, it is not uploaded: the single upload below is page.html.
  write_file(other / "_headers", "skipped");
  Credentials creds = {{"CLOUDFLARE_ACCOUNT_ID", ACCOUNT},
                       {"CLOUDFLARE_API_TOKEN", TOKEN},
                       {"CF_PAGES_REVIEW", "1"}};
  // The project name is an argument here, not read from deploy.env, and review "1" in the
  // credentials has no effect.
  EXPECT_EQ(upload_directory(creds, "updates", other), "https://dep1.fake-site.pages.dev");
  std::vector<Value> reqs = requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].at("path").as_string(),
            "/client/v4/accounts/" + ACCOUNT + "/pages/projects/updates/upload-token");
  const Value::Array& uploads = reqs[2].at("uploads").as_array();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].at("value").as_string(), base64_encode("<html><head></head></html>"));
  // Unlike collect_assets, which returns an empty manifest, a missing directory here throws a
  // ContentError.
  EXPECT_THROW(upload_directory(creds, "updates", tmp_.path() / "none"), ContentError);
}

}  // namespace
}  // namespace kelvane::deploy
