#include <deque>
#include <optional>
#include <unordered_set>

#include "platform/fs.h"
#include "platform/text.h"
#include "platform/toml.h"
#include "website/build/feeds.h"
#include "website/build/images.h"
#include "website/build/md.h"
#include "website/build/seo.h"
#include "website/build/site.h"
#include "website/build/site_content.h"
#include "website/build/site_output.h"
#include "website/build/site_pages.h"
#include "website/build/site_pool.h"
#include "website/build/site_theme.h"

namespace kelvane::site {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view PRACTICE_INDEX_DESCRIPTION =
    "Immigration practice areas — EB-1A and O-1, NIW, H-1B and L-1, E-2 and business, family, "
    "asylum and VAWA, deportation defense, immigration appeals, and second opinions.";

// Loads a data file; errors name the file relative to the project.
Value load_data(const BuildContext& ctx, std::string_view name) {
  stdfs::path path = ctx.data() / path_from_utf8(name);
  std::string rel = "data/" + std::string(name);
  if (!path_exists(path)) throw BuildError("missing data file " + rel);
  return parse_toml(read_text_file(path), rel);
}

std::string rel_name(const BuildContext& ctx, const stdfs::path& file) {
  return generic_path_to_utf8(file.lexically_relative(ctx.root));
}

unsigned thread_count(const BuildContext& ctx) {
  return ctx.threads ? ctx.threads : default_threads();
}

// A page's file below the output directory.
stdfs::path page_file(std::string_view slug) { return out_path(stdfs::path(), slug); }

struct Writer {
  const OutputTree& output;
  std::vector<std::string> sitemap_paths;
  int count = 0;

