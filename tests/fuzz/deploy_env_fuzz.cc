// deploy.env, the one file that holds the API token. The first byte picks the check: the reader
// on a file of any bytes (the four keys or nothing, and only std::runtime_error for text that is
// not UTF-8), or the connect panel's save with fields built from the input, whose file must read
// back as exactly the values the save accepted.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/fs.h"
#include "platform/text.h"
#include "tests/fuzz/fuzz_support.h"
#include "website/kelvane/content_error.h"
#include "website/kelvane/deploy.h"

namespace {

namespace stdfs = std::filesystem;
namespace deploy = kelvane::deploy;
using kelvane::Value;
using kelvane::fuzz::check;

stdfs::path g_root;
stdfs::path g_file;

std::string get(const deploy::Credentials& c, const char* key) {
  auto it = c.find(key);
  return it == c.end() ? std::string() : it->second;
}

void check_reader(std::string_view bytes) {
  kelvane::write_file(g_file, bytes);
  deploy::Credentials c;
  try {
    c = deploy::load_credentials(g_root);
  } catch (const std::runtime_error&) {
    check(!kelvane::is_valid_utf8(bytes), "a UTF-8 deploy.env that is refused");
    return;
  }
  for (const auto& [key, value] : c) {
    bool known = false;
    for (std::string_view k : deploy::CONFIG_KEYS) known = known || k == key;
    check(known, "a key other than the four configuration keys", key);
  }
}

// Valid UTF-8, as every text of a JSON body is: invalid sequences become U+FFFD.
std::string utf8(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size();) kelvane::append_utf8(out, kelvane::next_code_point(bytes, i));
  return out;
}

// A text field: often one that passes the panel's checks, else any text.
std::string field(FuzzedDataProvider& in, std::string_view good) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return std::string(good);
    case 1:
      return std::string(good) + utf8(in.ConsumeRandomLengthString(8));
    default:
      return utf8(in.ConsumeRandomLengthString(80));
  }
}

void check_save(FuzzedDataProvider& in) {
  std::error_code ec;
  stdfs::remove(g_file, ec);
  Value fields = Value::table();
  fields.set("account_id", field(in, "0123456789abcdef0123456789abcdef"));
  fields.set("api_token", field(in, "Abcdefghij_klmnopqrstuvwxyz-0123456789"));
  fields.set("project", field(in, "my-site"));
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      break;
    case 1:
      fields.set("review", in.ConsumeBool());
      break;
    case 2:
      fields.set("review", nullptr);
      break;
    default:
      fields.set("review", utf8(in.ConsumeRandomLengthString(4)));
  }
  try {
    deploy::save_deploy_config(g_root, fields);
  } catch (const kelvane::ContentError&) {
    return;
  }
  deploy::Credentials c = deploy::load_credentials(g_root);
  std::string account(kelvane::trim(fields.at("account_id").as_string()));
  std::string token(kelvane::trim(fields.at("api_token").as_string()));
  std::string project(kelvane::trim(fields.at("project").as_string()));
  if (project.empty()) project = deploy::DEFAULT_PROJECT;
  const Value* review = fields.find("review");
  bool review_on = review == nullptr || review->is_null() ||
                   (review->is_bool() ? review->as_bool() : !review->as_string().empty());
  std::string file = kelvane::read_file(g_file);
  check(get(c, "CLOUDFLARE_ACCOUNT_ID") == account, "the account id reads back different", file);
  check(get(c, "CLOUDFLARE_API_TOKEN") == token, "the token reads back different", file);
  check(get(c, "CF_PAGES_PROJECT") == project, "the project reads back different", file);
  check(deploy::review_on(c) == review_on, "the review flag reads back different", file);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (std::string_view key : deploy::CONFIG_KEYS) unsetenv(std::string(key).c_str());
  char tmpl[] = "/tmp/kelvane-fuzz-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  g_root = tmpl;
  g_file = g_root / kelvane::path_from_utf8(deploy::ENV_FILE);
  std::atexit([] {
    std::error_code ec;
    stdfs::remove_all(g_root, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    FuzzedDataProvider in(data + 1, size - 1);
    check_save(in);
  } else {
    check_reader(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  }
  return 0;
}
