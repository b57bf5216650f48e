// Version history through the real app: the git store (in <tmp> holding the project) and the
// file backups when git is not on the app's PATH. Restores bring content back, are recorded as
// versions of their own, and can be undone.
#include <gtest/gtest.h>

#include "tests/e2e_support.h"

namespace kelvane::e2e {
namespace {

// Starts from an existing post's record as the API returns it, so every other field stays as the
// save endpoint accepts it. Only slug and title change, so each call saves a post of its own under
// that slug. The record is wrapped under "post" in the request body.
Value post_body(const App& app, const std::string& slug, const std::string& title) {
  Value post = json_of(app.get("/api/blog/eb-1a-or-niw"));
  post.set("slug", slug);
  post.set("title", title);
  Value b = Value::table();
  b.set("post", post);
  return b;
}

// The request body for /api/restore. The ref is a version id, and the backend names the store it
// comes from: "git" or "file-backup" in these tests, while an empty backend is refused.
Value restore_body(const std::string& ref, const std::string& backend) {
  Value b = Value::table();
  b.set("ref", ref);
  b.set("backend", backend);
  return b;
}

// A non-200 answer is recorded as a failure, but its body is still parsed, so later assertions
// report on it too. The tests read index 0 as the newest version.
Value history_of(const App& app) {
  HttpAnswer a = app.get("/api/history");
  EXPECT_EQ(a.status, 200) << a.body;
  return json_of(a).at("history");
}

// The parameter is the name of the project folder inside the repository.
class GitHistory : public ::testing::TestWithParam<std::string> {};

// Run once with the project folder named "website" and once with another name: the restore
// names the project's trees by the project's own place in the repository.
TEST_P(GitHistory, RestoreRemovesALaterPostAndCanBeUndone) {
  // Going by these tests, true gives a workspace whose history is kept in git, and false one with
  // file backups.
  Workspace ws(true, GetParam());
  App app(ws.app / "Tolvenor", ws.root, ws.bin, ws.tmp / "home");

  HttpAnswer first = app.post("/api/blog/save", post_body(app, "first-post", "First post"));
  ASSERT_EQ(first.status, 200) << first.body;
  // Each save answers with the commit its snapshot made. c1 and c2 are kept as restore targets.
  std::string c1 = json_of(first).at("snapshot").at("commit").as_string();
  HttpAnswer second = app.post("/api/blog/save", post_body(app, "later-post", "Later post"));
  ASSERT_EQ(second.status, 200) << second.body;
  std::string c2 = json_of(second).at("snapshot").at("commit").as_string();

  Value h = history_of(app);
  // Newest first: c2, then c1, then the initial commit.
  ASSERT_EQ(h.size(), 3u) << to_json(h);  // the two edits and the initial commit
  EXPECT_EQ(h.as_array()[0].at("commit").as_string(), c2);
  EXPECT_EQ(h.as_array()[0].at("subject").as_string(), "Edit: blog post");
  EXPECT_EQ(h.as_array()[0].at("backend").as_string(), "git");
  EXPECT_EQ(h.as_array()[1].at("commit").as_string(), c1);
  EXPECT_EQ(h.as_array()[2].at("subject").as_string(), "Initial site");

  // Back to the first edit: the later post goes, from the files and from the preview.
  ASSERT_EQ(app.get("/preview/blog/later-post/").status, 200);
  // c1 was made before later-post existed, so restoring it must remove that file.
  HttpAnswer back = app.post("/api/restore", restore_body(c1, "git"));
  ASSERT_EQ(back.status, 200) << back.body;
  Value r = json_of(back);
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.as_table()) keys.push_back(k);
  // The keys are compared in order, so the field order of the answer is part of the contract.
  EXPECT_EQ(keys, (std::vector<std::string>{"restored", "backend", "ref", "commit", "message",
                                            "ok", "preview_url"}));
  EXPECT_EQ(r.at("restored"), Value(true));
  EXPECT_EQ(r.at("message").as_string(), "Restored your website to the " + c1 + " version.");
  EXPECT_EQ(r.at("preview_url").as_string(), "/preview/");
  EXPECT_FALSE(path_exists(ws.root / "content/blog/later-post.md"));
  EXPECT_TRUE(path_exists(ws.root / "content/blog/first-post.md"));
  EXPECT_EQ(app.get("/preview/blog/later-post/").status, 404);
  // The restore is committed as a version of its own, with the target version named in its
  // subject.
  EXPECT_EQ(ws.last_subject(), "Restore content to " + c1);
  EXPECT_EQ(std::string(trim(ws.git_ok({"rev-parse", "--short", "HEAD"}))),
            r.at("commit").as_string());
  // Empty porcelain output means nothing under the project's content is left uncommitted. The path
  // is built from the parameter, so the check holds for either folder name.
  EXPECT_EQ(ws.git_ok({"status", "--porcelain", "--", GetParam() + "/content"}), "");

