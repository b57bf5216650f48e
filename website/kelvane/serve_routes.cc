// The API's two route tables and what the POST routes share: the save tail, the restore action
// and the preview action. Each route is one line of its table.
#include <chrono>
#include <filesystem>
#include <string>

#include "platform/fs.h"
#include "website/kelvane/content_error.h"
#include "website/kelvane/deploy.h"
#include "website/kelvane/history.h"
#include "website/kelvane/preview.h"
#include "website/kelvane/serve.h"

namespace kelvane::serve {

namespace stdfs = std::filesystem;

namespace {

history::HistoryContext history_context(const ServeContext& ctx) {
  history::HistoryContext h;
  h.root = ctx.paths.website;
  return h;
}

// The member `key` of a request body, or `fallback` when it is missing; a member that is
// present is passed on as it is, null included. A body that is no JSON object cannot be asked
// for members.
Value member(const Value& body, std::string_view key, Value fallback) {
  if (!body.is_table()) {
    throw std::runtime_error("the request body is not a JSON object, so it has no \"" +
                             std::string(key) + "\"");
  }
  const Value* v = body.find(key);
  return v ? *v : fallback;
}

// ---- GET routes ----

using Loader = Value (*)(const ServeContext& ctx, std::string_view rest);

struct GetRoute {
  std::string_view route;
  bool prefix;  // the route is a prefix and `rest` is what follows it
  Loader load;
};

const GetRoute GET_ROUTES[] = {
    {"testimonials", false, [](auto& c, auto) { return editor::load_testimonials(c.paths.website); }},
    {"blog", false, [](auto& c, auto) { return editor::list_posts(c.paths.website); }},
    {"blog/", true, [](auto& c, auto slug) { return editor::load_post(c.paths.website, slug); }},
    {"homepage", false, [](auto& c, auto) { return editor::load_homepage(c.paths.website); }},
    {"practice", false, [](auto& c, auto) { return editor::load_practice(c.paths.website); }},
    {"about", false, [](auto& c, auto) { return editor::load_about(c.paths.website); }},
    {"contact", false, [](auto& c, auto) { return editor::load_contact(c.paths.website); }},
    {"settings", false, [](auto& c, auto) { return editor::load_settings(c.paths.website); }},
    {"history", false,
     [](auto& c, auto) {
       Value r = Value::table();
       r.set("history", history::git_history(history_context(c)));
       return r;
     }},
    {"deploy", false, [](auto& c, auto) { return deploy::deploy_status(c.paths.website); }},
    {"publish-status", false, [](auto& c, auto) { return c.publish_progress.status(); }},
    {"update-check", false, [](auto& c, auto) { return update::update_check(c.app); }},
};

// ---- Editing routes: the operation writes the project, then the save tail runs ----

using Saver = editor::ChangedList (*)(const stdfs::path& root, const Value& body);

struct EditRoute {
  std::string_view route;
  std::string_view label;  // the snapshot is "Edit: <label>"
  Saver save;
};

const EditRoute EDIT_ROUTES[] = {
    {"testimonials", "testimonials",
     [](auto& root, auto& body) {
       return editor::save_testimonials(root, member(body, "testimonials", Value::array()));
     }},
    {"blog/save", "blog post",
     [](auto& root, auto& body) {
       return editor::save_post(root, member(body, "post", Value::table()),
                                member(body, "original_slug", Value()));
     }},
    {"blog/delete", "blog post (deleted)",
     [](auto& root, auto& body) { return editor::delete_post(root, member(body, "slug", "")); }},
    {"homepage", "homepage", [](auto& root, auto& body) { return editor::save_homepage(root, body); }},
    {"practice/save", "practice area",
     [](auto& root, auto& body) {
       return editor::save_practice_area(root, member(body, "area", Value::table()),
                                         member(body, "original_slug", Value()));
     }},
    {"practice/delete", "practice area (deleted)",
     [](auto& root, auto& body) {
       return editor::delete_practice_area(root, member(body, "slug", ""));
     }},
    {"about", "About page", [](auto& root, auto& body) { return editor::save_about(root, body); }},
    {"contact", "Contact details",
     [](auto& root, auto& body) { return editor::save_contact(root, body); }},
    {"settings", "Settings", [](auto& root, auto& body) { return editor::save_settings(root, body); }},
};

// ---- The other POST routes: actions of the handler, no save tail ----

struct ActionRoute {
  std::string_view route;
  Value (KelvaneHandler::*run)(const Value& body);
};

}  // namespace

void KelvaneHandler::api_get(std::string_view route) {
  for (const GetRoute& r : GET_ROUTES) {
    if (r.prefix ? route.substr(0, r.route.size()) == r.route : route == r.route) {
      return json(200, r.load(ctx_, route.substr(r.prefix ? r.route.size() : route.size())));
    }
  }
  Value error = Value::table();
  error.set("error", "Unknown endpoint.");
  json(404, error);
}

Value KelvaneHandler::api_post(std::string_view route, const Value& body) {
  for (const EditRoute& r : EDIT_ROUTES) {
    if (route == r.route) return saved(r.save(ctx_.paths.website, body), r.label);
  }
  static const ActionRoute ACTION_ROUTES[] = {
      {"restore", &KelvaneHandler::restore},
      {"preview", &KelvaneHandler::preview_action},
      {"deploy/connect", &KelvaneHandler::deploy_connect},
      {"publish", &KelvaneHandler::publish},
      {"apply-update", &KelvaneHandler::apply_update},
  };
  for (const ActionRoute& r : ACTION_ROUTES) {
    if (route == r.route) return (this->*r.run)(body);
  }
  throw ContentError("Unknown action.");
}

Value KelvaneHandler::saved(const editor::ChangedList& changed, std::string_view label) {
  preview::build_preview(ctx_.paths.website);
  Value snapshot =
      history::git_snapshot(history_context(ctx_), changed, "Edit: " + std::string(label));
  Value list = Value::array();
  for (const std::string& p : changed) list.push_back(p);
  Value r = Value::table();
  r.set("ok", true);
  r.set("changed", std::move(list));
  r.set("snapshot", std::move(snapshot));
  r.set("preview_url", PREVIEW_URL);
  return r;
}

namespace {

// A restore member as text: a string as it is, a whole number as its digits, anything else a
// text that names no version and no backend.
std::string restore_text(const Value& body, std::string_view key) {
  Value v = member(body, key, "");
  if (v.is_string()) return v.as_string();
  if (v.is_int()) return std::to_string(v.as_int());
  return "(" + v.text() + ")";
}

}  // namespace

Value KelvaneHandler::restore(const Value& body) {
  std::string ref = restore_text(body, "ref");
  std::string backend = restore_text(body, "backend");
  Value result = history::restore_snapshot(history_context(ctx_), ref, backend);
  preview::build_preview(ctx_.paths.website);
  result.set("ok", true);
  result.set("preview_url", PREVIEW_URL);
  return result;
}

Value KelvaneHandler::preview_action(const Value&) {
  std::string text = preview::build_preview(ctx_.paths.website);
  Value r = Value::table();
  r.set("ok", true);
  r.set("preview_url", PREVIEW_URL);
  r.set("build", std::move(text));
  return r;
}

Value KelvaneHandler::deploy_connect(const Value& body) {
  return deploy::save_deploy_config(ctx_.paths.website, body);
}

Value KelvaneHandler::publish(const Value&) {
  deploy::PublishProgress& progress = ctx_.publish_progress;
  progress.start("building");
  std::string build;
  Value snapshot;
  try {
    build = preview::build_production(ctx_.paths.website);
    progress.set_stage("snapshot");
    snapshot = history::git_snapshot(history_context(ctx_), {}, "Publish");
  } catch (...) {
    progress.finish(false);
    throw;
  }
  Value result = deploy::publish(ctx_.paths.website, !build.empty(), snapshot, &progress);
  result.set("ok", true);
  return result;
}

Value KelvaneHandler::apply_update(const Value&) {
  Value record = update::apply_update(ctx_.app);
  const Value* restart = record.find("will_restart");
  if (restart && restart->truthy()) {
    // The timer runs while the answer is written, so the answer reaches the browser first.
    update::end_process_after(std::chrono::milliseconds(1200));
  }
  return record;
}

}  // namespace kelvane::serve
