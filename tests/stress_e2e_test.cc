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

using Ms = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

long ms_since(SteadyClock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<Ms>(SteadyClock::now() - start).count());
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

bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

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

// What lies under `dir` outside the subtrees `skip`: a file's bytes, a link's target, or a mark
// for a directory, by relative path.
std::map<std::string, std::string> tree_state(const stdfs::path& dir,
                                              const std::vector<stdfs::path>& skip) {
  std::map<std::string, std::string> state;
  for (auto it = stdfs::recursive_directory_iterator(dir);
       it != stdfs::recursive_directory_iterator(); ++it) {
    const stdfs::path& p = it->path();
    if (std::find(skip.begin(), skip.end(), p) != skip.end()) {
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

// The preview pages (relative paths) whose bytes hold `text`.
std::vector<std::string> preview_pages_with(const stdfs::path& root, const std::string& text) {
  std::vector<std::string> found;
  for (const auto& e : stdfs::recursive_directory_iterator(root / ".preview")) {
    if (e.is_regular_file() && e.path().extension() == ".html" &&
        read_file(e.path()).find(text) != std::string::npos) {
      found.push_back(path_to_utf8(stdfs::relative(e.path(), root / ".preview")));
    }
  }
  return found;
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
  void start(const std::vector<std::string>& env = {}) {
    app = std::make_unique<App>(ws->app / "Tolvenor", ws->root, ws->bin, ws->tmp / "home", true,
                                env);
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
    surfaces.push_back({"blog/save", "blog post", "content/blog/" + slug + ".md",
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
            << " ms; resident " << rss_start << " KiB at start, " << rss_before << " KiB after the warm-up, " << rss_after << " KiB after" << std::endl;

  for (const auto& f : failures) ADD_FAILURE() << f;
  int saved = -static_cast<int>(accepted_before);
  for (const auto& a : accepted) saved += static_cast<int>(a.size());
  EXPECT_EQ(saved, SAVES - (CLIENTS - 2) * (PER_CLIENT / 5));

  // One commit per accepted save, labelled by its surface, holding only the surface's file.
  ASSERT_EQ(ws->commit_count(), commits_before + saved);
  std::string log = ws->git_ok({"log", "-n" + std::to_string(saved), "--name-only",
                                "--format=%x01%s"});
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

  // Memory after the run stays within a tenth of what it was after the warm-up.
  ASSERT_GT(rss_before, 0);
  EXPECT_LE(rss_after, rss_before + rss_before / 10)
      << "resident " << rss_before << " KiB before, " << rss_after << " KiB after";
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
  std::cout << "[ stress   ] save p50 " << baseline[2] << " ms alone; 100 idle connections opened in "
            << opening_ms << " ms; saves beside 111 held connections:";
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

  // Torn temporaries, as a kill in the middle of a write leaves them, so that every round has
  // them whether or not a kill lands in a write: they must never pass for content.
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
            body = post_save(sample, "killed-" + std::to_string(round) + "-" + std::to_string(k), m);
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
    lock_left += path_exists(ws->tmp / ".git/index.lock");
    for (pid_t c : children) {
      for (int i = 0; i < 1500 && process_running(c); ++i) std::this_thread::sleep_for(Ms(20));
    }

    // Every file parses; the temporaries are there only as temporaries.
    TreeCheck trees = check_trees(ws->root);
    EXPECT_EQ(trees.unreadable, std::vector<std::string>{}) << r;
    temporaries.insert(trees.temporaries.begin(), trees.temporaries.end());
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
            << " left an index lock, " << temporaries.size() - 2
            << " left a temporary file besides the two planted" << std::endl;
}

}  // namespace
}  // namespace kelvane::e2e