  // The same version again: nothing to change, no commit.
  int commits = ws.commit_count();
  // Spaces around the ref are accepted as the same version. Since the content already matches, the
  // answer is restored false and no commit is made.
  HttpAnswer again = app.post("/api/restore", restore_body("  " + c1 + " ", "git"));
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(json_of(again).at("restored"), Value(false));
  EXPECT_EQ(json_of(again).at("message").as_string(),
            "Your website is already at that version \xE2\x80\x94 nothing changed.");
  EXPECT_EQ(ws.commit_count(), commits);

  // Undoing the restore: back to the later version, the post returns.
  HttpAnswer undo = app.post("/api/restore", restore_body(c2, "git"));
  ASSERT_EQ(undo.status, 200) << undo.body;
  // Restoring c2, the version before the restore, acts as an undo: the file and its preview come
  // back, and the newest history entry is this second restore.
  EXPECT_TRUE(path_exists(ws.root / "content/blog/later-post.md"));
  EXPECT_EQ(app.get("/preview/blog/later-post/").status, 200);
  EXPECT_EQ(history_of(app).as_array()[0].at("subject").as_string(),
            "Restore content to " + c2);
}

INSTANTIATE_TEST_SUITE_P(ProjectFolder, GitHistory, ::testing::Values("website", "lawfirm-site"));

TEST(GitSnapshots, AnUnchangedSaveCommitsNothing) {
  Workspace ws(true);
  App app(ws.app / "Tolvenor", ws.root, ws.bin, ws.tmp / "home");
  Value about = json_of(app.get("/api/about"));
  // The first save may rewrite the file into the writer's format, so the commit count is taken
  // only after it. The second, identical save must then find nothing to commit.
  ASSERT_EQ(app.post("/api/about", about).status, 200);  // may reformat the file once
  int commits = ws.commit_count();
  HttpAnswer a = app.post("/api/about", about);
  ASSERT_EQ(a.status, 200) << a.body;
  Value snap = json_of(a).at("snapshot");
  EXPECT_EQ(snap.at("committed"), Value(false));
  EXPECT_EQ(snap.at("reason").as_string(), "no changes to commit");
  EXPECT_EQ(ws.commit_count(), commits);
}

TEST(FileBackups, WithoutGitSavesAreBackedUpListedAndRestored) {
  Workspace ws(false);
  App app(ws.app / "Tolvenor", ws.root, ws.bin, ws.tmp / "home");
  // Kept so the end of the test can confirm the file no longer matches its starting text.
  const std::string original = read_file(ws.root / "content/about.md");

  Value about = json_of(app.get("/api/about"));
  about.set("lede", "First lede");
  HttpAnswer first = app.post("/api/about", about);
  ASSERT_EQ(first.status, 200) << first.body;
  Value snap1 = json_of(first).at("snapshot");
  std::vector<std::string> keys;
  for (const auto& [k, v] : snap1.as_table()) keys.push_back(k);
  // Without git the snapshot names a backup id and the saved files instead of a commit.
  EXPECT_EQ(keys, (std::vector<std::string>{"committed", "backend", "backup", "message", "files"}));
  EXPECT_EQ(snap1.at("backend").as_string(), "file-backup");
  EXPECT_EQ(snap1.at("message").as_string(), "Edit: About page");
  std::string b1 = snap1.at("backup").as_string();
  // Each backup is a folder named by its id. It holds copies of the saved files at their project
  // paths, and a MANIFEST.txt whose first line is the edit message.
  stdfs::path dir1 = ws.root / "kelvane/.kelvane/backups" / b1;
  EXPECT_EQ(read_file(dir1 / "content/about.md"), read_file(ws.root / "content/about.md"));
  EXPECT_TRUE(read_file(dir1 / "MANIFEST.txt").starts_with("Edit: About page\n"));

  about.set("lede", "Second lede");
  HttpAnswer second = app.post("/api/about", about);
  ASSERT_EQ(second.status, 200) << second.body;
  std::string b2 = json_of(second).at("snapshot").at("backup").as_string();
  EXPECT_NE(b1, b2);

  Value h = history_of(app);
  // The backups make up the whole history, so there is no initial entry. Each entry's date is its
  // id.
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h.as_array()[0].at("commit").as_string(), b2);
  EXPECT_EQ(h.as_array()[0].at("date").as_string(), b2);
  EXPECT_EQ(h.as_array()[0].at("subject").as_string(), "Edit: About page");
  EXPECT_EQ(h.as_array()[0].at("backend").as_string(), "file-backup");

