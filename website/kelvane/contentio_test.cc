/*
 * Tests the content store: TOML escaping and literals, table-array and front-matter rendering
 * (with round trips through the parser), in-place edits of single keys, path confinement inside a
 * temporary project with symlinks, slugs, atomic writes and UTF-8 reading. Most tests are tables
 * of cases run through one function, each failure streaming the input that caused it. TempDir
 * gives the file-system tests their own directory, removed on destruction. content_error turns a
 * ContentError into its message, so refusal tests compare exact user-facing wording; any other
 * exception escapes and fails the test.
 */
#include "website/kelvane/contentio.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <limits>
#include <optional>

#include "platform/fs.h"
#include "platform/toml.h"

namespace kelvane::contentio {
namespace {

namespace stdfs = std::filesystem;

// A fresh directory under the system's temporary directory, removed with the fixture.
class TempDir {
 public:
  // mkdtemp fills in the XXXXXX inside the string's own buffer, so pattern must be a writable
  // copy. The result is resolved so that paths built on it compare equal to the resolved paths
  // safe_path returns.
  TempDir() {
    std::string pattern = path_to_utf8(stdfs::temp_directory_path() / "kelvane-store-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = resolve_path(pattern);
  }
  // The error_code overload keeps a failed cleanup from throwing out of a destructor.
  ~TempDir() {
    std::error_code ec;
    stdfs::remove_all(path_, ec);
  }
  const stdfs::path& path() const { return path_; }

 private:
  stdfs::path path_;
};

// The ContentError message `f` raises, or "" when it returns.
template <typename F>
std::string content_error(F f) {
  // Only ContentError is caught; an empty result means f returned normally.
  try {
    f();
  } catch (const ContentError& e) {
    return e.what();
  }
  return "";
}

// The render expectations below rely on the table keeping its entries in the order given here.
Value table(std::initializer_list<std::pair<std::string, Value>> entries) {
  return Value(Value::Table(entries));
}

TEST(TomlEscape, EscapesInOrderAndDropsCr) {
  // A backslash before a quote is escaped once, and the quote's own backslash is not doubled.
  struct {
    std::string input;
    std::string want;
  } cases[] = {
      {"a\"b\\", "a\\\"b\\\\"},
      {"\\\"", "\\\\\\\""},
      {"one\r\ntwo", "one\\ntwo"},
      {"a\tb", "a\\tb"},
      {"Café 東京 \x01", "Café 東京 \x01"},
      // The three line ends the front-matter reader knows besides LF and CR; their neighbours
      // in the same UTF-8 lead bytes stay raw.
      {"a\xC2\x85"
       "b\xE2\x80\xA8"
       "c\xE2\x80\xA9"
       "d",
       "a\\u0085b\\u2028c\\u2029d"},
      {"\xC2\x84\xC2\xA0\xE2\x80\xA7\xE2\x80\xAA", "\xC2\x84\xC2\xA0\xE2\x80\xA7\xE2\x80\xAA"},
  };
  for (const auto& c : cases) EXPECT_EQ(toml_escape(c.input), c.want) << c.input;
}

TEST(TomlValue, LiteralsByKind) {
  struct {
    Value input;
    std::string want;
  } cases[] = {
      {true, "true"},
      {false, "false"},
      {42, "42"},
      {int64_t{-7}, "-7"},
      {2.5, "2.5"},
      {1.0, "1.0"},
      {0.1, "0.1"},
      {1e15, "1000000000000000.0"},
      {0.0001, "0.0001"},
      {1e-5, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {1e16, "1e+16"},
      {-0.0, "-0.0"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {"a\tb", "\"a\\tb\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {Date{2024, 3, 7}, "\"2024-03-07\""},
      {nullptr, "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(toml_value(c.input), c.want) << c.input.text();
}

// The comparison is exact, so a literal that loses a single bit fails. 4.9e-324 is the smallest
// subnormal, and 9.999999999999999e15 sits just below the point where 1e16 switches to exponent
// form. ASSERT stops the case before as_float runs on a non-float.
TEST(TomlValue, FloatsReadBackAsTheSameDouble) {
  double inputs[] = {0.1 + 0.2, 1.0 / 3.0, 123456.789, 9.999999999999999e15, 1e16, 4.9e-324,
                     -2.5e-5,   1e300,     0.00012};
  for (double d : inputs) {
    std::string literal = toml_value(d);
    Value back = parse_toml("v = " + literal);
    ASSERT_TRUE(back.at("v").is_float()) << literal;
    EXPECT_EQ(back.at("v").as_float(), d) << literal;
  }
}

// toml_value has no branch for lists, so a list is written as a quoted string of its text and
// reads back as that string, not as a list.
TEST(TomlValue, UnwritableKindsReadBackAsTheirTextForm) {
  Value list = Value(Value::Array{"a", 1});
  Value back = parse_toml("v = " + toml_value(list));
  EXPECT_EQ(back.at("v"), Value(list.text()));
}

// The second case has no "source", so that known key is skipped. In the third, the null "source"
// is dropped and the unknown keys follow "quote" in the row's own order. Two rows are separated by
// one empty line, with no trailing LF.
TEST(RenderTableArray, KnownKeysFirstThenTheRowsOwn) {
  std::vector<std::string> order = {"quote", "cite", "source", "approved"};
  struct {
    Value::Array rows;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{table({{"approved", true}, {"cite", "Ana"}, {"quote", "Great"}})},
       "[[testimonial]]\nquote = \"Great\"\ncite = \"Ana\"\napproved = true"},
      {{table({{"extra", 1}, {"quote", "Q"}, {"source", nullptr}, {"note", "n"}})},
       "[[testimonial]]\nquote = \"Q\"\nextra = 1\nnote = \"n\""},
      {{table({{"quote", "A"}}), table({{"quote", "B"}})},
       "[[testimonial]]\nquote = \"A\"\n\n[[testimonial]]\nquote = \"B\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_table_array("testimonial", c.rows, order), c.want) << Value(c.rows).text();
  }
}

// The whole line is replaced, so a trailing comment is lost and "key=1" comes back spaced.
// "firm_name_short" does not match "firm_name" because "_" follows the key. Indented and commented
// lines are skipped. Sections are not tracked: a first-column "k" under "[t]" is still replaced,
// but only when no earlier line matches.
TEST(SetTomlKey, ReplacesTheFirstTopLevelLineOnly) {
  struct {
    std::string text;
    std::string key;
    Value value;
    std::string want;
  } cases[] = {
      {"a = 1\nb = 2\n", "b", 3, "a = 1\nb = 3\n"},
      {"# Site\n\n\nfirm_name = \"Old\"\n# end\n", "firm_name", "New",
       "# Site\n\n\nfirm_name = \"New\"\n# end\n"},
      {"x = \"old\"   # keep me?\ny = 1", "x", "new", "x = \"new\"\ny = 1"},
      {"key=1", "key", 2, "key = 2"},
      {"firm_name_short = \"A\"\nfirm_name = \"B\"\n", "firm_name", "C",
       "firm_name_short = \"A\"\nfirm_name = \"C\"\n"},
      {"  k = 0\n# k = 9\nk = 1\n[t]\nk = 5\n", "k", 2, "  k = 0\n# k = 9\nk = 2\n[t]\nk = 5\n"},
      {"[t]\nk = 1\n", "k", true, "[t]\nk = true\n"},
      {"a = 1\n\n\nb = \"x\"\n\n\n", "a", 2.5, "a = 2.5\n\n\nb = \"x\"\n\n\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(set_toml_key(c.text, c.key, c.value), c.want) << c.text;
  }
}

// Indented lines (space or tab), commented lines, keys that only share a prefix, and empty text
// all give the same message.
TEST(SetTomlKey, RefusesAKeyWithoutTopLevelAssignment) {
  std::string texts[] = {"  theme = \"a\"\n",    "\ttheme = 1",  "# theme = \"a\"\n",
                         "theme_name = \"a\"\n", "themes = 1\n", ""};
  for (const auto& text : texts) {
    EXPECT_EQ(content_error([&] { set_toml_key(text, "theme", "b"); }),
              "Setting 'theme' was not found and cannot be added.")
        << text;
  }
}

// An indented assignment is rewritten in the first column, losing its comment. A header followed
// by a comment still counts. Same-named keys at top level or in another table are ignored. Blank
// lines do not end the section, and a missing final LF stays missing.
TEST(SetTomlSubkey, ReplacesTheKeyInsideItsTable) {
  struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"[consultations]\n  fee_sentence = \"a\"  # note\nx = 1\n",
       "[consultations]\nfee_sentence = \"b\"\nx = 1\n"},
      {"fee_sentence = \"top\"\n[consultations]   # texts\nfee_sentence=\"a\"\n",
       "fee_sentence = \"top\"\n[consultations]   # texts\nfee_sentence = \"b\"\n"},
      {"[other]\nfee_sentence = \"o\"\n\n[consultations]\n\nfee_sentence = \"a\"",
       "[other]\nfee_sentence = \"o\"\n\n[consultations]\n\nfee_sentence = \"b\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(set_toml_subkey(c.text, "consultations", "fee_sentence", "b"), c.want) << c.text;
  }
}

// The section ends at any line starting with "[", including "[[consultations.rows]]". The header
// must match exactly, so a dotted subtable, spaces inside the brackets, trailing text that is not
// a comment, and double brackets all fail. Commented keys and keys that only share a prefix do not
// count either.
TEST(SetTomlSubkey, RefusesAKeyOutsideTheTable) {
  std::string texts[] = {
      "[consultations]\nplan_label = \"a\"\n[other]\nfee_sentence = \"x\"\n",
      "[consultations]\nplan_label = \"a\"\n[[consultations.rows]]\nfee_sentence = \"x\"\n",
      "[consultations.sub]\nfee_sentence = \"x\"\n",
      "[ consultations ]\nfee_sentence = \"x\"\n",
      "[consultations] junk\nfee_sentence = \"x\"\n",
      "[[consultations]]\nfee_sentence = \"x\"\n",
      "fee_sentence = \"x\"\n",
      "[consultations]\n# fee_sentence = \"x\"\nfee_sentence_more = 1\n",
  };
  for (const auto& text : texts) {
    EXPECT_EQ(content_error([&] { set_toml_subkey(text, "consultations", "fee_sentence", "b"); }),
              "Setting '[consultations].fee_sentence' was not found.")
        << text;
  }
}

// A null fm renders like an empty table. Keys in the order that are missing ("missing") or
// repeated ("title") are skipped. All scalars come before all blocks whatever the order, and nulls
// vanish at both levels. The body keeps its leading LFs but loses its trailing ones, so
// "\n\nText\n\n\n" ends as "\n\nText\n". An empty list is not a table array and is written as the
// quoted text "[]".
TEST(RenderFrontMatter, Layout) {
  Value rows = Value(Value::Array{table({{"title", "T"}, {"body", "B"}})});
  struct {
    std::string name;
    Value fm;
    std::string body;
    std::vector<std::string> order;
    std::string want;
  } cases[] = {
      {"no keys", Value::table(), "Body", {}, "+++\n+++\n\nBody\n"},
      {"null fm, empty body", nullptr, "", {}, "+++\n+++\n\n\n"},
      {"only tables",
       table({{"valueprop", rows}}),
       "x",
       {},
       "+++\n[[valueprop]]\ntitle = \"T\"\nbody = \"B\"\n+++\n\nx\n"},
      {"order, nulls, scalars before tables",
       table({{"step", rows},
              {"draft", false},
              {"title", "Hi"},
              {"gone", nullptr},
              {"meta", table({{"a", 1}, {"b", nullptr}})},
              {"template", "post"}}),
       "\n\nText\n\n\n",
       {"template", "title", "missing", "title"},
       "+++\ntemplate = \"post\"\ntitle = \"Hi\"\ndraft = false\n"
       "[[step]]\ntitle = \"T\"\nbody = \"B\"\n\n[meta]\na = 1\n+++\n\n\n\nText\n"},
      {"empty list is no table array",
       table({{"tags", Value::array()}}),
       "",
       {},
       "+++\ntags = \"[]\"\n+++\n\n\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_front_matter(c.fm, c.body, c.order), c.want) << c.name;
  }
}

// fm holds no nulls, since those are dropped on write and could not read back equal. The body
// cases show the parser dropping the body's leading LFs and trailing LFs, keeping a "+++" line
// inside the body and keeping a body of only spaces.
TEST(RenderFrontMatter, ParsesBackToTheSameDocument) {
  Value fm = table({
      {"template", "post"},
      {"title", "Quotes \"q\", back\\slash, tab\tand\nnewline, Ünïcode 東京"},
      {"summary",
       "next line\xC2\x85, line\xE2\x80\xA8"
       "and paragraph\xE2\x80\xA9"
       "separators"},
      {"count", 3},
      {"ratio", 0.1},
      {"draft", true},
      {"consult", table({{"label", "Book"}, {"price", 150}})},
      {"valueprop", Value(Value::Array{table({{"title", "A"}, {"body", "a"}}),
                                       table({{"title", "B"}, {"body", "b"}, {"extra", false}})})},
  });
  struct {
    std::string body;
    std::string want;
  } cases[] = {
      {"\n\nFirst line\n\n+++\n  indented\n\n\n", "First line\n\n+++\n  indented"},
      {"", ""},
      {"   ", "   "},
  };
  for (const auto& c : cases) {
    std::string text = render_front_matter(fm, c.body, {"template", "title"});
    FrontMatterDocument doc = parse_front_matter(text);
    EXPECT_EQ(doc.fm, fm) << text;
    EXPECT_EQ(doc.body, c.want) << text;
  }
}

// Each key is used as a top-level key, a subkey, a table-array key and, with "!" added, a table
// name. "café" is quoted too, because toml_key's bare form allows only ASCII.
TEST(RenderFrontMatter, KeysThatAreNotBareReadBackUnchanged) {
  // Keys of a parsed file may be quoted and hold any text; the editor writes them back.
  const std::string keys[] = {"a b", "x.y", "", "caf\u00e9", "q\"uote", "back\\slash", "line\nbreak",
                              "nel\u0085", "ls\u2028", "[t]", "=", "#c", "+++"};
  for (const std::string& key : keys) {
    Value fm = table({{key, "v"}, {"t", table({{key, 1}})},
                      {"rows", Value(Value::Array{table({{key, true}})})}});
    fm.set(key + "!", table({{"k", 2}}));
    std::string text = render_front_matter(fm, "Body", {});
    FrontMatterDocument doc = parse_front_matter(text);
    EXPECT_EQ(doc.fm, fm) << text;
    EXPECT_EQ(doc.body, "Body") << text;
  }
}

// A project with content/, data/, a prefix-named sibling and links in and out of the roots.
class SafePathTest : public ::testing::Test {
 protected:
  // content-old checks that sharing a name prefix is not ancestry. escape and secret.md link out
  // of the project, so they must be refused. to-data links between the two roots, and
  // linked-content reaches content from outside the roots; both are judged by where they resolve.
  void SetUp() override {
    root_ = tmp_.path() / "website";
    outside_ = tmp_.path() / "outside";
    write_file(root_ / "content/blog/a.md", "a");
    write_file(root_ / "data/site.toml", "x = 1\n");
    write_file(root_ / "content-old/x.md", "old");
    write_file(root_ / "themes/x.css", "");
    write_file(outside_ / "secret.txt", "secret");
    stdfs::create_directory_symlink(outside_, root_ / "content/escape");
    stdfs::create_symlink(outside_ / "secret.txt", root_ / "content/secret.md");
    stdfs::create_directory_symlink(root_ / "data", root_ / "content/to-data");
    stdfs::create_directory_symlink(root_ / "content", root_ / "linked-content");
  }

  // Members are built in declaration order, so the temporary directory exists before SetUp and is
  // removed only after the other members are destroyed.
  TempDir tmp_;
  stdfs::path root_;
  stdfs::path outside_;
};

// want is given before link resolution: links collapse to their targets, and empty and "."
// components disappear. Missing deep paths pass when must_exist is false, and the final check
// shows nothing was created on disk.
TEST_F(SafePathTest, AcceptsPathsBelowTheWritableRoots) {
  struct {
    std::string rel;
    bool must_exist;
    std::string want;  // relative to the project root
  } cases[] = {
      {"data/site.toml", true, "data/site.toml"},
      {"content/blog/new-post.md", false, "content/blog/new-post.md"},
      {"content/blog", true, "content/blog"},
      {"./content//blog/./a.md", true, "content/blog/a.md"},
      {"content/to-data/site.toml", true, "data/site.toml"},
      {"linked-content/blog/a.md", true, "content/blog/a.md"},
      {"content/practice/new/deep.md", false, "content/practice/new/deep.md"},
  };
  for (const auto& c : cases) {
    try {
      EXPECT_EQ(safe_path(root_, c.rel, c.must_exist), root_ / c.want) << c.rel;
    } catch (const ContentError& e) {
      ADD_FAILURE() << c.rel << ": " << e.what();
    }
  }
  EXPECT_FALSE(stdfs::exists(root_ / "content/practice")) << "safe_path created a directory";
}

// The order of the cases follows the order of the checks. "/../content/x.md" fails as absolute
// before traversal is checked. "content/../data/site.toml" fails on ".." even though it would name
// an existing file. "content/to-data/missing.toml" resolves under data and so gets "File not
// found", while "content/escape/missing.md" resolves outside and gets the area message, because
// the root test comes before the existence test. "content", "data/" and "." are not strictly below
// a root.
TEST_F(SafePathTest, RefusalsInOrder) {
  struct {
    std::string rel;
    bool must_exist;
    std::string want;
  } cases[] = {
      {"", false, "Empty or invalid path."},
      {std::string("content/a\0.md", 13), false, "Empty or invalid path."},
      {"/etc/passwd", false, "Absolute paths are not allowed."},
      {"/../content/x.md", false, "Absolute paths are not allowed."},
      {"C:x", false, "Absolute paths are not allowed."},
      {"c:/content/x.md", false, "Absolute paths are not allowed."},
      {"C:\\content\\x.md", false, "Absolute paths are not allowed."},
      {"\\\\server\\share\\x.md", false, "Absolute paths are not allowed."},
      {"//server/share/x.md", false, "Absolute paths are not allowed."},
      {"content/../data/site.toml", true, "Path traversal ('..') is not allowed."},
      {"../website/content/blog/a.md", false, "Path traversal ('..') is not allowed."},
      {"content/blog/..", false, "Path traversal ('..') is not allowed."},
      {"content/blog/missing.md", true, "File not found: content/blog/missing.md"},
      {"content/to-data/missing.toml", true, "File not found: content/to-data/missing.toml"},
      {"content", false, "Path is outside the editable content area: content"},
      {"data/", false, "Path is outside the editable content area: data/"},
      {".", false, "Path is outside the editable content area: ."},
      {"content-old/x.md", true, "Path is outside the editable content area: content-old/x.md"},
      {"themes/x.css", false, "Path is outside the editable content area: themes/x.css"},
      {"assets/photo.jpg", false, "Path is outside the editable content area: assets/photo.jpg"},
      {"dist/index.html", false, "Path is outside the editable content area: dist/index.html"},
      {"content/escape", false, "Path is outside the editable content area: content/escape"},
      {"content/escape/secret.txt", true,
       "Path is outside the editable content area: content/escape/secret.txt"},
      {"content/escape/missing.md", true,
       "Path is outside the editable content area: content/escape/missing.md"},
      {"content/secret.md", false, "Path is outside the editable content area: content/secret.md"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(content_error([&] { safe_path(root_, c.rel, c.must_exist); }), c.want) << c.rel;
  }
}

// The Greek cases pin to_lower's choice between final and non-final sigma; removing punctuation
// afterwards does not revisit it, as "ΑΣ'Β" shows. Combining marks and the zero-width space are
// neither space nor word characters, so they vanish. No-break and ideographic spaces become
// hyphens. "___" collapses to a lone "-", which is then trimmed, leaving "post".
TEST(Slugify, KeepsLettersAndNumbersOfEveryScript) {
  struct {
    std::string input;
    std::string want;
  } cases[] = {
      {"Hello, World!", "hello-world"},
      {"H-1B / L-1 Visas", "h-1b-l-1-visas"},
      {"Don't panic: EB-1A vs. O-1", "dont-panic-eb-1a-vs-o-1"},
      {"Café Über", "café-über"},
      {"ÉCOLE", "école"},
      {"ΟΔΟΣ", "οδος"},
      {"ΟΔΟΣ ΣΤΑΣΗ", "οδος-σταση"},
      {"ΟΔΟΣ-Α", "οδος-α"},
      {"ΣΑ", "σα"},
      {"Σ", "σ"},
      {"ΑΣ'Β", "ασβ"},
      {"ΑΣ\u0301", "ας"},
      {"e\u0301", "e"},
      {"snake_case_title", "snake-case-title"},
      {"  --Lead & trail--  ", "lead-trail"},
      {"a _ - _ b", "a-b"},
      {"x² and ½ price", "x²-and-½-price"},
      {"東京 visa", "東京-visa"},
      {"no\u00a0break\u3000space", "no-break-space"},
      {"zero\u200bwidth", "zerowidth"},
      {"___", "post"},
      {"!!!", "post"},
      {"", "post"},
  };
  for (const auto& c : cases) EXPECT_EQ(slugify(c.input), c.want) << c.input;
}

// The second write replaces the first, and the sibling temporary file is gone once the rename is
// done.
TEST(AtomicWrite, CreatesDirectoriesAndReplacesTheTarget) {
  TempDir tmp;
  stdfs::path target = tmp.path() / "content/practice/new-area.md";
  atomic_write(target, "first\n");
  atomic_write(target, "second\nline\n");
  EXPECT_EQ(read_file(target), "second\nline\n");
  EXPECT_FALSE(stdfs::exists(path_to_utf8(target) + ".kelvane-tmp"));
}

// read_text turns both CR LF and a lone CR into LF, so writing its result back leaves a file with
// LF only.
TEST(AtomicWrite, CrLfTextComesBackWithLfOnly) {
  TempDir tmp;
  stdfs::path target = tmp.path() / "data/site.toml";
  write_file(target, "a = 1\r\nb = 2\rc = 3\r\n");
  atomic_write(target, read_text(target));
  EXPECT_EQ(read_file(target), "a = 1\nb = 2\nc = 3\n");
}

// The failures must be runtime errors and not ContentError, which the server would show to the
// user as a 400 message.
TEST(AtomicWrite, FailureLeavesTheTargetWhole) {
  TempDir tmp;
  stdfs::path target = tmp.path() / "data/site.toml";
  write_file(target, "old = 1\n");
  // A directory where the temporary file must go makes the write fail.
  stdfs::create_directory(path_to_utf8(target) + ".kelvane-tmp");
  EXPECT_THROW(atomic_write(target, "new = 2\n"), std::runtime_error);
  EXPECT_EQ(read_file(target), "old = 1\n");

  // A regular file where a parent directory must be created.
  write_file(tmp.path() / "content", "not a directory");
  try {
    atomic_write(tmp.path() / "content/blog/x.md", "x");
    ADD_FAILURE() << "no error";
  } catch (const ContentError& e) {
    // Reached only when atomic_write throws a ContentError.
    ADD_FAILURE() << "a write failure is no ContentError: " << e.what();
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(read_file(tmp.path() / "content"), "not a directory");
}

// The byte-order mark survives. The overlong, surrogate and truncated sequences are all refused by
// is_valid_utf8. The trailing "\n\r\n" becomes "\n\n".
TEST(ReadText, NormalisesLineEndsAndRefusesInvalidUtf8) {
  struct {
    std::string bytes;
    std::optional<std::string> want;  // nullopt: a decoding failure
  } cases[] = {
      {"a\r\nb\rc\n\r\n", "a\nb\nc\n\n"},
      {"\xEF\xBB\xBFtitle = \"é\"", "\xEF\xBB\xBFtitle = \"é\""},
      {"", ""},
      {"ok \xFF", std::nullopt},
      {"\xC0\xAF", std::nullopt},      // overlong "/"
      {"\xED\xA0\x80", std::nullopt},  // a surrogate
      {"cut \xE2\x82", std::nullopt},
  };
  TempDir tmp;
  stdfs::path file = tmp.path() / "f.md";
  for (const auto& c : cases) {
    write_file(file, c.bytes);
    if (c.want) {
      EXPECT_EQ(read_text(file), *c.want) << c.bytes;
      continue;
    }
    try {
      read_text(file);
      ADD_FAILURE() << "no error: " << c.bytes;
    } catch (const ContentError&) {
      ADD_FAILURE() << "a decoding failure is no ContentError: " << c.bytes;
    } catch (const DecodeError&) {
    }
  }
  // A missing file throws a runtime error.
  EXPECT_THROW(read_text(tmp.path() / "missing.md"), std::runtime_error);
}

}  // namespace
}  // namespace kelvane::contentio