  void page(const stdfs::path& rel, const std::string& html, std::string url) {
    output.write(rel, html);
    added(std::move(url));
  }
  // Counts a page that was written elsewhere.
  void added(std::string url) {
    sitemap_paths.push_back(std::move(url));
    ++count;
  }
};

// Refuses a slug that would put its page anywhere but its own folder in the output directory.
void check_slug(const std::string& rel, const std::string& slug, bool post) {
  std::string problem = slug_problem(slug, post);
  if (!problem.empty()) throw BuildError(rel + ": invalid slug '" + slug + "': " + problem);
}

// One post's record, or nothing for a draft.
std::optional<PostRecord> read_post(const BuildContext& ctx, const stdfs::path& file,
                                    std::string_view base_url) {
  std::string rel = rel_name(ctx, file);
  FrontMatterDocument doc = parse_front_matter(read_text_file(file), rel);
  if (const Value* draft = doc.fm.find("draft"); draft && draft->truthy()) return std::nullopt;
  PostRecord p;
  p.slug = text_or(doc.fm, "slug", path_to_utf8(file.stem()));
  check_slug(rel, p.slug, /*post=*/true);
  p.title = require_text(doc.fm, "title", rel);
  p.summary = text_or(doc.fm, "summary");
  p.category = text_or(doc.fm, "category", "Insights");
  try {
    p.date_obj = parse_post_date(date_text(require_key(doc.fm, "date", rel)));
  } catch (const BuildError&) {
    throw;
  } catch (const std::runtime_error& e) {
    throw BuildError(rel + ": " + e.what());
  }
  p.date_iso = format_date(p.date_obj.date);
  p.date_display = date_display(p.date_obj.date);
  p.url = "/blog/" + p.slug + "/";
  p.url_abs = std::string(base_url) + p.url;
  p.content_html = md::render(doc.body);
  return p;
}

void copy_assets(const BuildContext& ctx, const Theme& theme) {
  stdfs::path css = ctx.out / "assets" / "css";
  stdfs::create_directories(css);
  for (const char* sheet : {"tokens.css", "theme.css"}) {
    stdfs::path from = theme.dir / sheet;
    if (!path_exists(from)) {
      throw BuildError("missing style sheet " + rel_name(ctx, from));
    }
    copy_file_keep(from, css / sheet);
  }

  stdfs::path js = ctx.out / "assets" / "js";
  stdfs::create_directories(js);
  for (const stdfs::path& script : list_files(ctx.assets() / "js", ".js")) {
    copy_file_keep(script, js / script.filename());
  }

  stdfs::path img = ctx.out / "assets" / "img";
  stdfs::create_directories(img);
  stdfs::path photo = ctx.assets() / "source" / "photograph.jpg";
  bool have_photo = path_exists(photo);
  if (have_photo) copy_file_keep(photo, img / "photograph.jpg");

  stdfs::path derived = img / "derived";
  stdfs::create_directories(derived);
  stdfs::path og = ctx.assets() / "img" / "derived" / "og-default.jpg";
  if (path_exists(og)) {
    copy_file_keep(og, derived / "og-default.jpg");
  } else if (have_photo) {
    copy_file_keep(photo, derived / "og-default.jpg");
  }
}

int render(const BuildContext& ctx) {
  // Everything up to opening the theme only reads: a failure here leaves the old output whole.
  Value site = load_data(ctx, "site.toml");
  site.set("booking_url", esc(require_text(site, "booking_url", "data/site.toml")));
  Value areas_file = load_data(ctx, "practice_areas.toml");
  Value testimonials = load_data(ctx, "testimonials.toml");
  Value trust_file = load_data(ctx, "trust_bar.toml");
  const Value& areas = require_key(areas_file, "area", "data/practice_areas.toml");
  const Value& trust_items = require_key(trust_file, "item", "data/trust_bar.toml");
  if (!areas.is_array()) throw BuildError("data/practice_areas.toml: 'area' must be an array");
  if (!trust_items.is_array()) throw BuildError("data/trust_bar.toml: 'item' must be an array");
  // Read with every build for parity with the other data files; nothing renders it.
  load_data(ctx, "credentials.toml");

  std::string base_url = require_text(site, "base_url", "data/site.toml");
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  std::string og_image = base_url + require_text(site, "default_og_image", "data/site.toml");
  std::string firm_name = require_text(site, "firm_name", "data/site.toml");
  Theme theme(ctx.themes(), require_text(site, "theme", "data/site.toml"));

  OutputTree output(ctx.out);

  std::vector<PostRecord> posts = collect_posts(ctx, base_url);

  Mapping site_keys;
  site_keys.add_table(site);
  SiteData sd{site, site_keys};
  std::string org_jsonld = seo::legal_service_jsonld(site);
  Writer writer{output, {}, 0};
  PageAssembler assembler(theme, site, site_keys);

  auto head = [&](std::string_view title_text, std::string_view description,
                  std::string_view canonical, std::string_view og_type, std::string_view jsonld,
                  std::string_view og_title) {
    return render_head(theme, seo::page_title(title_text, firm_name), description, canonical,
                       firm_name, og_type, jsonld, og_image,
                       og_title.empty() ? std::string_view() : og_title);
  };

  std::vector<stdfs::path> pages = list_files(ctx.content(), ".md");
  std::vector<stdfs::path> practice = list_files(ctx.content() / "practice", ".md");
  pages.insert(pages.end(), practice.begin(), practice.end());
  for (const stdfs::path& file : pages) {
    std::string rel = rel_name(ctx, file);
    FrontMatterDocument doc = parse_front_matter(read_text_file(file), rel);
    std::string tpl = text_or(doc.fm, "template", "page");
    std::string slug = text_or(doc.fm, "slug", path_to_utf8(file.stem()));
    if (tpl == "practice" && !slug.starts_with("practice/")) slug = "practice/" + slug;
    check_slug(rel, slug, /*post=*/false);
    std::string url = url_for(slug);

    std::string body;
    if (tpl == "home") {
      body = render_home_body(theme, sd, doc.fm, areas, testimonials, trust_items, posts);
    } else {
      try {
        body = tpl == "practice" ? render_practice_body(theme, sd, doc.fm, doc.body)
                                 : render_page_body(theme, sd, doc.fm, doc.body);
      } catch (const BuildError& e) {
        // The page's own keys are reported with the file they are missing from.
        throw BuildError(rel + ": " + e.what());
      }
    }
    std::string h = head(text_or(doc.fm, "title"), text_or(doc.fm, "description"),
                         base_url + url, tpl == "practice" ? "article" : "website", org_jsonld, {});
    writer.page(page_file(slug), assembler.assemble(body, h, url), url);
  }

  {
    std::string body = render_practice_index_body(theme, sd, areas);
    std::string h = head("Practice Areas", PRACTICE_INDEX_DESCRIPTION, base_url + "/practice/",
                         "website", org_jsonld, {});
    writer.page(page_file("practice"), assembler.assemble(body, h, "/practice/"), "/practice/");
  }
  {
    std::string body = render_blog_list_body(theme, sd, posts);
    std::string h = head("Insights", BLOG_DESCRIPTION, base_url + "/blog/", "website", org_jsonld,
                         {});
    writer.page(page_file("blog"), assembler.assemble(body, h, "/blog/"), "/blog/");
  }
  // The posts' pages, on several threads. Each thread has its own assembler and call-to-action
  // cache (the theme is shared and locks its own); the caller's thread reuses the ones above.
  unsigned threads = thread_count(ctx);
  // Posts that share an output file: one at a time, the last one written stays. Only that one
  // is written here, so that two threads never write one file; the others are still rendered.
  std::vector<bool> superseded(posts.size(), false);
  {
    std::unordered_set<std::string> later;
    for (size_t i = posts.size(); i-- > 0;) {
      // A post's slug is one folder name (read_post checks it), so it names the file alone.
      superseded[i] = !later.insert(posts[i].slug).second;
    }
  }
  // Made only when there are posts: it reads the site keys that their graphs need.
  std::optional<seo::BlogPostingScripts> posting_scripts;
  if (!posts.empty()) posting_scripts.emplace(site);
  std::deque<SiteData> worker_sd;
  std::deque<PageAssembler> worker_assembler;
  for (unsigned w = 1; w < threads; ++w) {
    worker_sd.push_back(SiteData{site, site_keys});
    worker_assembler.emplace_back(theme, site, site_keys);
  }
  // Every page's address is known now, so the sitemap and the feed are made by the pool too, as
  // its last task, on one thread while the others write the last posts' pages; they are written
  // in their turn below. Not sooner: a feed of thousands of posts takes memory of its own, more
  // while the rendered Markdown of most posts is still held.
  for (const PostRecord& post : posts) writer.added(post.url);
  auto now = ctx.now();
  std::string sitemap_xml, feed_xml;
  auto make_feeds = [&] {
    std::optional<std::string> lastmod;
    if (!posts.empty()) lastmod = posts.front().date_iso;
    sitemap_xml = feeds::sitemap(base_url, writer.sitemap_paths, lastmod, now);
    std::vector<feeds::FeedPost> feed_posts;
    feed_posts.reserve(posts.size());
    for (const PostRecord& p : posts) {
      feed_posts.push_back({p.title, p.url_abs, p.summary, p.date_obj});
    }
    feed_xml = feeds::rss(base_url, firm_name, BLOG_DESCRIPTION, feed_posts, now);
  };
  const size_t feeds_task = posts.size();
  parallel_for(posts.size() + 1, threads, [&](size_t task, unsigned worker) {
    if (task == feeds_task) {
      make_feeds();
      return;
    }
    size_t i = task;  // every other task is one post
    const SiteData& my_sd = worker == 0 ? sd : worker_sd[worker - 1];
    PageAssembler& my_assembler = worker == 0 ? assembler : worker_assembler[worker - 1];
    PostRecord& post = posts[i];
    std::string body = render_post_body(theme, my_sd, post);
    // The rendered Markdown is needed only for this page; freeing it keeps the peak low.
    std::string().swap(post.content_html);
    std::string jsonld = org_jsonld + "\n" +
                         posting_scripts->render(post.title, post.summary, post.url_abs,
                                                post.date_iso);
    std::string h = head(post.title, post.summary, post.url_abs, "article", jsonld, post.title);
    std::string html = my_assembler.assemble(body, h, "/blog/");
    if (!superseded[i]) output.write(page_file("blog/" + post.slug), html);
  });

  copy_assets(ctx, theme);

  write_file(ctx.out / "sitemap.xml", sitemap_xml);
  write_file(ctx.out / "robots.txt", feeds::robots(base_url));
  write_file(ctx.out / "feed.xml", feed_xml);

  images::build_ladder(ctx.assets() / "source" / "photograph.jpg",
                       ctx.assets() / "img" / "derived", ctx.note);
  return writer.count;
}

}  // namespace

std::vector<PostRecord> collect_posts(const BuildContext& ctx, std::string_view base_url) {
  std::vector<stdfs::path> files = list_files(ctx.content() / "blog", ".md");
  std::vector<std::optional<PostRecord>> slots(files.size());
  parallel_for(files.size(), thread_count(ctx),
               [&](size_t i, unsigned) { slots[i] = read_post(ctx, files[i], base_url); });
  // Sorted as positions, so that each record is moved once rather than at every step.
  std::vector<size_t> order;
  order.reserve(slots.size());
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i]) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return datetime_less(slots[b]->date_obj, slots[a]->date_obj);
  });
  std::vector<PostRecord> posts;
  posts.reserve(order.size());
  for (size_t i : order) posts.push_back(std::move(*slots[i]));
  return posts;
}

int build(BuildContext ctx) {
  ctx.root = resolve_path(ctx.root);
  ctx.out = resolve_path(ctx.out);
  return render(ctx);
}

int build(const stdfs::path& project_root, const stdfs::path& out_dir, images::NoteSink note) {
  BuildContext ctx;
  ctx.root = project_root;
  ctx.out = out_dir;
  ctx.note = std::move(note);
  return build(std::move(ctx));
}

}  // namespace kelvane::site
