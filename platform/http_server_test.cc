/*
 * Tests the HTTP layer in two ways. Table-driven cases call the pure functions (head parser,
 * Content-Length reader, target path) directly. A LiveServer fixture runs a real Server on a
 * loopback port with an echo handler and talks to it through the raw test client. SetUp picks a
 * free port, listens, and then runs serve on a thread whose stop predicate reads an atomic flag.
 * TearDown sets that flag, joins the thread and closes the listener.
 */
#include "platform/http_server.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/http_test_client.h"
#include "platform/secure_compare.h"

namespace kelvane::http {
namespace {

using std::chrono::milliseconds;

TEST(HttpParser, WellFormedHeads) {
  struct Case {
    std::string input;
    std::string method, target, version;
    std::vector<std::pair<std::string, std::string>> headers;
    // Computed as the input size minus head_size, so the POST case ending in "hello" expects 5.
    size_t trailing;  // body bytes after the head
  } cases[] = {
      {"GET / HTTP/1.0\r\n\r\n", "GET", "/", "HTTP/1.0", {}, 0},
      {"GET /a?b=1 HTTP/1.1\nHost: x\n\n", "GET", "/a?b=1", "HTTP/1.1", {{"Host", "x"}}, 0},
      {"POST /api/x HTTP/1.0\r\nContent-Length:  5 \r\nX-Kelvane-Token:\t t\r\n\r\nhello",
       "POST", "/api/x", "HTTP/1.0", {{"Content-Length", "5"}, {"X-Kelvane-Token", "t"}}, 5},
      {"DELETE //x;y#z HTTP/1.0\r\nA: 1\r\nA: 2\r\nEmpty:\r\n\r\n", "DELETE", "//x;y#z",
       "HTTP/1.0", {{"A", "1"}, {"A", "2"}, {"Empty", ""}}, 0},
      {"GET /caf\xc3\xa9 HTTP/1.0\r\nV: caf\xc3\xa9\r\n\r\n", "GET", "/caf\xc3\xa9", "HTTP/1.0",
       {{"V", "caf\xc3\xa9"}}, 0},
  };
  for (const auto& c : cases) {
    ParseResult r = parse_request_head(c.input);
    ASSERT_EQ(r.state, ParseState::complete) << c.input << " -> " << r.message;
    EXPECT_EQ(r.request.method, c.method) << c.input;
    EXPECT_EQ(r.request.target, c.target) << c.input;
    EXPECT_EQ(r.request.version, c.version) << c.input;
    EXPECT_EQ(r.request.headers, c.headers) << c.input;
    // head_size must stop right after the blank line; whatever follows is body the parser leaves
    // alone.
    EXPECT_EQ(c.input.size() - r.head_size, c.trailing) << c.input;
  }
}

TEST(HttpParser, MalformedAndOversizedHeadsAreRefused) {
  // "GET /" plus MAX_REQUEST_LINE letters plus " HTTP/1.0" is longer than the bound, so the
  // expected status is 414 rather than 431.
  std::string long_target = "GET /" + std::string(MAX_REQUEST_LINE, 'a') + " HTTP/1.0\r\n\r\n";
  std::string long_header =
      "GET / HTTP/1.0\r\nX: " + std::string(MAX_HEADER_LINE, 'b') + "\r\n\r\n";
  std::string many = "GET / HTTP/1.0\r\n";
  // i runs from 0 through MAX_HEADERS, which gives MAX_HEADERS + 1 headers, one over the bound.
  for (size_t i = 0; i <= MAX_HEADERS; ++i) many += "H" + std::to_string(i) + ": v\r\n";
  many += "\r\n";
  // Inputs with an embedded NUL are built with an explicit length (19 and 28), because a plain
  // literal would be cut off at the NUL.
  struct Case {
    std::string input;
    int status;
  } cases[] = {
      {"\r\n\r\n", 400},                            // empty request line
      {"GET /\r\n\r\n", 400},                       // no version (HTTP/0.9 form)
      {"GET  / HTTP/1.0\r\n\r\n", 400},             // two spaces
      {"GET / HTTP/1.0 extra\r\n\r\n", 400},        // four fields
      {"G(T / HTTP/1.0\r\n\r\n", 400},              // method not a token
      {"GET /\x01 HTTP/1.0\r\n\r\n", 400},          // control byte in the target
      {std::string("GET /\0 HTTP/1.0\r\n\r\n", 19), 400},
      {"GET / HTTPS/1.0\r\n\r\n", 400},             // not HTTP
      {"GET / HTTP/1\r\n\r\n", 400},                // no minor version
      {"GET / HTTP/1.x\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\n\r\n", 505},
      {"GET / HTTP/1.0\r\nNo colon\r\n\r\n", 400},
      {"GET / HTTP/1.0\r\n: empty name\r\n\r\n", 400},
      {"GET / HTTP/1.0\r\nName : blank before colon\r\n\r\n", 400},
      {"GET / HTTP/1.0\r\nA: 1\r\n folded\r\n\r\n", 400},
      {std::string("GET / HTTP/1.0\r\nA: nul\0x\r\n\r\n", 28), 400},
      {long_target, 414},
      {long_header, 431},
      {many, 431},
  };
  for (const auto& c : cases) {
    ParseResult r = parse_request_head(c.input);
    // PrintToString shows control and NUL bytes escaped in the failure message.
    ASSERT_EQ(r.state, ParseState::error) << ::testing::PrintToString(c.input);
    EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.input);
  }
}

TEST(HttpParser, EndlessLinesAreRefusedBeforeTheyEnd) {
  // No line feed ever arrives: the bound is enforced on what is there.
  EXPECT_EQ(parse_request_head("GET /" + std::string(MAX_REQUEST_LINE, 'a')).status, 414);
  EXPECT_EQ(parse_request_head("GET / HTTP/1.0\r\nX: " + std::string(MAX_HEADER_LINE, 'b')).status,
            431);
  // A short unfinished header line stays incomplete, so the two errors above come from the length
  // bound and not from the missing line feed.
  EXPECT_EQ(parse_request_head("GET / HTTP/1.0\r\nX: short").state, ParseState::incomplete);
}

TEST(HttpParser, SplitReadsGiveTheSameHead) {
  const std::string whole =
      "POST /api/blog/save HTTP/1.1\r\nHost: 127.0.0.1:8765\r\nContent-Length: 2\r\n\r\n{}";
  // The head is everything but the two body bytes "{}".
  const size_t head = whole.size() - 2;
  // Every prefix that stops before the blank line is incomplete; from there on it is complete.
  for (size_t n = 0; n <= whole.size(); ++n) {
    // Every split point is tried, from the empty input through the whole text, as successive reads
    // would deliver it.
    ParseResult r = parse_request_head(std::string_view(whole).substr(0, n));
    if (n < head) {
      EXPECT_EQ(r.state, ParseState::incomplete) << n;
    } else {
      ASSERT_EQ(r.state, ParseState::complete) << n;
      EXPECT_EQ(r.head_size, head);
      // The lower-case name finds "Content-Length", which checks the case-blind lookup.
      EXPECT_EQ(*r.request.header("content-length"), "2");
    }
  }
}

TEST(HttpParser, ContentLengthValues) {
  // Out-of-range magnitudes saturate to +MAX and to -MAX, not to the int64 minimum, as the two
  // long cases below expect.
  const int64_t MAX = std::numeric_limits<int64_t>::max();
  struct Case {
    std::optional<std::string> value;  // nullopt: no header
    std::optional<int64_t> want;
  } cases[] = {
      {std::nullopt, 0},
      {"", 0},
      {"  ", 0},
      {"0", 0},
      {"17", 17},
      {" 17 ", 17},
      {"+17", 17},
      {"007", 7},
      {"-1", -1},
      {"-99999999999999999999999", -MAX},
      {"99999999999999999999999", MAX},
      {"abc", std::nullopt},
      {"5x", std::nullopt},
      {"1.5", std::nullopt},
      {"0x10", std::nullopt},
      {"1 2", std::nullopt},
      {"--1", std::nullopt},
      {"+", std::nullopt},
      {"1_000", std::nullopt},
      {"\xd9\xa3", std::nullopt},  // ARABIC-INDIC DIGIT THREE: only ASCII digits count
  };
  for (const auto& c : cases) {
    // text stays alive across the call so that its pointer is valid; nullptr stands for a missing
    // header.
    std::string text = c.value.value_or("");
    EXPECT_EQ(parse_content_length(c.value ? &text : nullptr), c.want)
        << (c.value ? "\"" + *c.value + "\"" : "(none)");
  }
}

TEST(HttpParser, TargetPaths) {
  struct Case {
    std::string target;
    std::optional<std::string> want;
  } cases[] = {
      {"/", "/"},
      {"/api/blog/my-post?x=1", "/api/blog/my-post"},
      {"/api/blog/a%20b", "/api/blog/a%20b"},
      {"/preview/#top", "/preview/"},
      {"/a;b/c;d?e", "/a;b/c"},
      {"/ui/app.js;v=1", "/ui/app.js"},
      {"//evil.example/api/session", "/api/session"},
      {"//host", ""},
      {"http://127.0.0.1:8765/api/session?x", "/api/session"},
      {"/a:b", "/a:b"},
      {"//[::1/x", std::nullopt},
      {"//a]/x", std::nullopt},
      {"//[::1]/x", "/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(target_path(c.target), c.want) << c.target;
}

TEST(ConstantTimeEqual, ExactMatchOnly) {
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  // A prefix of the other string is not a match: lengths must agree as well.
  EXPECT_FALSE(constant_time_equal("abc", "ab"));
  EXPECT_FALSE(constant_time_equal("", "a"));
}

// A live server on a loopback port whose handler echoes the body it reads.
class LiveServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerOptions options;
    // Short enough that the silence test's 5 s client wait clearly exceeds it.
    options.read_timeout = milliseconds(300);
    server_ = std::make_unique<Server>(
        [](Exchange& ex) {
          std::string body;
          char buf[7];  // small on purpose: the body comes in many pieces
          // A missing or malformed length reads as 0, and so does a negative one, since the loop
          // then never runs; the answer carries an empty body.
          auto want = parse_content_length(ex.request().header("Content-Length")).value_or(0);
          while (static_cast<int64_t>(body.size()) < want) {
            size_t got = 0;
            auto r = ex.read_some(buf, sizeof buf, got);
            if (r == Exchange::Read::timed_out) return;  // silent client: no answer at all
            // A closed or failed read ends the loop, and whatever has arrived so far is echoed.
            if (r != Exchange::Read::data) break;
            body.append(buf, got);
          }
          ex.write("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\n\r\n" + body);
        },
        options);
    // The start depends on the process id, so different processes begin at different ports; for
    // example pid 12345 gives 32345, then it steps up until a port binds.
    for (port_ = 20000 + (::getpid() % 20000); !port_bindable("127.0.0.1", port_); ++port_) {
    }
    server_->listen("127.0.0.1", port_);
    // serve blocks, so it gets its own thread; the predicate lets TearDown stop it through stop_.
    thread_ = std::thread([this] { server_->serve([this] { return stop_.load(); }); });
  }
  void TearDown() override {
    // The flag comes first so that serve returns and join can finish; the listener is closed only
    // after that.
    stop_ = true;
    thread_.join();
    server_->close();
  }

  std::unique_ptr<Server> server_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  int port_ = 0;
};

TEST_F(LiveServer, BodyArrivingInPiecesIsReadWhole) {
  kelvane::testing::RawConnection c(port_);
  // The cuts fall inside a header name, before the blank line and inside the body, and the 20 ms
  // pauses make them arrive as separate reads; the 26 bytes are the alphabet.
  const std::string parts[] = {"POST /x HTTP/1.0\r\nCon", "tent-Length: 26\r\n", "\r\nabcdefghij",
                               "klmnop", "qrstuvwxyz"};
  for (const auto& p : parts) {
    ASSERT_TRUE(c.send(p));
    std::this_thread::sleep_for(milliseconds(20));
  }
  auto a = c.read_answer();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "abcdefghijklmnopqrstuvwxyz");
}

