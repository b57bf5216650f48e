// The deploy and publish routes of the author server, through the request handler.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "platform/base64.h"
#include "platform/fs.h"
#include "platform/http_server.h"
#include "platform/json.h"
#include "tests/support/fake_service.h"
#include "tests/support/pages_fake.h"
#include "website/build/site_output.h"
#include "website/kelvane/deploy.h"
#include "website/kelvane/serve.h"

namespace kelvane::serve {
namespace {

namespace fs = std::filesystem;

// Thirty-two hexadecimal characters, the form the connect route accepts. The shorter "ABC" in the
// connect test is refused with 400, and the saved answer masks this to its last four characters.
const std::string ACCOUNT = "0123456789abcdef0123456789abcdef";
const std::string API_TOKEN = "tok_ABCDEFGHIJKLMNOPQRSTUVWXYZ_secret";
// Set as ctx_.token in SetUp and sent as the X-Kelvane-Token header, so calls pass the session
// check; leaving the header out gives the 403 case.
const std::string SESSION = std::string(32, 's');

// One request as the server's connection thread would hand it over; the answer is collected.
class FakeExchange : public http::Exchange {
 public:
  // Content-Length is taken from the body's size, so the handler reads exactly that body. The Host
  // names port 8765, the same port SetUp puts in ctx_.
  FakeExchange(std::string method, std::string target, std::string body, bool with_token)
      : body_(std::move(body)) {
    request_.method = std::move(method);
    request_.target = std::move(target);
    request_.version = "HTTP/1.0";
    request_.headers = {{"Host", "127.0.0.1:8765"},
                        {"Content-Length", std::to_string(body_.size())}};
    if (with_token) request_.headers.emplace_back("X-Kelvane-Token", SESSION);
  }
  const http::Request& request() const override { return request_; }
  // Hands the body out in pieces of at most `capacity` bytes, moving at_ along, then reports
  // closed. Example: a 10-byte body read with capacity 4 gives 4, 4 and 2 bytes, then closed.
  Read read_some(char* buffer, size_t capacity, size_t& got) override {
    if (at_ >= body_.size()) return Read::closed;
    got = std::min(capacity, body_.size() - at_);
    std::copy_n(body_.data() + at_, got, buffer);
    at_ += got;
    return Read::data;
  }
  // Every written byte is kept in out_ and each write reports success, so status() and body() can
  // parse the whole answer afterwards.
  bool write(std::string_view bytes) override {
    out_.append(bytes);
    return true;
  }
  // The status line begins with "HTTP/1.0 ", which is nine characters, so the three-digit code
  // sits at offsets 9 to 11.
  int status() const { return std::stoi(out_.substr(9, 3)); }
  // The answer's body is everything after the blank line that ends the headers.
  std::string body() const { return out_.substr(out_.find("\r\n\r\n") + 4); }

 private:
  http::Request request_;
  std::string body_;
  size_t at_ = 0;
  std::string out_;
};

struct Answer {
  int status;
  std::string body;
};

class PublishRoutesTest : public ::testing::Test {
 protected:
  // Every deploy configuration key is removed from the environment, so deploy status comes from
  // the project alone. The four sample directories are copied into a fresh temporary project so
  // that builds have content to work on.
  void SetUp() override {
    for (std::string_view key : deploy::CONFIG_KEYS) ::unsetenv(std::string(key).c_str());
    root_ = tmp_.path() / "website";
    fs::path sample = fs::path(KELVANE_SOURCE_ROOT) / "website";
    for (const char* dir : {"content", "data", "themes", "assets"}) {
      fs::create_directories(root_ / dir);
      fs::copy(sample / dir, root_ / dir, fs::copy_options::recursive);
    }
    ctx_.paths.website = root_;
    ctx_.token = SESSION;
    ctx_.port = 8765;
  }

  void TearDown() override {
    // A build's earlier output goes on being deleted after it returns; let that end first.
    EXPECT_NO_THROW(site::wait_for_cleanup());
  }

