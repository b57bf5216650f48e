// The real app under load and abuse: many saves from concurrent clients, clients that hold
// connections open and send nothing, kills in the middle of a save loop, a table of hostile
// requests, and the two secrets (the session token and the Cloudflare API token) looked for in
// everything the tool answers, prints and records. Each test runs on a workspace of its own.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "platform/toml.h"
#include "tests/e2e_support.h"
#include "tests/support/pages_fake.h"
#include "website/kelvane/contentio.h"

namespace kelvane::e2e {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool ADDRESS_SANITIZED = true;
#else
constexpr bool ADDRESS_SANITIZED = false;
#endif

using Ms = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

long ms_since(SteadyClock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<Ms>(SteadyClock::now() - start).count());
}

// The resident set of a process in KiB, from /proc/<pid>/status.
long resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// The processes whose parent is `pid`, and theirs, from /proc.
std::vector<pid_t> descendants(pid_t pid) {
  std::map<pid_t, std::vector<pid_t>> children;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      pid_t p = std::atoi(e->d_name);
      if (p <= 0) continue;
      std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
      std::string stat;
      std::getline(in, stat);
      size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      char state;
      pid_t parent = 0;
      rest >> state >> parent;
      children[parent].push_back(p);
    }
    ::closedir(d);
  }
  std::vector<pid_t> out;
  std::vector<pid_t> todo = {pid};
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    for (pid_t c : children[p]) {
      out.push_back(c);
      todo.push_back(c);
    }
  }
  return out;
}

// The files under content/ and data/ that the project's own readers refuse (front matter of the
// .md files, the TOML of the data files), each with the reader's message, and every leftover
// temporary file of an atomic write.
struct TreeCheck {
  std::vector<std::string> unreadable;
  std::vector<std::string> temporaries;
};

TreeCheck check_trees(const stdfs::path& root) {
  TreeCheck check;
  for (const char* tree : {"content", "data"}) {
    for (const auto& e : stdfs::recursive_directory_iterator(root / tree)) {
      if (!e.is_regular_file()) continue;
      std::string rel = path_to_utf8(stdfs::relative(e.path(), root));
      if (rel.ends_with(".kelvane-tmp")) {
        check.temporaries.push_back(rel);
        continue;
      }
      try {
        std::string text = read_text_file(e.path());
        if (rel.ends_with(".md")) {
          contentio::parse_front_matter(text, rel);
        } else if (rel.ends_with(".toml")) {
          parse_toml(text, rel);
        }
      } catch (const std::exception& ex) {
        check.unreadable.push_back(rel + ": " + ex.what());
      }
    }
  }
  return check;
}

// What lies under `dir` outside the subtrees `skip` and the earlier output trees being deleted: a
// file's bytes, a link's target, or a mark for a directory, by relative path.
std::map<std::string, std::string> tree_state(const stdfs::path& dir,
                                              const std::vector<stdfs::path>& skip) {
  std::map<std::string, std::string> state;
  for (auto it = stdfs::recursive_directory_iterator(dir);
       it != stdfs::recursive_directory_iterator(); ++it) {
    const stdfs::path& p = it->path();
    // An earlier output tree renamed aside goes on being deleted after its build has answered.
    if (std::find(skip.begin(), skip.end(), p) != skip.end() ||
        path_to_utf8(p.filename()).find(".kelvane-old-") != std::string::npos) {
      it.disable_recursion_pending();
      continue;
    }
    std::string rel = path_to_utf8(stdfs::relative(p, dir));
    if (it->is_symlink()) {
      state[rel] = "link to " + path_to_utf8(stdfs::read_symlink(p));
    } else if (it->is_directory()) {
      state[rel] = "directory";
    } else {
      state[rel] = read_file(p);
    }
  }
  return state;
}

// The paths that differ between two tree states, each with what happened to it.
std::vector<std::string> tree_changes(const std::map<std::string, std::string>& before,
                                      const std::map<std::string, std::string>& after) {
  std::vector<std::string> changes;
  for (const auto& [path, what] : before) {
    auto it = after.find(path);
    if (it == after.end()) {
      changes.push_back("removed " + path);
    } else if (it->second != what) {
      changes.push_back("changed " + path);
    }
  }
  for (const auto& [path, what] : after) {
    if (!before.count(path)) changes.push_back("added " + path);
  }
  return changes;
}

Value with_member(const std::string& key, Value v) {
  Value b = Value::table();
  b.set(key, std::move(v));
  return b;
}

// A blog post save body: the sample post `eb-1a-or-niw` under another slug and title.
Value post_save(const Value& sample, const std::string& slug, const std::string& title) {
  Value post = sample;
  post.set("slug", slug);
  post.set("title", title);
  return with_member("post", post);
}

