/*
 * Checks https_request against a fake HTTPS service that each test starts afresh from a Python
 * script, serving certificates made for that test. SetUp points SSL_CERT_FILE at the test
 * authority, so the client trusts only the fake, and get() turns a path into a request for the
 * service's address. Each test then reads back the response's status, body, headers, final_url,
 * connected flag, failure kind and error text. Tests that change the CA variables mid-test put
 * them back before more requests.
 */
#include "platform/https_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "tests/support/fake_service.h"

namespace kelvane {
namespace {

using testing::FakeService;
using testing::TempDir;

class HttpsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The certificates go under tmp_, which is declared before certs_ and server_, so its
    // directory already exists here.
    certs_ = testing::make_test_certificates(tmp_.path());
    ::setenv("SSL_CERT_FILE", path_to_utf8(certs_.ca_file).c_str(), 1);
    ::unsetenv("CURL_CA_BUNDLE");
    // The service is given the certificate and key that the test authority signed; base() is the
    // scheme, host and port that every path is appended to.
    server_ = std::make_unique<FakeService>(
        std::vector<std::string>{"python3", KELVANE_SOURCE_ROOT "/tests/support/https_fake.py",
                                 path_to_utf8(certs_.cert_file), path_to_utf8(certs_.key_file)});
  }
  // Only SSL_CERT_FILE is cleared here; the test that sets CURL_CA_BUNDLE clears it again itself.
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

  // A plain GET with the header's defaults: no redirects followed, https_only off, 30 s to connect
  // and 120 s of allowed silence.
  HttpsRequest get(const std::string& path) {
    HttpsRequest r;
    r.url = server_->base() + path;
    return r;
  }

  TempDir tmp_{"kelvane-https"};
  testing::TestCertificates certs_;
  std::unique_ptr<FakeService> server_;
};

// Without following, a 302 is the final answer itself, with its own body and address. A 404 or 500
// still counts as ok(), since the client leaves judging the status to its caller.
TEST_F(HttpsClientTest, AnswersComeBackWithStatusBodyAndHeaders) {
  struct {
    std::string path;
    bool follow;
    long status;
    std::string body;
    std::string final_path;
  } cases[] = {
      {"/hello", false, 200, "hello", "/hello"},
      {"/status/404", false, 404, "status 404", "/status/404"},
      {"/status/500", true, 500, "status 500", "/status/500"},
      {"/redirect", false, 302, "moved", "/redirect"},
      {"/redirect", true, 200, "hello", "/hello"},
  };
  for (const auto& c : cases) {
    HttpsRequest request = get(c.path);
    request.follow_redirects = c.follow;
    HttpsResponse r = https_request(request);
    ASSERT_TRUE(r.ok()) << c.path << ": " << r.error;
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    EXPECT_EQ(r.final_url, server_->base() + c.final_path) << c.path;
    EXPECT_TRUE(r.connected) << c.path;
  }
  // Header names come back lower-cased; content-length 5 is the length of "hello".
  HttpsResponse hello = https_request(get("/hello"));
  EXPECT_EQ(hello.header("x-test"), "yes");
  EXPECT_EQ(hello.header("content-length"), "5");
}

TEST_F(HttpsClientTest, PostSendsHeadersAndBodyAsGiven) {
  std::string big(3 * 1024 * 1024, 'x');  // large enough that libcurl would wait for 100-continue
  // A JSON body, an empty one and the 3 MiB one. The empty body still goes out because the method
  // is not GET. The echo returns the method, the three header values one per line, then the body.
  for (const std::string& body : {std::string("{\"a\": 1}"), std::string(), big}) {
    HttpsRequest request = get("/echo");
    request.method = "POST";
    request.headers = {
        {"Authorization", "Bearer abc"}, {"Content-Type", "application/json"}, {"X-Extra", "1"}};
    request.body = body;
    HttpsResponse r = https_request(request);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.body, "POST\nBearer abc\napplication/json\n1\n" + body) << body.size();
  }
  // A PUT with no headers: the three missing header values echo as empty lines, hence four
  // newlines before "z".
  HttpsRequest put = get("/echo");
  put.method = "PUT";
  put.body = "z";
  EXPECT_EQ(https_request(put).body, "PUT\n\n\n\nz");
}

TEST_F(HttpsClientTest, HttpsOnlyRefusesPlainAddressesFirstAndOnRedirect) {
  HttpsRequest plain;
  plain.url = "http://127.0.0.1:" + std::to_string(server_->port()) + "/hello";
  plain.https_only = true;
  HttpsResponse r = https_request(plain);
  EXPECT_EQ(r.failure, HttpsFailure::other);
  EXPECT_FALSE(r.connected);

  HttpsRequest redirect = get("/redirect-http");
  redirect.follow_redirects = true;
  redirect.https_only = true;
  r = https_request(redirect);
  EXPECT_EQ(r.failure, HttpsFailure::other);
  EXPECT_EQ(r.error, "a redirect to an address that is not https:// was refused");

  HttpsRequest https_redirect = get("/redirect");
  https_redirect.follow_redirects = true;
  https_redirect.https_only = true;
  r = https_request(https_redirect);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.body, "hello");
}

