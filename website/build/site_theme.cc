/*
 * Provides the template machinery. Mapping collects named string views, and fill substitutes them
 * into $name or ${name} placeholders. Theme loads template files from the theme folder or the
 * shared folder and caches each one under a mutex. The remaining functions render the frame around
 * each page (skip link, nav, footer, head, consultation block and sticky bar), and PageAssembler
 * joins them with a body in the base layout. Values given with add_ref are stored as views, so
 * they must outlive every fill that reads them.
 */
#include "website/build/site_theme.h"

#include <system_error>

#include "platform/fs.h"
#include "platform/text.h"
#include "website/build/seo.h"
#include "website/build/site_errors.h"

namespace kelvane::site {

// The value is moved into owned_ and then registered like any add_ref, so its length also counts
// toward own_size.
Mapping& Mapping::add(std::string name, std::string value) {
  owned_.push_back(std::move(value));
  return add_ref(std::move(name), owned_.back());
}

Mapping& Mapping::add_ref(std::string name, std::string_view value) {
  // own_size_ sums every value added, including names that are later shadowed; fill uses it only
  // to size its reservation.
  own_size_ += value.size();
  entries_.emplace_back(std::move(name), value);
  return *this;
}

// A non-table is ignored without error; each value enters in its text() form, unescaped.
Mapping& Mapping::add_table(const Value& table) {
  if (!table.is_table()) return *this;
  for (const auto& [key, value] : table.as_table()) add(key, value.text());
  return *this;
}

// Searches the newest entries first, so after add("x","a") and then add("x","b"), find("x")
// returns "b". Names not found here fall back through the base chain.
const std::string_view* Mapping::find(std::string_view name) const {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->first == name) return &it->second;
  }
  return base_ ? base_->find(name) : nullptr;
}