class Stress : public ::testing::Test {
 protected:
  void SetUp() override {
    ws = std::make_unique<Workspace>(true);
    start();
  }
  void TearDown() override {
    app.reset();
    ws.reset();
  }
  // Starts the app. A port that served requests stays unbindable for a minute after its server
  // ends (its closed connections wait out their time), so after many starts in a short while,
  // here and in other tests on the machine, the app may find its whole port range held: it then
  // says so and ends, and is started again a moment later.
  void start(const std::vector<std::string>& env = {}) {
    for (int attempt = 0;; ++attempt) {
      try {
        app = std::make_unique<App>(ws->app / "Tolvenor", ws->root, ws->bin, ws->tmp / "home", true,
                                    env);
        return;
      } catch (const std::runtime_error& e) {
        if (attempt == 90 ||
            !std::string_view(e.what()).ends_with("No free port found in range.\n")) {
          throw;
        }
        std::this_thread::sleep_for(Ms(1000));
      }
    }
  }
  Value load(const std::string& route) const {
    HttpAnswer a = app->get("/api/" + route);
    EXPECT_EQ(a.status, 200) << route << ": " << a.body;
    return json_of(a);
  }
  std::unique_ptr<Workspace> ws;
  std::unique_ptr<App> app;
};

// ---- Many saves from concurrent clients ----

// One client's edit: its route, the snapshot label, the file it changes, and the body that puts
// `marker` into the site.
struct Surface {
  std::string route, label, file;
  std::function<Value(const std::string& marker)> body;
};

TEST_F(Stress, TwoHundredSavesFromEightClients) {
  const int CLIENTS = 8, SAVES = 200, PER_CLIENT = SAVES / CLIENTS;
  const Value sample = load("blog/eb-1a-or-niw");
  const Value about = load("about");
  const Value testimonials = load("testimonials");
  std::vector<Surface> surfaces;
  for (int i = 0; i < CLIENTS - 2; ++i) {
    std::string slug = "stress-" + std::to_string(i);
    surfaces.push_back(
        {"blog/save", "blog post", "content/blog/" + slug + ".md",
         [&sample, slug](const std::string& m) { return post_save(sample, slug, m); }});
  }
  surfaces.push_back({"about", "About page", "content/about.md", [&about](const std::string& m) {
                        Value v = about;
                        v.set("lede", m);
                        return v;
                      }});
  surfaces.push_back({"testimonials", "testimonials", "data/testimonials.toml",
                      [&testimonials](const std::string& m) {
                        Value rows = testimonials.at("testimonials");
                        rows.as_array()[0].set("quote", m);
                        return with_member("testimonials", rows);
                      }});
  // Zero-padded, so that no marker is the beginning of another.
  auto marker = [](int client, int k) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Stress client %d save %03d", client, k);
    return std::string(buf);
  };
  app->token();  // fetched once, before the clients share the app

  // Every client's save number `k`, all at once; a blog client's every fifth save leaves the
  // title empty and must be refused with the validation message, changing nothing.
  std::mutex mu;
  std::vector<std::string> failures;
  std::vector<std::vector<int>> accepted(CLIENTS);  // the save numbers each client got through
  auto round_of_saves = [&](int first, int last) {
    std::vector<std::thread> threads;
    for (int c = 0; c < CLIENTS; ++c) {
      threads.emplace_back([&, c] {
        for (int k = first; k < last; ++k) {
          bool invalid = surfaces[c].route == "blog/save" && k % 5 == 4;
          HttpAnswer a =
              app->post("/api/" + surfaces[c].route, surfaces[c].body(invalid ? "" : marker(c, k)));
          std::string what = surfaces[c].route + " #" + std::to_string(k) + ": ";
          std::lock_guard<std::mutex> lock(mu);
          if (invalid) {
            if (a.status != 400 || json_of(a) != error_record("Title is required.")) {
              failures.push_back(what + a.raw);
            }
            continue;
          }
          if (a.status != 200) {
            failures.push_back(what + a.raw);
            continue;
          }
          Value r = json_of(a);
          const Value& snap = r.at("snapshot");
          if (snap.at("committed") != Value(true) ||
              snap.at("message").as_string() != "Edit: " + surfaces[c].label ||
              r.at("changed").size() != 1 ||
              r.at("changed").as_array()[0].as_string() != surfaces[c].file) {
            failures.push_back(what + a.body);
          }
          accepted[c].push_back(k);
        }
      });
    }
    for (auto& t : threads) t.join();
  };

  // A warm-up round first, so that what the process allocates on first use is not counted.
  const int WARM = 2;
  long rss_start = resident_kib(app->pid);
  round_of_saves(0, WARM);
  std::this_thread::sleep_for(Ms(300));
  long rss_before = resident_kib(app->pid);
  int commits_before = ws->commit_count();
  size_t accepted_before = 0;
  for (const auto& a : accepted) accepted_before += a.size();

  auto start = SteadyClock::now();
  round_of_saves(WARM, WARM + PER_CLIENT);
  long elapsed = ms_since(start);
  std::this_thread::sleep_for(Ms(300));
  long rss_after = resident_kib(app->pid);
  std::cout << "[ stress   ] " << SAVES << " saves from " << CLIENTS << " clients in " << elapsed
            << " ms; resident " << rss_start << " KiB at start, " << rss_before
            << " KiB after the warm-up, " << rss_after << " KiB after" << std::endl;

  for (const auto& f : failures) ADD_FAILURE() << f;
  int saved = -static_cast<int>(accepted_before);
  for (const auto& a : accepted) saved += static_cast<int>(a.size());
  EXPECT_EQ(saved, SAVES - (CLIENTS - 2) * (PER_CLIENT / 5));

  // One commit per accepted save, labelled by its surface, holding only the surface's file.
  ASSERT_EQ(ws->commit_count(), commits_before + saved);
  std::string log =
      ws->git_ok({"log", "-n" + std::to_string(saved), "--name-only", "--format=%x01%s"});
  std::map<std::string, int> labels;
  size_t at = 0;
  while ((at = log.find('\x01', at)) != std::string::npos) {
    size_t next = log.find('\x01', at + 1);
    std::string_view entry = std::string_view(log).substr(at + 1, next - at - 1);
    at = next;
    std::vector<std::string> lines;
    for (std::string_view l : split_lf(entry)) {
      if (!l.empty()) lines.emplace_back(l);
    }
    ASSERT_EQ(lines.size(), 2u) << entry;
    ++labels[lines[0]];
    bool known = false;
    for (const auto& s : surfaces) {
      known = known || (lines[0] == "Edit: " + s.label && lines[1] == "website/" + s.file);
    }
    EXPECT_TRUE(known) << entry;
  }
  EXPECT_EQ(labels["Edit: About page"], PER_CLIENT);
  EXPECT_EQ(labels["Edit: testimonials"], PER_CLIENT);
  EXPECT_EQ(labels["Edit: blog post"], saved - 2 * PER_CLIENT);

  // No file is torn, no temporary is left or listed, and the work tree holds what was committed.
  TreeCheck trees = check_trees(ws->root);
  EXPECT_EQ(trees.unreadable, std::vector<std::string>{});
  EXPECT_EQ(trees.temporaries, std::vector<std::string>{});
  EXPECT_EQ(ws->git_ok({"status", "--porcelain", "--", "website/content", "website/data"}), "");
  std::string listing = app->get("/api/blog").body;
  EXPECT_EQ(listing.find("kelvane-tmp"), std::string::npos) << listing;

  // The preview shows each client's last save and no earlier one, on disk and as served.
  for (int c = 0; c < CLIENTS; ++c) {
    ASSERT_GE(accepted[c].size(), 2u);
    std::string last = marker(c, accepted[c].back());
    EXPECT_NE(read_file(ws->root / surfaces[c].file).find(last), std::string::npos) << last;
    std::vector<std::string> pages = preview_pages_with(ws->root, last);
    ASSERT_FALSE(pages.empty()) << last;
    std::string page = pages[0];
    if (page.ends_with("index.html")) page.resize(page.size() - 10);
    EXPECT_NE(app->get("/preview/" + page).body.find(last), std::string::npos) << page;
    std::string earlier = marker(c, accepted[c][accepted[c].size() - 2]);
    EXPECT_EQ(preview_pages_with(ws->root, earlier), std::vector<std::string>{}) << earlier;
  }

  // Memory after the run stays within a tenth of what it was after the warm-up. Under
  // AddressSanitizer freed memory is held back on purpose (its quarantine), so the resident size
  // says nothing there; the app is built with the same flags as this test.
  ASSERT_GT(rss_before, 0);
  if (!ADDRESS_SANITIZED) {
    EXPECT_LE(rss_after, rss_before + rss_before / 10)
        << "resident " << rss_before << " KiB before, " << rss_after << " KiB after";
  }
}