TEST_F(HttpsClientTest, FailuresAreReportedByKind) {
  TempDir other_dir{"kelvane-https-other"};
  // A second authority under the name "other", which did not sign the server's certificate.
  testing::TestCertificates other = testing::make_test_certificates(other_dir.path(), "other");

  HttpsRequest refused;
  // closed_port gives a port nothing listens on, so the connection is refused and no request goes
  // out.
  refused.url = "https://127.0.0.1:" + std::to_string(testing::closed_port()) + "/";
  HttpsResponse r = https_request(refused);
  EXPECT_EQ(r.failure, HttpsFailure::connect) << r.error;
  EXPECT_FALSE(r.connected);
  EXPECT_FALSE(r.error.empty());

  // The server's certificate is signed by an authority the client does not trust.
  ::setenv("SSL_CERT_FILE", path_to_utf8(other.ca_file).c_str(), 1);
  r = https_request(get("/hello"));
  EXPECT_EQ(r.failure, HttpsFailure::tls) << r.error;
  // A failed handshake counts as not connected, because the request was never sent.
  EXPECT_FALSE(r.connected);

  // CURL_CA_BUNDLE serves when SSL_CERT_FILE is not set.
  ::unsetenv("SSL_CERT_FILE");
  ::setenv("CURL_CA_BUNDLE", path_to_utf8(certs_.ca_file).c_str(), 1);
  r = https_request(get("/hello"));
  EXPECT_TRUE(r.ok()) << r.error;
  ::unsetenv("CURL_CA_BUNDLE");
  ::setenv("SSL_CERT_FILE", path_to_utf8(certs_.ca_file).c_str(), 1);

  // No final answer arrives, so status stays 0 and the failure is "other" rather than connect or
  // timeout.
  r = https_request(get("/close"));
  EXPECT_EQ(r.failure, HttpsFailure::other) << r.error;
  EXPECT_EQ(r.status, 0);
}

TEST_F(HttpsClientTest, SilenceMidAnswerEndsWithTheReadTimeOut) {
  // The server sends its headers and 10 of 100 bytes, then nothing for a minute.
  HttpsRequest request = get("/stall");
  // 1500 ms of silence ends the transfer, and the error text gives the limit in milliseconds.
  // connected is true because the request went out. Status is 0 even though headers arrived,
  // because the exchange failed.
  request.read_timeout = std::chrono::milliseconds(1500);
  HttpsResponse r = https_request(request);
  EXPECT_EQ(r.failure, HttpsFailure::timeout) << r.error;
  EXPECT_EQ(r.error, "no data for 1500 ms");
  EXPECT_TRUE(r.connected);
  EXPECT_EQ(r.status, 0);
}

TEST_F(HttpsClientTest, DownloadsStreamIntoTheCallback) {
  // Each byte i is expected to equal i % 251, so a dropped or repeated piece moves every later
  // byte off the pattern.
  const size_t n = 300000;
  std::string received;
  size_t pieces = 0;
  HttpsRequest request = get("/big/" + std::to_string(n));
  request.on_data = [&](std::string_view piece) {
    received.append(piece);
    ++pieces;
    return true;
  };
  HttpsResponse r = https_request(request);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_TRUE(r.body.empty());
  ASSERT_EQ(received.size(), n);
  for (size_t i = 0; i < n; ++i) {
    ASSERT_EQ(static_cast<unsigned char>(received[i]), i % 251) << i;
  }
  // More than one call shows that the body really arrived in pieces rather than all at once.
  EXPECT_GT(pieces, 1u);

  // An error answer's body is kept for its text, not streamed.
  received.clear();
  // The same request, with on_data still set, goes to a 404: its body stays in the response and
  // the callback never runs.
  request.url = server_->base() + "/status/404";
  r = https_request(request);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "status 404");
  EXPECT_TRUE(received.empty());

  // The receiver can stop the transfer.
  request.url = server_->base() + "/big/" + std::to_string(n);
  // Refusing the very first piece ends the transfer with failure kind "other" and a fixed error
  // text.
  request.on_data = [](std::string_view) { return false; };
  r = https_request(request);
  EXPECT_EQ(r.failure, HttpsFailure::other);
  EXPECT_EQ(r.error, "the transfer was stopped by its receiver");
}

}  // namespace
}  // namespace kelvane
