// The fake Pages API of the tests (pages_fake.py) over TLS on 127.0.0.1, with its own test
// authority, and the process environment pointed at it: SSL_CERT_FILE and KELVANE_CLOUDFLARE_API
// are set while the object lives.
#pragma once

#include <stdlib.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/json.h"
#include "tests/support/fake_service.h"

namespace kelvane::testing {

class PagesFake {
 public:
  // Starts the fake with its state under `dir`; it accepts `api_token` as the API token.
  PagesFake(const stdfs::path& dir, std::string api_token) : api_token_(std::move(api_token)) {
    certs_ = make_test_certificates(dir, "pages");
    state_ = dir / "pages-fake";
    stdfs::create_directories(state_);
    configure("{}");
    service_ = std::make_unique<FakeService>(std::vector<std::string>{
        "python3", KELVANE_SOURCE_ROOT "/tests/support/pages_fake.py",
        path_to_utf8(certs_.cert_file), path_to_utf8(certs_.key_file), path_to_utf8(state_)});
    ::setenv("SSL_CERT_FILE", path_to_utf8(certs_.ca_file).c_str(), 1);
    ::setenv("KELVANE_CLOUDFLARE_API", api_base().c_str(), 1);
  }
  ~PagesFake() {
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("KELVANE_CLOUDFLARE_API");
  }

  std::string api_base() const {
    return service_ ? service_->base() + "/client/v4" : std::string();
  }
  int port() const { return service_->port(); }
  const stdfs::path& state() const { return state_; }

  // The fake's behaviour (see pages_fake.py): `extra` members beside the API token it accepts.
  void configure(const std::string& extra) {
    Value cfg = parse_json(extra);
    if (!cfg.contains("api_token")) cfg.set("api_token", api_token_);
    write_file(state_ / "config.json", to_json(cfg));
  }

  // The requests logged since the last call, oldest first; the log is emptied.
  std::vector<Value> requests() {
    std::vector<Value> out;
    stdfs::path log = state_ / "requests.jsonl";
    if (!path_exists(log)) return out;
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line);) out.push_back(parse_json(line));
    stdfs::remove(log);
    return out;
  }

  // The step names of `requests`, in order.
  static std::vector<std::string> steps(const std::vector<Value>& requests) {
    std::vector<std::string> out;
    for (const Value& r : requests) out.push_back(r.at("step").as_string());
    return out;
  }

 private:
  std::string api_token_;
  TestCertificates certs_;
  stdfs::path state_;
  std::unique_ptr<FakeService> service_;
};

}  // namespace kelvane::testing