  // Runs the handler to completion on the calling thread, then parses what it wrote.
  Answer call(const std::string& method, const std::string& target, const std::string& body = "",
              bool with_token = true) {
    FakeExchange exchange(method, target, body, with_token);
    KelvaneHandler(ctx_, exchange).handle();
    return {exchange.status(), exchange.body()};
  }

  // Saves a valid account, token and project with review on, and fails the test unless the route
  // answers 200.
  void connect() {
    Answer a = call("POST", "/api/deploy/connect",
                    R"({"account_id": ")" + ACCOUNT + R"(", "api_token": ")" + API_TOKEN +
                        R"(", "project": "firm-site", "review": true})");
    ASSERT_EQ(a.status, 200) << a.body;
  }

  testing::TempDir tmp_{"kelvane-routes"};
  fs::path root_;
  ServeContext ctx_;
};

TEST_F(PublishRoutesTest, DeployStatusAndConnect) {
  Answer a = call("GET", "/api/deploy");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body,
            "{\"configured\": false, \"project\": \"vorlanek-immigration\", \"review\": true, "
            "\"account_id_masked\": \"\", \"token_masked\": \"\"}");

  // The cases run in order against one project, and only the last one is valid. The 500 case sends
  // a number as the token; its text after "Could not save: " is not fixed, so only that prefix is
  // checked.
  struct {
    std::string body;
    bool with_token;
    int status;
    std::string answer;
  } cases[] = {
      {R"({"account_id": ")" + ACCOUNT + R"(", "api_token": ")" + API_TOKEN + R"("})", false, 403,
       "{\"error\": \"Missing or invalid session token.\"}"},
      {R"({"account_id": "ABC"})", true, 400,
       "{\"error\": \"Account ID should be 32 hexadecimal characters.\"}"},
      {R"({"account_id": ")" + ACCOUNT + R"(", "api_token": 12345})", true, 500, ""},
      {R"({"account_id": ")" + ACCOUNT + R"(", "api_token": ")" + API_TOKEN + R"("})", true, 200,
       "{\"configured\": true, \"project\": \"vorlanek-immigration\", \"review\": true, "
       "\"account_id_masked\": \"\\u2026cdef\", \"token_masked\": \"\\u2026cret\"}"},
  };
  for (const auto& c : cases) {
    a = call("POST", "/api/deploy/connect", c.body, c.with_token);
    EXPECT_EQ(a.status, c.status) << c.body;
    if (c.status == 500) {
      EXPECT_TRUE(a.body.starts_with("{\"error\": \"Could not save: ")) << a.body;
    } else {
      EXPECT_EQ(a.body, c.answer) << c.body;
    }
  }
  // After the loop `a` holds the last case's answer, so this checks that a later GET reads back
  // the saved configuration.
  EXPECT_EQ(call("GET", "/api/deploy").body, a.body);
  // The connect route neither builds nor snapshots.
  EXPECT_FALSE(path_exists(root_ / ".preview"));
  EXPECT_FALSE(path_exists(root_ / "dist"));
}

// Without a connection, publish still builds dist and attempts a snapshot, reports needs_connect,
// and answers ok.
TEST_F(PublishRoutesTest, PublishBuildsFirstAndAnswersOkWhenNotConnected) {
  Answer a = call("POST", "/api/publish");
  EXPECT_EQ(a.status, 200);
  Value result = parse_json(a.body);
  EXPECT_FALSE(result.at("deployed").as_bool());
  EXPECT_TRUE(result.at("local_build").as_bool());
  EXPECT_EQ(to_json(result.at("snapshot")),
            "{\"committed\": false, \"reason\": \"no files changed\"}");
  EXPECT_TRUE(result.at("needs_connect").as_bool());
  EXPECT_TRUE(result.at("ok").as_bool());
  // "ok" is set on the result after deploy::publish returns, so it is the table's last member.
  EXPECT_EQ(result.as_table().back().first, "ok");
  EXPECT_TRUE(path_exists(root_ / "dist/index.html"));
  EXPECT_EQ(parse_json(call("GET", "/api/publish-status").body).at("stage").as_string(), "done");
}