namespace {

// Names are ASCII only: a letter or underscore, followed by letters, digits or underscores.
bool id_start(char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool id_char(char c) { return id_start(c) || (c >= '0' && c <= '9'); }

}  // namespace

// "$$" writes a single "$", and $name or ${name} is replaced when the Mapping knows the name. For
// example, "$title!" with title = "Hi" gives "Hi!", and "$$5" gives "$5". A "$" not followed by a
// valid name, or "${a" with no closing brace, is written as a plain "$" and scanning resumes just
// after it.
std::string fill(std::string_view tpl, const Mapping& mapping) {
  std::string out;
  out.reserve(tpl.size() + mapping.own_size());
  size_t i = 0;
  while (i < tpl.size()) {
    size_t dollar = tpl.find('$', i);
    if (dollar == std::string_view::npos) {
      out.append(tpl, i);
      break;
    }
    out.append(tpl, i, dollar - i);
    size_t j = dollar + 1;
    if (j < tpl.size() && tpl[j] == '$') {
      out += '$';
      i = j + 1;
      continue;
    }
    bool braced = j < tpl.size() && tpl[j] == '{';
    size_t name_start = braced ? j + 1 : j;
    size_t k = name_start;
    // The name is read greedily, so "$title-x" stops at the "-" and looks up "title".
    if (k < tpl.size() && id_start(tpl[k])) {
      while (k < tpl.size() && id_char(tpl[k])) ++k;
    }
    size_t end = k;
    bool valid = k > name_start;
    if (braced) {
      // In braced form the "}" must come right after the name, and the span to skip includes it.
      valid = valid && k < tpl.size() && tpl[k] == '}';
      end = k + 1;
    }
    if (!valid) {
      out += '$';
      i = dollar + 1;
      continue;
    }
    // Substituted values are not scanned again, so a "$" inside a value stays literal.
    if (const std::string_view* value = mapping.find(tpl.substr(name_start, k - name_start))) {
      out += *value;
    } else {
      // An unknown name is copied exactly as written, braces included.
      out.append(tpl, dollar, end - dollar);
    }
    i = end;
  }
  return out;
}

// Only the theme folder is checked here; a missing shared folder shows up only when a template is
// looked up there.
Theme::Theme(const std::filesystem::path& themes_dir, std::string_view name)
    : dir(themes_dir / path_from_utf8(name)), shared(themes_dir / "_shared") {
  if (!path_exists(dir)) {
    throw FatalStop("theme '" + std::string(name) + "' not found under " +
                    path_to_utf8(std::filesystem::absolute(themes_dir)));
  }
}

// layout("page.html") uses the key "layouts/page.html" and tries <theme>/layouts/page.html, then
// <shared>/page.html without the kind folder. The lock is held during the disk read, so two
// threads asking for the same file read it only once.
const std::string& Theme::find(std::string_view kind, std::string_view file) const {
  std::string key = std::string(kind) + "/" + std::string(file);
  std::lock_guard<std::mutex> lock(cache_mu_);
  if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  std::filesystem::path path = dir / path_from_utf8(kind) / path_from_utf8(file);
  if (!path_exists(path)) {
    path = shared / path_from_utf8(file);
    if (!path_exists(path)) throw FatalStop("template not found: " + key);
  }
  return cache_.emplace(std::move(key), read_text_file(path)).first->second;
}

const std::string& Theme::layout(std::string_view file) const { return find("layouts", file); }
const std::string& Theme::partial(std::string_view file) const { return find("partials", file); }
// Cached under a "_shared/" key so it never clashes with a theme entry, and it has no fallback
// location.
const std::string& Theme::shared_tpl(std::string_view file) const {
  std::string key = "_shared/" + std::string(file);
  std::lock_guard<std::mutex> lock(cache_mu_);
  if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  return cache_.emplace(std::move(key), read_text_file(shared / std::string(file))).first->second;
}

namespace {

// Checks only that the value is an array; each entry's fields are checked later by require_text.
const Value::Array& require_links(const Value& site, std::string_view key) {
  const Value& links = require_key(site, key, "data/site.toml");
  if (!links.is_array()) {
    throw BuildError("data/site.toml: '" + std::string(key) + "' must be an array of tables");
  }
  return links.as_array();
}

}  // namespace

std::string build_nav_items(const Value& site, std::string_view current_path) {
  std::string out;
  bool first = true;
  for (const Value& entry : require_links(site, "nav")) {
    std::string path = require_text(entry, "path", "data/site.toml nav entry");
    std::string label = require_text(entry, "label", "data/site.toml nav entry");
    if (!first) out += '\n';
    first = false;
    out += "          <li><a href=\"" + esc(path) + "\"";
    // The path must match exactly, so "/blog" and "/blog/" count as different pages.
    if (path == current_path) out += " aria-current=\"page\"";
    out += ">" + esc(label) + "</a></li>";
  }
  return out;
}

std::string build_footer_col(const Value& links, std::string_view where) {
  std::string out;
  bool first = true;
  for (const Value& entry : links.as_array()) {
    if (!first) out += '\n';
    first = false;
    out += "            <li><a href=\"" + esc(require_text(entry, "path", where)) + "\">" +
           esc(require_text(entry, "label", where)) + "</a></li>";
  }
  return out;
}

Chrome render_chrome(const Theme& theme, const Value& site, const Mapping& site_keys,
                     std::string_view current_path) {
  Chrome chrome;
  chrome.skiplink = std::string(strip_trailing_lf(theme.shared_tpl("skiplink.html")));

  Mapping nav(&site_keys);
  nav.add("nav_items", build_nav_items(site, current_path));
  chrome.nav = std::string(strip_trailing_lf(fill(theme.partial("nav.html"), nav)));

  Mapping footer(&site_keys);
  // Called only for validation: build_footer_col calls as_array without checking, so a wrong type
  // fails here with the site.toml error message.
  require_links(site, "footer_explore");
  require_links(site, "footer_connect");
  footer.add("footer_explore", build_footer_col(site.at("footer_explore"),
                                                "data/site.toml footer_explore entry"));
  footer.add("footer_connect", build_footer_col(site.at("footer_connect"),
                                                "data/site.toml footer_connect entry"));
  chrome.footer = std::string(strip_trailing_lf(fill(theme.partial("footer.html"), footer)));
  return chrome;
}

std::string render_head(const Theme& theme, std::string_view title, std::string_view description,
                        std::string_view canonical, std::string_view firm_name,
                        std::string_view og_type, std::string_view jsonld,
                        std::string_view og_image, std::string_view og_title) {
  seo::HeadValues hv =
      seo::head_values(title, description, canonical, firm_name, og_image, og_type, og_title);
  // The values are referred to where they are (they outlive the fill), not copied.
  Mapping m;
  m.add_ref("title", hv.title)
      .add_ref("description", hv.description)
      .add_ref("canonical", hv.canonical)
      .add_ref("firm_name", hv.firm_name)
      .add_ref("og_image", hv.og_image)
      .add_ref("og_type", hv.og_type)
      .add_ref("og_title", hv.og_title)
      .add_ref("jsonld", jsonld);
  std::string head = fill(theme.shared_tpl("head.html"), m);
  // Trims in place to the stripped length instead of copying the string.
  head.resize(strip_trailing_lf(head).size());
  return head;
}

Mapping consultations_map(const Value& site, const Mapping& site_keys) {
  Mapping m(&site_keys);
  const Value& table = require_key(site, "consultations", "data/site.toml");
  if (table.is_table()) {
    // Each key is prefixed with "c_", so a key "fee" is filled as $c_fee. If the table is not a
    // table, only the site keys remain.
    for (const auto& [key, value] : table.as_table()) m.add("c_" + key, esc_value(value));
  }
  return m;
}

std::string render_consultations(const Theme& theme, const Value& site, const Mapping& site_keys) {
  Mapping m = consultations_map(site, site_keys);
  return std::string(strip_trailing_lf(fill(theme.partial("consultations.html"), m)));
}

std::string render_sticky_bar(const Theme& theme, const Value& site, const Mapping& site_keys) {
  Mapping m = consultations_map(site, site_keys);
  return std::string(strip_trailing_lf(fill(theme.partial("sticky_bar.html"), m)));
}

std::string book_cta_html(const Theme& theme, const Mapping& site_keys) {
  return std::string(strip_trailing_lf(fill(theme.partial("book_cta.html"), site_keys)));
}

// Nav and footer depend on the current path, so chrome is cached for each path. The consultation
// block and sticky bar are rendered on the first call and reused for every later page.
std::string PageAssembler::assemble(std::string_view body, std::string_view head,
                                    std::string_view current_path) {
  auto chrome = chrome_.find(current_path);
  if (chrome == chrome_.end()) {
    chrome = chrome_
                 .emplace(std::string(current_path),
                          render_chrome(theme_, site_, site_keys_, current_path))
                 .first;
  }
  if (!consultations_) consultations_ = render_consultations(theme_, site_, site_keys_);
  if (!sticky_bar_) sticky_bar_ = render_sticky_bar(theme_, site_, site_keys_);
  Mapping m;
  m.add_ref("head", head)
      .add_ref("skiplink", chrome->second.skiplink)
      .add_ref("nav", chrome->second.nav)
      .add_ref("body", body)
      .add_ref("consultations", *consultations_)
      .add_ref("footer", chrome->second.footer)
      .add_ref("sticky_bar", *sticky_bar_);
  return fill(theme_.layout("base.html"), m);
}

std::string assemble_page(const Theme& theme, const Value& site, const Mapping& site_keys,
                          std::string_view body, std::string_view head,
                          std::string_view current_path) {
  // Uses a fresh assembler for each call, so nothing is cached between calls.
  return PageAssembler(theme, site, site_keys).assemble(body, head, current_path);
}

}  // namespace kelvane::site
