/*
 * Tests the deploy configuration: reading the stored credentials with environment overrides, the
 * review flag, masking, and validating and saving the deploy form. The fixture clears every
 * CONFIG_KEYS variable before and after each test, and gives each test a fresh temporary directory
 * as the project root. The env file sits at kelvane/.kelvane/deploy.env under that root. Tests
 * call load_credentials, has_credentials, deploy_status, review_on, mask and save_deploy_config
 * directly. They compare the results with exact file text, the status JSON and the file's
 * permission bits.
 */
#include "website/kelvane/deploy.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "platform/fs.h"
#include "platform/json.h"
#include "tests/support/fake_service.h"

namespace kelvane::deploy {
namespace {

// Exactly 32 lowercase hexadecimal characters, the only form the account check accepts; its last
// four characters appear in the masked status.
const std::string ACCOUNT = "0123456789abcdef0123456789abcdef";
// Long enough for the 20 to 200 character token check and free of whitespace; its last four
// characters appear in the masked expectations.
const std::string TOKEN = "tok_ABCDEFGHIJKLMNOPQRSTUVWXYZ_secret";

class DeployConfigTest : public ::testing::Test {
 protected:
  // Environment variables override the file, so a variable left over from the shell or an earlier
  // test would change every expectation.
  void SetUp() override {
    for (std::string_view key : CONFIG_KEYS) ::unsetenv(std::string(key).c_str());
  }
  // setenv calls in a test outlive it within the process, so they are cleared again here.
  void TearDown() override {
    for (std::string_view key : CONFIG_KEYS) ::unsetenv(std::string(key).c_str());
  }
  std::filesystem::path env_file() const { return tmp_.path() / "kelvane/.kelvane/deploy.env"; }
  void write_env(std::string_view text) { write_file(env_file(), text); }
  const std::filesystem::path& root() const { return tmp_.path(); }