// ---- Clients that hold connections open ----

TEST_F(Stress, IdleAndDribblingClientsDoNotHoldUpASave) {
  Value about = load("about");
  int n = 0;
  auto timed_save = [&] {
    Value v = about;
    v.set("lede", "Lede number " + std::to_string(++n));
    auto start = SteadyClock::now();
    HttpAnswer a = app->post("/api/about", v);
    long ms = ms_since(start);
    EXPECT_EQ(a.status, 200) << a.body;
    return ms;
  };
  timed_save();  // the first build of the preview
  std::vector<long> baseline;
  for (int i = 0; i < 5; ++i) baseline.push_back(timed_save());
  std::sort(baseline.begin(), baseline.end());

  // 10 connections that send a request one byte a second, one POST with the token whose head is
  // complete but whose body comes one byte a second, and 100 connections that send nothing,
  // opened as fast as one client can while the first saves run.
  std::string host = "Host: 127.0.0.1:" + std::to_string(app->port) + "\r\n";
  struct Dribble {
    std::unique_ptr<RawConnection> conn;
    std::string text;
  };
  std::vector<Dribble> dribbles;
  for (int i = 0; i < 10; ++i) {
    dribbles.push_back({std::make_unique<RawConnection>(app->port),
                        "GET /api/session HTTP/1.0\r\n" + host + "\r\n"});
  }
  auto body_dribble = std::make_unique<RawConnection>(app->port);
  body_dribble->send("POST /api/about HTTP/1.0\r\n" + host + "X-Kelvane-Token: " + app->token() +
                     "\r\nContent-Length: 1000\r\n\r\n");
  dribbles.push_back({std::move(body_dribble), "{\"lede\": \"" + std::string(900, 'x')});
  std::atomic<bool> stop{false};
  std::thread dribbler([&] {
    for (size_t i = 0; !stop; ++i) {
      for (auto& d : dribbles) {
        if (i < d.text.size()) d.conn->send(d.text.substr(i, 1));
      }
      for (int t = 0; t < 50 && !stop; ++t) std::this_thread::sleep_for(Ms(20));
    }
  });
  auto dribbling_since = SteadyClock::now();
  std::vector<std::unique_ptr<RawConnection>> idle;
  long opening_ms = 0;
  std::thread opener([&] {
    auto start = SteadyClock::now();
    for (int i = 0; i < 100; ++i) idle.push_back(std::make_unique<RawConnection>(app->port));
    opening_ms = ms_since(start);
  });
  std::vector<long> held;
  for (int i = 0; i < 3; ++i) held.push_back(timed_save());
  opener.join();
  // The rest once every connection is held and the dribblers have been at it for a while.
  std::this_thread::sleep_for(Ms(std::max<long>(0, 3000 - ms_since(dribbling_since))));
  for (int i = 0; i < 3; ++i) held.push_back(timed_save());
  stop = true;
  dribbler.join();

  // A generous bound: the held connections must not make a save wait, whatever else the machine
  // is doing.
  long limit = 3 * baseline[2] + 2000;
  std::cout << "[ stress   ] save p50 " << baseline[2]
            << " ms alone; 100 idle connections opened in " << opening_ms
            << " ms; saves beside 111 held connections:";
  for (long t : held) std::cout << " " << t;
  std::cout << " ms" << std::endl;
  for (long t : held) EXPECT_LE(t, limit) << "baseline median " << baseline[2] << " ms";

  // Their threads end with their connections, and the server goes on answering at once.
  idle.clear();
  dribbles.clear();
  EXPECT_EQ(app->get("/api/session").status, 200);
  EXPECT_EQ(ws->last_subject(), "Edit: About page");
  EXPECT_NE(read_file(ws->root / "content/about.md").find("Lede number " + std::to_string(n)),
            std::string::npos);
}

