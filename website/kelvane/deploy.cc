// The deploy configuration: reading, checking and writing deploy.env, and the status the
// connect panel shows.
#include "website/kelvane/deploy.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "platform/fs.h"
#include "platform/text.h"
#include "website/kelvane/editor_common.h"

namespace kelvane::deploy {

namespace {

// Key names as written in deploy.env and as read from the environment. They are the same four
// names listed in CONFIG_KEYS.
constexpr std::string_view ACCOUNT_KEY = "CLOUDFLARE_ACCOUNT_ID";
constexpr std::string_view TOKEN_KEY = "CLOUDFLARE_API_TOKEN";
constexpr std::string_view PROJECT_KEY = "CF_PAGES_PROJECT";
constexpr std::string_view REVIEW_KEY = "CF_PAGES_REVIEW";

// Written at the top of every deploy.env that write_env_file produces. parse_env skips these lines
// because each one begins with "#".
constexpr std::string_view ENV_HEADER =
    "# Cloudflare Pages deploy config for Kelvane's \"Publish to web\".\n"
    "# Gitignored \u2014 the API token must never be committed. Edit via Kelvane's\n"
    "# \"Connect to Cloudflare\" panel, or by hand.\n";

// Only these keys survive parse_env. Any other KEY=value line in deploy.env is dropped, so an
// unknown key never reaches Credentials.
bool is_config_key(std::string_view key) {
  for (std::string_view k : CONFIG_KEYS) {
    if (k == key) return true;
  }
  return false;
}

// A key that is absent yields empty text. Callers therefore treat "missing" and "set to empty" the
// same way.
std::string get(const Credentials& credentials, std::string_view key) {
  auto it = credentials.find(std::string(key));
  return it == credentials.end() ? std::string() : it->second;
}

// Removes every `quote` character from both ends.
std::string_view strip_char(std::string_view s, char quote) {
  while (!s.empty() && s.front() == quote) s.remove_prefix(1);
  while (!s.empty() && s.back() == quote) s.remove_suffix(1);
  // The ends are stripped of `quote` only. Inner occurrences stay, so `a"b` is kept whole.
  return s;
}

// The entries of deploy.env's text: lines split at LF, CR LF or CR; blank lines, comments and
// lines without "=" skipped; an "export " prefix dropped; quotes stripped from the value's ends.
Credentials parse_env(std::string_view text) {
  // A later line for the same key overwrites an earlier one, so the last occurrence wins.
  Credentials out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim(text.substr(pos, end - pos));
    pos = end;
    // A CR LF pair is consumed as one line break, so it never produces an empty extra line. A lone
    // CR or a lone LF also ends a line.
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;

    if (line.empty() || line.front() == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (line.starts_with("export ")) {
      // `eq` was found before the prefix was removed. Moving it back by the prefix's 7 characters
      // keeps it pointing at the same "=".
      line.remove_prefix(7);
      eq -= 7;
    }
    std::string_view key = trim(line.substr(0, eq));
    // Double quotes are stripped first, then single quotes. So `"'abc'"` becomes abc, while
    // `'"abc"'` becomes "abc" with its double quotes kept.
    std::string_view value = strip_char(strip_char(trim(line.substr(eq + 1)), '"'), '\'');
    if (is_config_key(key)) out[std::string(key)] = std::string(value);
  }
  return out;
}


// A text field of the panel, trimmed; a missing or false-like field is empty text, and any
// other value that is not text is refused.
std::string text_field(const Value& fields, std::string_view name) {
  const Value* v = fields.find(name);
  // A field that is missing, or that flag_set treats as not set, comes back empty.
  // save_deploy_config then falls back to the stored value.
  if (v == nullptr || !editor::flag_set(*v)) return {};
  if (!v->is_string()) throw ValueError(std::string(name) + " must be text");
  return std::string(trim(v->as_string()));
}

bool is_account_id(std::string_view s) {
  // Exactly 32 characters, each a digit or a lower-case a–f. Upper-case hex letters are refused.
  if (s.size() != 32) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// deploy.env's reader strips quote characters from a value's ends, so a token that begins or ends
// with one would be stored and read back as another token; no real token does.
bool is_plausible_token(std::string_view s) {
  if (!s.empty() && (s.front() == '"' || s.front() == '\'' || s.back() == '"' || s.back() == '\'')) {
    return false;
  }
  // The length is counted in code points, not bytes. Any whitespace code point anywhere in the
  // token rejects it, which means a pasted token with an inner space fails.
  size_t count = 0;
  for (size_t i = 0; i < s.size();) {
    if (is_space(next_code_point(s, i))) return false;
    ++count;
  }
  return count >= 20 && count <= 200;
}

bool is_project_name(std::string_view s) {
  // The name must be 1 to 58 characters, with no leading hyphen. Only lower-case ASCII letters,
  // digits and hyphens are allowed.
  if (s.empty() || s.size() > 58 || s.front() == '-') return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

}  // namespace

Credentials load_credentials(const std::filesystem::path& root) {
  Credentials credentials;
  // ENV_FILE is a path relative to `root`, written with "/" separators and converted from UTF-8.
  std::filesystem::path file = root / path_from_utf8(ENV_FILE);
  if (path_exists(file)) {
    std::string text = read_file(file);
    if (!is_valid_utf8(text)) throw std::runtime_error("deploy.env is not valid UTF-8");
    // Only the four configuration keys come from the file.
    credentials = parse_env(text);
  }
  // An environment variable overrides the file's value. An empty variable is ignored and does not
  // clear the value from the file.
  for (std::string_view key : CONFIG_KEYS) {
    const char* value = std::getenv(std::string(key).c_str());
    if (value != nullptr && *value != '\0') credentials[std::string(key)] = value;
  }
  return credentials;
}

bool has_credentials(const std::filesystem::path& root) {
  // The file and the environment are re-read on every call.
  Credentials c = load_credentials(root);
  return !get(c, ACCOUNT_KEY).empty() && !get(c, TOKEN_KEY).empty();
}

bool review_on(const Credentials& credentials) {
  auto it = credentials.find(std::string(REVIEW_KEY));
  // An absent key counts as "1", so review is on by default. A key that is present but holds empty
  // text is off. For example, " Off " trims and lower-cases to "off", which gives false.
  std::string flag = to_lower(trim(it == credentials.end() ? "1" : it->second));
  return !(flag == "0" || flag == "false" || flag == "no" || flag == "off" || flag.empty());
}

std::string mask(std::string_view text) {
  if (text.empty()) return {};
  size_t count = count_code_points(text);
  // Four code points or fewer would be revealed whole, so the mask shows only the ellipsis.
  if (count <= 4) return "\u2026";
  size_t at = text.size();
  // The start moves back four code points, so a multi-byte character is never split. For example,
  // a 32-character account id masks to "…" followed by its last four characters.
  for (int i = 0; i < 4; ++i) prev_code_point(text, at);
  return "\u2026" + std::string(text.substr(at));
}

Value deploy_status(const std::filesystem::path& root) {
  Credentials c = load_credentials(root);
  std::string account = get(c, ACCOUNT_KEY);
  std::string token = get(c, TOKEN_KEY);
  std::string project = get(c, PROJECT_KEY);
  Value status = Value::table();
  status.set("configured", !account.empty() && !token.empty());
  // With no project set, the status reports DEFAULT_PROJECT, which is the same fallback publish
  // uses.
  status.set("project", project.empty() ? std::string(DEFAULT_PROJECT) : project);
  status.set("review", review_on(c));
  status.set("account_id_masked", mask(account));
  status.set("token_masked", mask(token));
  return status;
}

Value save_deploy_config(const std::filesystem::path& root, const Value& fields) {
  if (!fields.is_table()) throw ValueError("the connect fields must be an object");
  // The current values include any environment overrides. So a blank field can write a value that
  // came from the environment into deploy.env.
  Credentials current = load_credentials(root);

  std::string account = text_field(fields, "account_id");
  if (account.empty()) account = get(current, ACCOUNT_KEY);
  std::string token = text_field(fields, "api_token");
  if (token.empty()) token = get(current, TOKEN_KEY);
  std::string project = text_field(fields, "project");
  if (project.empty()) project = get(current, PROJECT_KEY);
  if (project.empty()) project = std::string(DEFAULT_PROJECT);
  const Value* review_field = fields.find("review");
  // A review field that is missing or null keeps the current flag. Any other value is judged by
  // flag_set.
  bool review = review_field == nullptr || review_field->is_null() ? review_on(current)
                                                                   : editor::flag_set(*review_field);

  // The checks run in this order, and the first one that fails throws before write_env_file is
  // reached.
  if (account.empty()) throw ContentError("Cloudflare Account ID is required.");
  if (!is_account_id(account)) {
    throw ContentError("Account ID should be 32 hexadecimal characters.");
  }
  if (token.empty()) throw ContentError("Cloudflare API token is required.");
  if (!is_plausible_token(token)) throw ContentError("That API token doesn't look valid.");
  if (!is_project_name(project)) {
    throw ContentError("Project name must be lowercase letters, digits, or hyphens.");
  }

  write_env_file(root, account, token, project, review ? "1" : "0");
  // The status is re-read after writing, so an environment variable that overrides the file shows
  // in the answer.
  return deploy_status(root);
}

void write_env_file(const std::filesystem::path& root, std::string_view account_id,
                    std::string_view api_token, std::string_view project, std::string_view review) {
  std::string text(ENV_HEADER);
  const std::pair<std::string_view, std::string_view> lines[] = {{ACCOUNT_KEY, account_id},
                                                                 {TOKEN_KEY, api_token},
                                                                 {PROJECT_KEY, project},
                                                                 {REVIEW_KEY, review}};
  for (const auto& [key, value] : lines) {
    // An empty value gets no line at all. On reading, that key then counts as absent, so an absent
    // review key reads back as "1".
    if (value.empty()) continue;
    text.append(key).append("=").append(value).append("\n");
  }

  namespace fs = std::filesystem;
  fs::path file = root / path_from_utf8(ENV_FILE);
  fs::create_directories(file.parent_path());
  // The atomic write fills the sibling "<name>.kelvane-tmp" in place. Made owner-only while still
  // empty, that sibling never holds the token readable by others; the mode travels with the
  // rename. Systems without owner-only modes keep what they give.
  fs::path tmp = file;
  tmp += ".kelvane-tmp";
  std::error_code ec;
  // Any leftover sibling is removed first, so the create below makes a new empty file before its
  // mode is narrowed. The error is ignored when there is none.
  fs::remove(tmp, ec);
  {
    std::ofstream create(tmp, std::ios::binary | std::ios::trunc);
    if (!create) throw std::runtime_error("cannot write " + path_to_utf8(tmp));
  }
  fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                  ec);
  write_file_atomic(file, text);
  // The final file is also set to owner-only. As with the earlier call, a failure here is ignored.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                  ec);
}

}  // namespace kelvane::deploy