TEST_F(LiveServer, SilenceClosesTheConnectionWithoutAnAnswer) {
  // A head that never ends, and a body that stops halfway.
  for (std::string sent : {"GET / HTTP/1.0\r\nHost: x\r\n",
                           "POST /x HTTP/1.0\r\nContent-Length: 10\r\n\r\nabc"}) {
    // With the 300 ms read time-out the server closes on its own, so the client sees the end of
    // the stream, not its own 5 s limit.
    kelvane::testing::RawConnection c(port_);
    ASSERT_TRUE(c.send(sent));
    bool timed_out = true;
    std::string got = c.read_all(std::chrono::seconds(5), &timed_out);
    EXPECT_FALSE(timed_out) << sent;  // the server closed it well before our own 5 s
    EXPECT_EQ(got, "") << sent;
  }
}

TEST_F(LiveServer, UnparsableHeadsGetTheLayersErrorPageAndTheServerGoesOn) {
  for (std::string sent : {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\r\n\r\n", 14),
                           std::string("GET / HTTP/9.9\r\n\r\n")}) {
    auto a = kelvane::testing::raw_request(port_, sent);
    // Either parser error status is accepted; what matters is that the layer answered and not the
    // handler.
    EXPECT_TRUE(a.status == 400 || a.status == 505) << a.raw;
    EXPECT_EQ(a.header("Connection"), "close");
    // The error page's length header must match the bytes actually sent.
    EXPECT_EQ(std::to_string(a.body.size()), a.header("Content-Length"));
  }
  // After the refused heads the same server still runs the handler, shown by the echoed body.
  auto a = kelvane::testing::raw_request(port_, "POST /x HTTP/1.0\r\nContent-Length: 2\r\n\r\nok");
  EXPECT_EQ(a.body, "ok");
}

TEST(PortBindable, FalseWhileAnotherSocketListens) {
  Server s([](Exchange&) {});
  // Starts in 40000–59999, apart from the fixture's range.
  int port = 40000 + (::getpid() % 20000);
  while (!port_bindable("127.0.0.1", port)) ++port;
  s.listen("127.0.0.1", port);
  EXPECT_FALSE(port_bindable("127.0.0.1", port));
  s.close();
  // Once the listener is closed, the port can be bound again.
  EXPECT_TRUE(port_bindable("127.0.0.1", port));
}

}  // namespace
}  // namespace kelvane::http