// ---- Kills in the middle of saves ----

// Whether the process has ended (a zombie counts as ended: only its parent can reap it).
bool process_running(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST_F(Stress, KilledDuringSavesTwentyTimes) {
  unsigned seed = 20261215;
  if (const char* s = std::getenv("KELVANE_STRESS_SEED")) seed = std::strtoul(s, nullptr, 10);
  std::cout << "[ stress   ] kill seed " << seed << " (set KELVANE_STRESS_SEED to repeat one)"
            << std::endl;
  RecordProperty("kill_seed", std::to_string(seed));
  std::mt19937 rng(seed);
  const Value sample = load("blog/eb-1a-or-niw");
  const Value about = load("about");
  const Value settings = load("settings");

  // Torn temporaries, as a kill in the middle of a write leaves them, whether or not a kill lands
  // in one: they must never pass for content. (The one beside site.toml is taken over by the next
  // settings save, as the atomic write reuses its name.)
  std::string half = read_file(ws->root / "content/blog/eb-1a-or-niw.md");
  write_file(ws->root / "content/blog/torn.md.kelvane-tmp", half.substr(0, half.size() / 2));
  half = read_file(ws->root / "data/site.toml");
  write_file(ws->root / "data/site.toml.kelvane-tmp", half.substr(0, half.size() / 2));

  int during_git = 0, lock_left = 0;
  std::set<std::string> temporaries;
  for (int round = 0; round < 20; ++round) {
    std::string r = "round " + std::to_string(round);
    std::atomic<bool> stop{false};
    app->token();
    std::thread loop([&] {
      for (int k = 0; !stop; ++k) {
        std::string m = "Killed " + std::to_string(round) + "-" + std::to_string(k);
        std::string route;
        Value body;
        switch (k % 3) {
          case 0:
            route = "blog/save";
            body =
                post_save(sample, "killed-" + std::to_string(round) + "-" + std::to_string(k), m);
            break;
          case 1:
            route = "about";
            body = about;
            body.set("lede", m);
            break;
          default:
            route = "settings";
            body = settings;
            body.set("tagline", m);
        }
        try {
          app->post("/api/" + route, body);
        } catch (const std::exception&) {
          break;  // the app is gone
        }
      }
    });
    std::this_thread::sleep_for(Ms(std::uniform_int_distribution<int>(20, 1200)(rng)));
    // Odd rounds take git down with the app, as a crash of the whole machine would; even rounds
    // leave a running git to finish on its own.
    bool whole_tree = round % 2 == 1;
    std::vector<pid_t> children = descendants(app->pid);
    ::kill(app->pid, SIGKILL);
    if (whole_tree) {
      for (pid_t c : children) ::kill(c, SIGKILL);
    }
    app->wait();
    stop = true;
    loop.join();
    during_git += !children.empty();
    bool locked = false;
    for (const auto& e : stdfs::recursive_directory_iterator(ws->tmp / ".git")) {
      locked = locked || e.path().extension() == ".lock";
    }
    lock_left += locked;
    for (pid_t c : children) {
      for (int i = 0; i < 1500 && process_running(c); ++i) std::this_thread::sleep_for(Ms(20));
    }

    // Every file parses; the temporaries are there only as temporaries.
    TreeCheck trees = check_trees(ws->root);
    EXPECT_EQ(trees.unreadable, std::vector<std::string>{}) << r;
    for (const auto& t : trees.temporaries) {
      if (t != "content/blog/torn.md.kelvane-tmp" && t != "data/site.toml.kelvane-tmp") {
        temporaries.insert(t);
      }
    }
    ProcessResult fsck = ws->git({"fsck", "--no-dangling", "--no-progress"});
    EXPECT_TRUE(fsck.ok()) << r << ": " << fsck.out << fsck.err;

    start();
    Value posts = load("blog").at("posts");
    size_t files = 0;
    for (const auto& e : stdfs::directory_iterator(ws->root / "content/blog")) {
      files += e.path().extension() == ".md";
    }
    EXPECT_EQ(posts.size(), files) << r << ": " << to_json(posts);
    EXPECT_EQ(to_json(posts).find("kelvane-tmp"), std::string::npos) << r;
    EXPECT_EQ(to_json(posts).find("torn"), std::string::npos) << r;

    // The restarted tool saves, rebuilds and records the save as a version of its own.
    Value v = about;
    v.set("lede", "After " + r);
    HttpAnswer a = app->post("/api/about", v);
    ASSERT_EQ(a.status, 200) << r << ": " << a.body;
    EXPECT_EQ(json_of(a).at("snapshot").at("committed"), Value(true)) << r << ": " << a.body;
    EXPECT_NE(app->get("/preview/about/").body.find("After " + r), std::string::npos) << r;
  }
  EXPECT_EQ(ws->git_ok({"status", "--porcelain", "--", "website/content/about.md"}), "");
  std::cout << "[ stress   ] 20 kills: " << during_git << " while git ran, " << lock_left
            << " left a git lock file, " << temporaries.size()
            << " left a temporary file besides the two planted" << std::endl;
}

// ---- Hostile requests ----

// What the server must answer to one hostile request.
struct Want {
  enum Kind { json_error, failure, preview_miss, layer_page, saved } kind;
  int status = 0;
  std::string error;                 // json_error: the error record's text
  std::vector<std::string> changed;  // saved: the changed list
};

Want refused(int status, std::string error) {
  return {Want::json_error, status, std::move(error), {}};
}
Want not_found() { return refused(404, "Not found."); }
Want failure() { return {Want::failure, 500, "Could not save: ", {}}; }
Want preview_miss() { return {Want::preview_miss, 404, "", {}}; }
Want layer(int status) { return {Want::layer_page, status, "", {}}; }
Want saved(std::vector<std::string> changed) { return {Want::saved, 200, "", std::move(changed)}; }

TEST_F(Stress, HostileRequestsAreRefusedAndWriteNothingOutsideContentAndData) {
  // Bait outside the editable trees at every level a traversal could reach, and links from inside
  // the served and editable trees to outside them.
  for (const stdfs::path& dir : {ws->tmp, ws->root, ws->app}) {
    write_file(dir / "secret.txt", "secret outside the editable trees\n");
  }
  const std::string outside_post = replace_all(read_file(ws->root / "content/blog/eb-1a-or-niw.md"),
                                               "slug = \"eb-1a-or-niw\"", "slug = \"escape\"");
  write_file(ws->tmp / "outside.md", outside_post);
  write_file(ws->tmp / "outside-dir/secret.txt", "secret outside the editable trees\n");
  stdfs::create_symlink(ws->tmp / "outside.md", ws->root / "content/blog/escape.md");
  const std::string outside_page = replace_all(read_file(ws->root / "content/practice/niw.md"),
                                               "slug = \"niw\"", "slug = \"escape\"");
  write_file(ws->tmp / "outside-page.md", outside_page);
  stdfs::create_symlink(ws->tmp / "outside-page.md", ws->root / "content/practice/escape.md");
  ASSERT_EQ(app->post("/api/preview").status, 200) << app->post("/api/preview").body;
  stdfs::create_symlink(ws->tmp / "outside-dir", ws->app / "ui/escape");
  stdfs::create_symlink(ws->tmp / "outside-dir", ws->root / ".preview/escape");

  const std::vector<stdfs::path> outputs = {ws->root / "content",
                                            ws->root / "data",
                                            ws->tmp / ".git",
                                            ws->root / ".preview",
                                            ws->root / "assets/img/derived",
                                            ws->tmp / "browser.txt"};  // the test's own stand-in
  const auto before = tree_state(ws->tmp, outputs);
  const std::string head_before = std::string(trim(ws->git_ok({"rev-parse", "HEAD"})));
  const std::string tok = "X-Kelvane-Token: " + app->token();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(app->port);
  const std::string abs = path_to_utf8(ws->tmp);
  const std::string outside = "Path is outside the editable content area: ";

  // Every spelling of a way out, under each prefix that names a file.
  const std::vector<std::string> ways_out = {
      "%2e%2e/%2e%2e/secret.txt",
      "%252e%252e/%252e%252e/secret.txt",
      "..%2f..%2fsecret.txt",
      "..%252f..%252fsecret.txt",
      ".%2e/.%2e/secret.txt",
      "..\\..\\secret.txt",
      "%5c..%5c..%5csecret.txt",
      "....//....//secret.txt",
      "..;/..;/secret.txt",
      "..;x",
      "%00",
      "app.js%00.html",
      "C:/secret.txt",
      "C:\\secret.txt",
      "\\\\127.0.0.1\\c$\\secret.txt",
      abs + "/secret.txt",
      "/" + abs + "/secret.txt",
      "escape/secret.txt",
      "escape/",
      "../../secret.txt",
  };
  struct Case {
    std::string request;  // the whole request but the Host line and the blank line
    std::string body;
    Want want;
  };
  std::vector<Case> cases;
  for (const auto& way : ways_out) {
    cases.push_back({"GET /ui/" + way + " HTTP/1.0", "", not_found()});
    cases.push_back({"GET /preview/" + way + " HTTP/1.0", "", preview_miss()});
  }
  cases.push_back({std::string("GET /ui/\0../secret.txt HTTP/1.0", 30), "", layer(400)});
  cases.push_back({std::string("GET /preview/\0../secret.txt HTTP/1.0", 35), "", layer(400)});

  // Slugs: whatever their spelling they name a file in their own folder, or are refused.
  const std::vector<std::string> slugs = {
      "../../data/site",
      "..%2f..%2fdata%2fsite",
      "%2e%2e%2f%2e%2e%2fdata%2fsite",
      "%252e%252e%252fdata",
      "..\\..\\data\\site",
      "/etc/passwd",
      "C:\\Windows\\win.ini",
      "C:/secret",
      "\\\\127.0.0.1\\c$\\secret",
      "%00",
      abs + "/outside",
  };
  auto post = [&](const std::string& route) {
    return "POST /api/" + route + " HTTP/1.0\r\n" + tok + "\r\nContent-Type: application/json";
  };
  auto json_text = [](const std::string& s) { return to_json(Value(s)); };
  for (const auto& slug : slugs) {
    cases.push_back(
        {"GET /api/blog/" + slug + " HTTP/1.0", "", refused(400, "Post not found: " + slug)});
    cases.push_back({post("blog/delete"), "{\"slug\": " + json_text(slug) + "}",
                     refused(400, "Post not found: " + slug)});
  }
  cases.push_back(
      {"GET /api/blog/escape HTTP/1.0", "", refused(400, outside + "content/blog/escape.md")});
  cases.push_back({post("blog/delete"), R"({"slug": "escape"})",
                   refused(400, outside + "content/blog/escape.md")});
  cases.push_back({post("practice/delete"), R"({"slug": "../../data/site"})",
                   refused(400, "Practice area not found: datasite")});

  Value sample = load("blog/eb-1a-or-niw");
  auto post_body = [&](const std::string& slug, const Value& original,
                       const std::string& title = "Hostile save") {
    Value b = post_save(sample, slug, title);
    b.set("original_slug", original);
    return to_json(b);
  };
  cases.push_back({post("blog/save"), post_body("../../../outside", Value()),
                   saved({"content/blog/outside.md"})});
  cases.push_back({post("blog/save"), post_body("..\\..\\data\\site", Value()),
                   saved({"content/blog/datasite.md"})});
  cases.push_back({post("blog/save"), post_body("escape", Value()),
                   refused(400, outside + "content/blog/escape.md")});
  cases.push_back({post("blog/save"), post_body("renamed", Value("escape")),
                   refused(400, outside + "content/blog/escape.md")});
  Value area = load("practice").at("areas").as_array()[0];
  auto area_body = [&](const std::string& slug) {
    Value a = area;
    a.set("slug", slug);
    return to_json(with_member("area", a));
  };
  cases.push_back({post("practice/save"), area_body("../../../data/site"),
                   saved({"data/practice_areas.toml", "content/practice/datasite.md"})});
  cases.push_back({post("practice/save"), area_body("escape"),
                   refused(400, outside + "content/practice/escape.md")});
  for (const std::string& ref :
       std::vector<std::string>{"../../../../etc/passwd", "20240101-000000-000000/../..",
                                "--output=" + abs + "/written"}) {
    for (const std::string backend : {"git", "file-backup"}) {
      cases.push_back({post("restore"),
                       "{\"ref\": " + json_text(ref) + ", \"backend\": \"" + backend + "\"}",
                       refused(400, "That version id is not valid.")});
    }
  }

  // Oversized request lines, headers and bodies.
  cases.push_back({"GET /ui/" + std::string(9000, 'a') + " HTTP/1.0", "", layer(414)});
  cases.push_back(
      {"GET /api/session HTTP/1.0\r\nX-Long: " + std::string(9000, 'a'), "", layer(431)});
  std::string many = "GET /api/session HTTP/1.0";
  for (int i = 0; i < 101; ++i) many += "\r\nX-Header-" + std::to_string(i) + ": x";
  cases.push_back({many, "", layer(431)});
  cases.push_back({post("blog/save") + "\r\nContent-Length: " + std::to_string(33 * 1024 * 1024),
                   std::string(1024 * 1024, '{'),
                   refused(413, "The request is too large to save.")});
  cases.push_back({post("blog/save"), post_body("long", Value(), std::string(3 << 20, 'a')),
                   refused(400, "Title is too long (max 300 characters).")});
  cases.push_back({post("blog/save"), post_body(std::string(3 << 20, 'a'), Value()), failure()});

  // A form on another site posting to us: no token, whatever the form's encoding or fields.
  const std::string no_token = "Missing or invalid session token.";
  for (const auto& [type, body] : std::vector<std::pair<std::string, std::string>>{
           {"application/x-www-form-urlencoded", "lede=Defaced"},
           {"application/x-www-form-urlencoded", "X-Kelvane-Token=" + app->token() + "&lede=x"},
           {"text/plain", "{\"lede\": \"Defaced\", \"x\": \"=\"}"},
           {"multipart/form-data; boundary=b",
            "--b\r\nContent-Disposition: form-data; "
            "name=\"lede\"\r\n\r\nDefaced\r\n--b--\r\n"}}) {
    cases.push_back(
        {"POST /api/about HTTP/1.0\r\nOrigin: http://evil.example\r\nReferer: "
         "http://evil.example/\r\nContent-Type: " +
             type,
         body, refused(403, no_token)});
  }
  // A page of another site whose name was rebound to 127.0.0.1: a foreign Host, even with the
  // token, and even for the editor page that holds the token.
  const std::string foreign = "Requests must come from the Kelvane editor page.";
  const std::string port = std::to_string(app->port);
  for (const std::string& other :
       std::vector<std::string>{"evil.example:" + port, "127.0.0.1:" + port + ".evil.example",
                                "127.0.0.1.evil.example:" + port}) {
    for (const std::string target : {"/", "/ui/", "/api/session", "/api/settings"}) {
      cases.push_back({"GET " + target + " HTTP/1.0\r\nHost: " + other, "", refused(403, foreign)});
    }
    Value about = load("about");
    about.set("lede", "Defaced");
    cases.push_back({post("about") + "\r\nHost: " + other, to_json(about), refused(403, foreign)});
  }

  for (const auto& c : cases) {
    std::string head = c.request;
    if (head.find("\r\nHost: ") == std::string::npos) {
      size_t line_end = head.find("\r\n");
      head.insert(line_end == std::string::npos ? head.size() : line_end, "\r\n" + host);
    }
    if (head.starts_with("POST") && head.find("Content-Length:") == std::string::npos) {
      head += "\r\nContent-Length: " + std::to_string(c.body.size());
    }
    std::string what = ::testing::PrintToString(c.request.substr(0, 200)) + " " +
                       ::testing::PrintToString(c.body.substr(0, 200));
    RawConnection conn(app->port);
    conn.send(head + "\r\n\r\n" + c.body);
    HttpAnswer a = conn.read_answer();
    ASSERT_TRUE(a.answered) << what;
    EXPECT_EQ(a.status, c.want.status) << what << "\n" << a.raw.substr(0, 2000);
    switch (c.want.kind) {
      case Want::json_error:
        EXPECT_EQ(a.body, to_json(error_record(c.want.error))) << what;
        break;
      case Want::failure:
        EXPECT_TRUE(json_of(a).at("error").as_string().starts_with(c.want.error)) << what;
        break;
      case Want::preview_miss:
        EXPECT_EQ(a.body, "Preview not built yet. Click Preview.") << what;
        break;
      case Want::layer_page:
        EXPECT_EQ(a.header("Content-Type"), "text/html;charset=utf-8") << what;
        break;
      case Want::saved: {
        Value want = Value::array();
        for (const auto& p : c.want.changed) want.push_back(p);
        EXPECT_EQ(a.status == 200 ? json_of(a).at("changed") : Value(), want) << what << a.body;
        break;
      }
    }
  }

  // Outside content/ and data/ nothing changed (the output trees and the repository aside, whose
  // commits hold only the accepted saves' files), the bait included.
  EXPECT_EQ(tree_changes(before, tree_state(ws->tmp, outputs)), std::vector<std::string>{});
  std::string touched = ws->git_ok({"log", "--name-only", "--format=", head_before + "..HEAD"});
  for (std::string_view line : split_lf(touched)) {
    if (line.empty()) continue;
    EXPECT_TRUE(line.starts_with("website/content/") || line.starts_with("website/data/")) << line;
  }
  EXPECT_EQ(read_file(ws->tmp / "outside.md"), outside_post);
  EXPECT_EQ(read_file(ws->tmp / "outside-page.md"), outside_page);
  EXPECT_FALSE(path_exists(ws->tmp / "written"));
  EXPECT_EQ(app->get("/api/session").status, 200);
}

// ---- Secrets ----

// Every file under `dir` (links not followed) whose bytes hold one of `secrets`.
std::vector<std::string> files_holding(const stdfs::path& dir,
                                       const std::vector<std::string>& secrets) {
  std::vector<std::string> found;
  if (!path_exists(dir)) return found;
  for (const auto& e : stdfs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file() || e.is_symlink()) continue;
    std::string bytes = read_file(e.path());
    for (const auto& secret : secrets) {
      if (bytes.find(secret) != std::string::npos) found.push_back(path_to_utf8(e.path()));
    }
  }
  return found;
}