  testing::TempDir tmp_{"kelvane-deploy"};
};

// Traced rules: an "export " prefix is dropped. Double quotes around single quotes lose both
// layers, while single quotes keep inner double quotes. A '#' inside a value is kept. Key and
// value are trimmed. CRLF and a lone CR both end a line, and a final unterminated line counts. The
// value splits at the first '=' ("a=b"). Commented lines, lines without '=' and unknown keys are
// skipped, and a repeated key keeps its last value. "Export" with a capital is not the prefix, so
// that line yields nothing. An empty quoted value is kept as present and empty.
TEST_F(DeployConfigTest, ReadsTheEnvFileFormat) {
  struct {
    std::string file;
    Credentials want;
  } cases[] = {
      {"export CLOUDFLARE_ACCOUNT_ID=\"abc\"\n", {{"CLOUDFLARE_ACCOUNT_ID", "abc"}}},
      {"CF_PAGES_PROJECT=\"'both'\"\n", {{"CF_PAGES_PROJECT", "both"}}},
      {"CF_PAGES_PROJECT='\"kept\"'\n", {{"CF_PAGES_PROJECT", "\"kept\""}}},
      {"CLOUDFLARE_API_TOKEN=ab#cd # not a comment\n",
       {{"CLOUDFLARE_API_TOKEN", "ab#cd # not a comment"}}},
      {"  CF_PAGES_REVIEW  =  0  \r\nCF_PAGES_PROJECT=a=b\rCLOUDFLARE_ACCOUNT_ID=x",
       {{"CF_PAGES_REVIEW", "0"}, {"CF_PAGES_PROJECT", "a=b"}, {"CLOUDFLARE_ACCOUNT_ID", "x"}}},
      {"# CF_PAGES_PROJECT=commented\nCF_PAGES_PROJECT\nOTHER=1\n\nCF_PAGES_PROJECT=one\n"
       "CF_PAGES_PROJECT=two\n",
       {{"CF_PAGES_PROJECT", "two"}}},
      {"Export CF_PAGES_PROJECT=x\nexport  CF_PAGES_REVIEW=no\n", {{"CF_PAGES_REVIEW", "no"}}},
      {"CF_PAGES_PROJECT=\"\"\n", {{"CF_PAGES_PROJECT", ""}}},
  };
  // The same file is rewritten for each case; streaming the file text names the failing case.
  for (const auto& c : cases) {
    write_env(c.file);
    EXPECT_EQ(load_credentials(root()), c.want) << c.file;
  }
}

// A set variable wins even with surrounding spaces, which are kept; an empty variable falls back
// to the file. With account and project already present, has_credentials turns true only once a
// token appears.
TEST_F(DeployConfigTest, EnvironmentOverridesTheFileUnlessEmpty) {
  write_env("CLOUDFLARE_ACCOUNT_ID=fromfile\nCF_PAGES_PROJECT=fileproject\n");
  ::setenv("CLOUDFLARE_ACCOUNT_ID", " fromenv ", 1);
  ::setenv("CF_PAGES_PROJECT", "", 1);
  Credentials c = load_credentials(root());
  EXPECT_EQ(c["CLOUDFLARE_ACCOUNT_ID"], " fromenv ");
  EXPECT_EQ(c["CF_PAGES_PROJECT"], "fileproject");
  EXPECT_FALSE(has_credentials(root()));
  ::setenv("CLOUDFLARE_API_TOKEN", "t", 1);
  EXPECT_TRUE(has_credentials(root()));
}

// Without a file, the status reports unconfigured, the default project name, review on and empty
// masks.
TEST_F(DeployConfigTest, MissingFileGivesNothing) {
  EXPECT_TRUE(load_credentials(root()).empty());
  Value status = deploy_status(root());
  EXPECT_EQ(to_json(status),
            "{\"configured\": false, \"project\": \"vorlanek-immigration\", \"review\": true, "
            "\"account_id_masked\": \"\", \"token_masked\": \"\"}");
}

// Undecodable bytes and a directory in place of the file both throw rather than reading as a
// missing file.
TEST_F(DeployConfigTest, BrokenEnvFilesFailAsUnexpected) {
  write_env("CF_PAGES_PROJECT=\xff\xfe\n");
  EXPECT_THROW(load_credentials(root()), std::runtime_error);
  std::filesystem::remove(env_file());
  std::filesystem::create_directories(env_file());  // a directory where the file should be
  EXPECT_THROW(load_credentials(root()), std::runtime_error);
}

// Absent means on. After trimming and ignoring case, "0", "false", "no", "off" and blank text are
// off, and any other text, such as "2", is on.
TEST(DeployReview, FlagValues) {
  struct {
    std::optional<std::string> value;
    bool want;
  } cases[] = {
      {std::nullopt, true}, {"1", true},      {"yes", true},    {"2", true},      {"true", true},
      {"0", false},         {"false", false}, {"no", false},    {" Off ", false}, {"OFF", false},
      {"", false},          {"  ", false},    {"FALSE", false},
  };
  for (const auto& c : cases) {
    Credentials creds;
    if (c.value) creds["CF_PAGES_REVIEW"] = *c.value;
    EXPECT_EQ(review_on(creds), c.want) << (c.value ? "'" + *c.value + "'" : "absent");
  }
}

// Four characters or fewer mask to the ellipsis alone, so short secrets reveal nothing. Characters
// are counted rather than bytes: five two-byte letters keep four whole letters.
TEST(DeployMask, ShowsOnlyTheLastFourCharacters) {
  struct {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"a", "\u2026"},
      {"abcd", "\u2026"},
      {"abcde", "\u2026bcde"},
      {TOKEN, "\u2026cret"},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9", "\u2026\u00e9\u00e9\u00e9\u00e9"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask(c.in), c.want) << c.in;
}

// Builds a request body table from key and value pairs.
Value fields(std::initializer_list<std::pair<const char*, Value>> members) {
  Value v = Value::table();
  for (const auto& [k, val] : members) v.set(k, val);
  return v;
}

// Each check stops the save before the next, so a case shows which check runs first. A blank
// account is refused even when a good token follows. Uppercase hex and 33 characters both fail the
// hex check. Tokens of 19 or 201 characters fail, as do tokens containing a space or a no-break
// space. Projects of 59 characters fail, as do names with a leading hyphen or a capital letter.
TEST_F(DeployConfigTest, SaveRefusesBadFieldsInOrder) {
  std::string upper = "0123456789ABCDEF0123456789ABCDEF";
  struct {
    Value body;
    std::string want;
  } cases[] = {
      {fields({}), "Cloudflare Account ID is required."},
      {fields({{"account_id", "  "}, {"api_token", TOKEN}}), "Cloudflare Account ID is required."},
      {fields({{"account_id", upper}, {"api_token", TOKEN}}),
       "Account ID should be 32 hexadecimal characters."},
      {fields({{"account_id", ACCOUNT + "0"}}), "Account ID should be 32 hexadecimal characters."},
      {fields({{"account_id", ACCOUNT}}), "Cloudflare API token is required."},
      {fields({{"account_id", ACCOUNT}, {"api_token", std::string(19, 'x')}}),
       "That API token doesn't look valid."},
      {fields({{"account_id", ACCOUNT}, {"api_token", std::string(201, 'x')}}),
       "That API token doesn't look valid."},
      {fields({{"account_id", ACCOUNT}, {"api_token", "abcdefghij klmnopqrstu"}}),
       "That API token doesn't look valid."},
      {fields({{"account_id", ACCOUNT}, {"api_token", "abcdefghij\u00a0klmnopqrstu"}}),
       "That API token doesn't look valid."},
      {fields({{"account_id", ACCOUNT}, {"api_token", TOKEN}, {"project", std::string(59, 'a')}}),
       "Project name must be lowercase letters, digits, or hyphens."},
      {fields({{"account_id", ACCOUNT}, {"api_token", TOKEN}, {"project", "-site"}}),
       "Project name must be lowercase letters, digits, or hyphens."},
      {fields({{"account_id", ACCOUNT}, {"api_token", TOKEN}, {"project", "My-site"}}),
       "Project name must be lowercase letters, digits, or hyphens."},
  };
  // Only ContentError is caught, so a save that succeeds or throws another type fails the case.
  for (const auto& c : cases) {
    try {
      save_deploy_config(root(), c.body);
      ADD_FAILURE() << "accepted " << to_json(c.body);
    } catch (const ContentError& e) {
      EXPECT_EQ(std::string(e.what()), c.want) << to_json(c.body);
    }
    // A refused save must not create the env file.
    EXPECT_FALSE(path_exists(env_file())) << to_json(c.body);
  }
}

// Bounds that pass: tokens of exactly 20 and 200 characters, and projects of 1 and 58 characters.
// A leading digit and a trailing hyphen are allowed.
TEST_F(DeployConfigTest, SaveAcceptsTheEdgesOfEachCheck) {
  struct {
    std::string token, project;
  } cases[] = {
      {std::string(20, 'x'), "a"},
      {std::string(200, 'x'), std::string(58, 'a')},
      {TOKEN, "0-site-"},
  };
  for (const auto& c : cases) {
    Value body = fields({{"account_id", ACCOUNT}, {"api_token", c.token}, {"project", c.project}});
    EXPECT_NO_THROW(save_deploy_config(root(), body)) << to_json(body);
  }
}

// The save replaces the whole file. The existing comment and the unknown OTHER key disappear, and
// the stored review flag is kept because the body has none. The account is trimmed, and a null
// project becomes the default name.
TEST_F(DeployConfigTest, SaveWritesTheWholeFileOwnerOnly) {
  write_env("# mine\nOTHER=1\nCF_PAGES_REVIEW=off\n");
  Value status = save_deploy_config(
      root(),
      fields({{"account_id", " " + ACCOUNT + " "}, {"api_token", TOKEN}, {"project", Value()}}));
  EXPECT_EQ(read_file(env_file()),
            "# Cloudflare Pages deploy config for Kelvane's \"Publish to web\".\n"
            "# Gitignored \u2014 the API token must never be committed. Edit via Kelvane's\n"
            "# \"Connect to Cloudflare\" panel, or by hand.\n"
            "CLOUDFLARE_ACCOUNT_ID=" +
                ACCOUNT +
                "\n"
                "CLOUDFLARE_API_TOKEN=" +
                TOKEN +
                "\n"
                "CF_PAGES_PROJECT=vorlanek-immigration\n"
                "CF_PAGES_REVIEW=0\n");
  EXPECT_EQ(to_json(status),
            "{\"configured\": true, \"project\": \"vorlanek-immigration\", \"review\": false, "
            "\"account_id_masked\": \"\\u2026cdef\", \"token_masked\": \"\\u2026cret\"}");
  struct stat st;
  ASSERT_EQ(::stat(env_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No leftover temporary sibling may remain after the write.
  EXPECT_FALSE(path_exists(tmp_.path() / "kelvane/.kelvane/deploy.env.kelvane-tmp"));

  // A stored file readable by others becomes owner-only at the next save.
  ::chmod(env_file().c_str(), 0644);
  save_deploy_config(root(), fields({{"review", true}}));
  ASSERT_EQ(::stat(env_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Blank text and false leave stored values unchanged: the account and project survive, and only
// the token changes.
TEST_F(DeployConfigTest, BlankFieldsKeepStoredValues) {
  save_deploy_config(root(), fields({{"account_id", ACCOUNT},
                                     {"api_token", TOKEN},
                                     {"project", "firm-site"},
                                     {"review", false}}));
  std::string new_token = "new_token_0123456789abcd";
  save_deploy_config(root(),
                     fields({{"account_id", ""}, {"api_token", new_token}, {"project", false}}));
  Credentials c = load_credentials(root());
  EXPECT_EQ(c["CLOUDFLARE_ACCOUNT_ID"], ACCOUNT);
  EXPECT_EQ(c["CLOUDFLARE_API_TOKEN"], new_token);
  EXPECT_EQ(c["CF_PAGES_PROJECT"], "firm-site");
  EXPECT_EQ(c["CF_PAGES_REVIEW"], "0");

  // The review field by its truth value ("false" as text is on); null keeps the stored flag.
  // Each case starts from the opposite stored flag, so that a field that is ignored shows.
  struct {
    Value review;
    std::string want;
  } cases[] = {{true, "1"},           {1.5, "1"},    {"false", "1"}, {0, "0"}, {"", "0"},
               {Value::array(), "0"}, {Value(), "1"}};
  for (const auto& c2 : cases) {
    // Stores the opposite of the expected result first. For example, {0, "0"} stores on, then
    // saves 0 and must read "0". For null, the stored flag is on and must stay "1".
    bool stored_on = c2.review.is_null() ? true : c2.want == "0";
    save_deploy_config(root(), fields({{"review", stored_on}}));
    save_deploy_config(root(), fields({{"review", c2.review}}));
    EXPECT_EQ(load_credentials(root())["CF_PAGES_REVIEW"], c2.want) << to_json(c2.review);
  }

  // An environment variable still overrides what was just saved.
  ::setenv("CF_PAGES_PROJECT", "env-project", 1);
  // The returned status applies environment overrides, so it reports the variable rather than the
  // value just written.
  Value status = save_deploy_config(root(), fields({{"project", "saved-project"}}));
  EXPECT_EQ(status.at("project").as_string(), "env-project");
}

// A number or boolean token throws ValueError. An empty list counts as empty and reaches the
// "token required" refusal. A body that is a list and not an object throws ValueError.
TEST_F(DeployConfigTest, TextFieldsOfAnotherKindAreUnexpected) {
  for (const Value& bad : {Value(5), Value(true), Value::array()}) {
    Value body = fields({{"account_id", ACCOUNT}, {"api_token", bad}});
    if (bad.is_array()) {
      // An empty list counts as empty: the token is then required.
      EXPECT_THROW(save_deploy_config(root(), body), ContentError);
    } else {
      EXPECT_THROW(save_deploy_config(root(), body), ValueError) << to_json(bad);
    }
  }
  EXPECT_THROW(save_deploy_config(root(), Value::array()), ValueError);
}

}  // namespace
}  // namespace kelvane::deploy
