// Templates: placeholder filling, HTML escaping, the theme's template lookup, and the page
// chrome every page shares.
#pragma once

#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/value.h"
#include "website/build/site_common.h"

namespace kelvane::site {

// Placeholder values for fill(). Values are inserted exactly as given, so each is escaped text or
// markup the generator built. Names added later win over earlier ones, and a mapping may extend a
// base mapping (the site keys) without copying it.
class Mapping {
 public:
  explicit Mapping(const Mapping* base = nullptr) : base_(base) {}
  Mapping(Mapping&&) = default;  // moving keeps the owned texts where they are
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  Mapping& add(std::string name, std::string value);
  Mapping& add(std::string name, int64_t value) { return add(std::move(name), std::to_string(value)); }
  // Adds a value without copying it; the text must outlive every use of the mapping.
  Mapping& add_ref(std::string name, std::string_view value);
  // Every top-level key of a table under its own name, by its text form (unescaped).
  Mapping& add_table(const Value& table);
  const std::string_view* find(std::string_view name) const;
  // The total size of this mapping's own values (not its base's).
  size_t own_size() const { return own_size_; }

 private:
  const Mapping* base_;
  std::vector<std::pair<std::string, std::string_view>> entries_;
  std::deque<std::string> owned_;
  size_t own_size_ = 0;
};

// Replaces $name and ${name} placeholders found in the mapping, scanning once left to right;
// "$$" gives "$". Unknown names and stray dollar signs stay as written. Never fails.
std::string fill(std::string_view tpl, const Mapping& mapping);

// The selected theme's templates with themes/_shared as fallback. Each template file is read at
// most once per Theme (a Theme lives for one build). Lookups are safe from several threads.
class Theme {
 public:
  // Throws FatalStop "theme '<name>' not found under <abs themes dir>" when the theme is missing.
  Theme(const std::filesystem::path& themes_dir, std::string_view name);
  // themes/<name>/layouts/<file>, else themes/_shared/<file>; FatalStop
  // "template not found: layouts/<file>" when neither exists.
  const std::string& layout(std::string_view file) const;
  // The same with partials/.
  const std::string& partial(std::string_view file) const;
  // themes/_shared/<file> only; a missing file is a read failure (std::runtime_error).
  const std::string& shared_tpl(std::string_view file) const;

  std::filesystem::path dir;
  std::filesystem::path shared;

 private:
  const std::string& find(std::string_view kind, std::string_view file) const;
  // Template texts by "<kind>/<file>" ("_shared/<file>" for shared_tpl).
  // Entries are never removed, so a returned reference stays valid while others are added.
  mutable std::map<std::string, std::string, std::less<>> cache_;
  mutable std::mutex cache_mu_;
};

std::string build_nav_items(const Value& site, std::string_view current_path);
std::string build_footer_col(const Value& links, std::string_view where);

struct Chrome {
  std::string skiplink;
  std::string nav;
  std::string footer;
};
Chrome render_chrome(const Theme& theme, const Value& site, const Mapping& site_keys,
                     std::string_view current_path);

// The filled shared head.html. An empty og_title means the title.
std::string render_head(const Theme& theme, std::string_view title, std::string_view description,
                        std::string_view canonical, std::string_view firm_name,
                        std::string_view og_type, std::string_view jsonld,
                        std::string_view og_image, std::string_view og_title = {});

// Every key of the site's consultations table as "c_<key>" with its escaped value.
Mapping consultations_map(const Value& site, const Mapping& site_keys);
std::string render_consultations(const Theme& theme, const Value& site, const Mapping& site_keys);
std::string render_sticky_bar(const Theme& theme, const Value& site, const Mapping& site_keys);
std::string book_cta_html(const Theme& theme, const Mapping& site_keys);

// The complete page: base.html with head, skiplink, nav, body, consultations, footer, sticky_bar.
std::string assemble_page(const Theme& theme, const Value& site, const Mapping& site_keys,
                          std::string_view body, std::string_view head,
                          std::string_view current_path);

// assemble_page for every page of one build. The chrome depends only on the site and the current
// path, and the consultations section and sticky bar only on the site, so each is filled once.
class PageAssembler {
 public:
  PageAssembler(const Theme& theme, const Value& site, const Mapping& site_keys)
      : theme_(theme), site_(site), site_keys_(site_keys) {}
  std::string assemble(std::string_view body, std::string_view head,
                       std::string_view current_path);

 private:
  const Theme& theme_;
  const Value& site_;
  const Mapping& site_keys_;
  std::map<std::string, Chrome, std::less<>> chrome_;
  std::optional<std::string> consultations_;
  std::optional<std::string> sticky_bar_;
};

}  // namespace kelvane::site