TEST_F(Stress, TheTokensShowNowhereButWhereTheyBelong) {
  testing::TempDir fake_dir("kelvane-stress-pages");
  const std::string api_token = "CfStressApiToken0123456789abcdefGHIJ";
  const std::string account = "0123456789abcdef0123456789abcdef";
  testing::PagesFake fake(fake_dir.path(), api_token);
  // The update check goes to the fake too, which has no manifest: nothing reaches the internet.
  app.reset();
  start({"SSL_CERT_FILE=" + std::string(std::getenv("SSL_CERT_FILE")),
         "KELVANE_CLOUDFLARE_API=" + fake.api_base(),
         "KELVANE_UPDATE_URL=https://127.0.0.1:" + std::to_string(fake.port()) + "/update.json"});
  const std::string session = app->token();
  const std::string tok = "X-Kelvane-Token: " + session;
  const std::vector<std::string> both = {session, api_token};

  // The editor page and the session route carry the session token, never the API token.
  for (const std::string target : {"/", "/index.html", "/ui/", "/ui/index.html", "/api/session"}) {
    HttpAnswer a = app->get(target);
    EXPECT_NE(a.body.find(session), std::string::npos) << target;
    EXPECT_EQ(a.raw.find(api_token), std::string::npos) << target;
  }

  // Every other answer holds neither: the connect panel, saves, builds, publishing (done and
  // refused), history and restore, every GET route, and the error answers.
  std::vector<std::pair<std::string, HttpAnswer>> answers;
  auto keep = [&](const std::string& what, HttpAnswer a) {
    answers.emplace_back(what, a);
    return a;
  };
  Value connect = Value::table();
  connect.set("account_id", account);
  connect.set("api_token", api_token);
  connect.set("project", "stress-site");
  connect.set("review", true);
  HttpAnswer connected = keep("connect", app->post("/api/deploy/connect", connect));
  ASSERT_EQ(connected.status, 200) << connected.body;
  EXPECT_EQ(json_of(connected).at("token_masked").as_string(),
            "\xE2\x80\xA6" + api_token.substr(api_token.size() - 4));
  connect.set("account_id", "not an account");
  keep("connect refused", app->post("/api/deploy/connect", connect));

  Value about = load("about");
  about.set("lede", "A lede saved before publishing");
  keep("save", app->post("/api/about", about));
  Value post = load("blog/eb-1a-or-niw");
  post.set("title", "A title saved before publishing");
  keep("blog save", app->post("/api/blog/save", with_member("post", post)));
  keep("preview", app->post("/api/preview"));
  HttpAnswer published = keep("publish", app->post("/api/publish"));
  ASSERT_EQ(published.status, 200) << published.body;
  EXPECT_TRUE(json_of(published).at("message").as_string().starts_with("Published!"))
      << published.body;
  fake.configure(R"({"api_token": "SomeOtherTokenThatCloudflareWants"})");
  keep("publish refused", app->post("/api/publish"));
  Value history = json_of(keep("history", app->get("/api/history"))).at("history");
  ASSERT_GE(history.size(), 2u);
  Value restore = Value::table();
  restore.set("ref", history.as_array()[1].at("commit"));
  restore.set("backend", "git");
  keep("restore", app->post("/api/restore", restore));
  for (const std::string route :
       {"testimonials", "blog", "blog/eb-1a-or-niw", "homepage", "practice", "about", "contact",
        "settings", "history", "deploy", "publish-status", "update-check", "nothing"}) {
    keep(route, app->get("/api/" + route));
  }
  for (const std::string target :
       {"/app.js", "/app.css", "/preview/", "/preview/blog/", "/preview/sitemap.xml", "/nothing"}) {
    keep(target, app->get(target));
  }
  const std::string host = "Host: 127.0.0.1:" + std::to_string(app->port) + "\r\n";
  for (const std::string& raw :
       {"POST /api/preview HTTP/1.0\r\n" + host + "X-Kelvane-Token: wrong\r\n\r\n",
        "POST /api/nothing HTTP/1.0\r\n" + host + tok + "\r\n\r\n",
        "POST /api/about HTTP/1.0\r\n" + host + tok + "\r\nContent-Length: 1\r\n\r\n{",
        "GET /api/session HTTP/1.0\r\nHost: evil.example\r\n" + tok + "\r\n\r\n",
        "HEAD / HTTP/1.0\r\n" + host + tok + "\r\n\r\n",
        "GET / HTTP/1.0\r\n" + host + tok + "\r\nBad header line\r\n\r\n",
        "GET /" + std::string(9000, 'a') + " HTTP/1.0\r\n" + host + tok + "\r\n\r\n"}) {
    keep(raw.substr(0, 40), testing::raw_request(app->port, raw));
  }
  for (const auto& [what, a] : answers) {
    ASSERT_TRUE(a.answered) << what;
    for (const auto& secret : both) {
      EXPECT_EQ(a.raw.find(secret), std::string::npos) << what << ": " << a.raw.substr(0, 500);
    }
  }

  // The API token was stored and used, so the searches below look for something real.
  EXPECT_NE(read_file(ws->root / "kelvane/.kelvane/deploy.env").find(api_token), std::string::npos);
  bool sent = false;
  for (const Value& r : fake.requests()) {
    sent = sent || r.at("auth").as_string() == "Bearer " + api_token;
  }
  EXPECT_TRUE(sent);

  // Not in the console, the built trees, the repository's objects (contents and messages) or its
  // history.
  std::string console = app->stdout_text() + app->stderr_text();
  std::string objects = ws->git_ok({"cat-file", "--batch-all-objects", "--batch"});
  ASSERT_NE(objects.find("A title saved before publishing"), std::string::npos);
  std::string log = ws->git_ok({"log", "--all", "-p", "--format=%H %an %ae %s%n%b"});
  for (const auto& secret : both) {
    EXPECT_EQ(console.find(secret), std::string::npos) << console;
    EXPECT_EQ(objects.find(secret), std::string::npos);
    EXPECT_EQ(log.find(secret), std::string::npos);
  }
  EXPECT_EQ(files_holding(ws->root / ".preview", both), std::vector<std::string>{});
  EXPECT_EQ(files_holding(ws->root / "dist", both), std::vector<std::string>{});
  EXPECT_EQ(files_holding(ws->root / "content", both), std::vector<std::string>{});
  EXPECT_EQ(files_holding(ws->root / "data", both), std::vector<std::string>{});
}

}  // namespace
}  // namespace kelvane::e2e