  // Restoring the first backup brings its lede back and is itself a backup.
  HttpAnswer back = app.post("/api/restore", restore_body(b1, "file-backup"));
  ASSERT_EQ(back.status, 200) << back.body;
  Value r = json_of(back);
  keys.clear();
  for (const auto& [k, v] : r.as_table()) keys.push_back(k);
  // Unlike the git answer, this one carries files and snapshot, because the restore is itself
  // saved as a new backup.
  EXPECT_EQ(keys, (std::vector<std::string>{"restored", "backend", "ref", "files", "snapshot",
                                            "message", "ok", "preview_url"}));
  EXPECT_EQ(r.at("message").as_string(), "Restored 1 file(s) from the " + b1 + " version.");
  EXPECT_NE(read_file(ws.root / "content/about.md").find("First lede"), std::string::npos);
  EXPECT_NE(app.get("/preview/about/").body.find("First lede"), std::string::npos);
  std::string b3 = r.at("snapshot").at("backup").as_string();
  EXPECT_EQ(history_of(app).as_array()[0].at("subject").as_string(),
            "Restore content to " + b1);

  // Undoing it: the second backup again.
  ASSERT_EQ(app.post("/api/restore", restore_body(b2, "file-backup")).status, 200);
  EXPECT_NE(read_file(ws.root / "content/about.md").find("Second lede"), std::string::npos);
  EXPECT_NE(app.get("/preview/about/").body.find("Second lede"), std::string::npos);
  // After the undo the file holds the second lede, so it still differs from the original.
  EXPECT_NE(original, read_file(ws.root / "content/about.md"));

  // Each refusal must answer 400 with exactly this error record. The cases are an id of the
  // accepted form that names no backup, an id of the wrong form, a git ref while git is absent,
  // and an empty backend.
  struct Case {
    Value body;
    std::string error;
  } refusals[] = {
      {restore_body("20240101-000000-000000", "file-backup"),
       "That saved version could not be found."},
      {restore_body("2024-01-01", "file-backup"), "That version id is not valid."},
      {restore_body("abcdef0", "git"), "Version history needs git, which isn't available here."},
      {restore_body(b1, ""), "Unknown version type."},
  };
  for (const auto& c : refusals) {
    HttpAnswer a = app.post("/api/restore", c.body);
    EXPECT_EQ(a.status, 400) << to_json(c.body);
    EXPECT_EQ(json_of(a), error_record(c.error)) << to_json(c.body);
  }
}

}  // namespace
}  // namespace kelvane::e2e