TEST_F(PublishRoutesTest, PublishUploadsAndItsProgressIsReadableMeanwhile) {
  // The fake stands in for the pages service under the temporary directory and accepts API_TOKEN.
  testing::PagesFake fake(tmp_.path(), API_TOKEN);
  connect();
  // Before any publish, progress reads as idle with every count at zero.
  EXPECT_EQ(call("GET", "/api/publish-status").body,
            "{\"running\": false, \"stage\": \"idle\", \"files\": 0, \"checked\": 0, "
            "\"uploaded\": 0, \"remaining\": 0}");
  fake.configure(R"({"gate": "upload"})");
  Answer published{0, ""};
  // `published` is written by this thread and read only after join().
  std::thread publisher([&] { published = call("POST", "/api/publish"); });
  // The POST holds the server's lock while the fake holds its upload; the status route answers.
  Value status;
  // Polls at most 3000 times, 10 ms apart (about 30 seconds), until the stage reads "uploading".
  for (int i = 0; i < 3000; ++i) {
    status = parse_json(call("GET", "/api/publish-status").body);
    if (status.at("stage").as_string() == "uploading") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(status.at("stage").as_string(), "uploading");
  EXPECT_TRUE(status.at("running").as_bool());
  int64_t files = status.at("files").as_int();
  int64_t checked = status.at("checked").as_int();
  // While the upload is held, at least one file has been checked, no more than all of them, and
  // everything checked is still counted as remaining.
  EXPECT_GT(files, 10);
  EXPECT_GT(checked, 0);
  EXPECT_LE(checked, files);
  EXPECT_EQ(status.at("remaining").as_int(), checked);
  write_file(fake.state() / "gate", "");
  publisher.join();

  ASSERT_EQ(published.status, 200) << published.body;
  Value result = parse_json(published.body);
  EXPECT_TRUE(result.at("deployed").as_bool());
  EXPECT_EQ(result.at("url").as_string(), "https://dep1.fake-site.pages.dev");
  EXPECT_TRUE(result.at("ok").as_bool());
  // The publish answer never echoes the API token.
  EXPECT_EQ(published.body.find(API_TOKEN), std::string::npos);
  std::vector<Value> reqs = fake.requests();
  EXPECT_EQ(testing::PagesFake::steps(reqs),
            (std::vector<std::string>{"upload-token", "check-missing", "upload", "deployments"}));
  // Under review, the freshly built home page went out with the noindex tag.
  std::string home = read_file(root_ / "dist/index.html");
  // Builds the expected uploaded home page by inserting NOINDEX_META right after "<head>", which
  // is 6 characters long.
  ASSERT_NE(home.find("<head>"), std::string::npos);
  home.insert(home.find("<head>") + 6, deploy::NOINDEX_META);
  bool found = false;
  // reqs[2] is the upload request. The test looks for an upload whose value is the base64 of that
  // expected page.
  for (const Value& u : reqs[2].at("uploads").as_array()) {
    found = found || u.at("value").as_string() == base64_encode(home);
  }
  EXPECT_TRUE(found);

  // Once the publish is done, every checked file counts as uploaded and none remain.
  status = parse_json(call("GET", "/api/publish-status").body);
  EXPECT_EQ(status.at("stage").as_string(), "done");
  EXPECT_EQ(status.at("uploaded").as_int(), checked);
  EXPECT_EQ(status.at("remaining").as_int(), 0);
}

// A non-JSON answer to the upload-token step turns the publish into a 500 "Could not save" answer,
// and the progress stage reads "failed".
TEST_F(PublishRoutesTest, BrokenAnswerIsCouldNotSave) {
  testing::PagesFake fake(tmp_.path(), API_TOKEN);
  connect();
  fake.configure(R"({"raw": {"upload-token": "<html>not json</html>"}})");
  Answer a = call("POST", "/api/publish");
  EXPECT_EQ(a.status, 500);
  EXPECT_TRUE(a.body.starts_with("{\"error\": \"Could not save: ")) << a.body;
  EXPECT_EQ(parse_json(call("GET", "/api/publish-status").body).at("stage").as_string(), "failed");
  // The build before the upload stands.
  EXPECT_TRUE(path_exists(root_ / "dist/index.html"));
}

}  // namespace
}  // namespace kelvane::serve
