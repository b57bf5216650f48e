/*
 * Tests ZipReader on archives made by the test zip writer. The member list must keep names, kinds
 * and Unix modes as stored, and read() must return the exact bytes. A missing file, a non-ZIP file
 * and a member whose data was altered must each throw std::runtime_error.
 */
#include "platform/zip_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fs.h"
#include "tests/support/fake_service.h"
#include "tests/support/zip_writer.h"

namespace kelvane {
namespace {

using testing::ZipEntry;

// Joins the pieces read() hands over, so a member longer than one read buffer comes back whole.
std::string read_member(const ZipReader& zip, size_t index) {
  std::string out;
  zip.read(index, [&](std::string_view piece) { out.append(piece); });
  return out;
}

TEST(ZipReader, ListsNamesKindsAndModesAsStored) {
  testing::TempDir tmp("kelvane-zip");
  stdfs::path archive = tmp.path() / "a.zip";
  // 300000 bytes exceed the 65536-byte read buffer, so the sink is called more than once for this
  // member.
  std::string big(300000, 'z');
  // Covers a directory, an executable, a name with "..", a symlink, a member written with mode 0
  // and a UTF-8 name; each must come back exactly as written.
  testing::write_zip(archive, {
                                  {"Tolvenor/", "", 040755},
                                  {"Tolvenor/Tolvenor", "#!/bin/sh\n", 0100755},
                                  {"../up.txt", "up", 0100644},
                                  {"link", "Tolvenor/Tolvenor", 0120777},
                                  {"dos.txt", big, 0},
                                  {"caf\xc3\xa9.txt", "", 0100600},
                              });
  ZipReader zip(archive);
  const auto& m = zip.members();
  ASSERT_EQ(m.size(), 6u);
  struct {
    std::string name;
    bool directory, symlink;
    uint32_t mode;
  } want[] = {
      {"Tolvenor/", true, false, 040755},       {"Tolvenor/Tolvenor", false, false, 0100755},
      {"../up.txt", false, false, 0100644},     {"link", false, true, 0120777},
      {"dos.txt", false, false, 0},             {"caf\xc3\xa9.txt", false, false, 0100600},
  };
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(m[i].name, want[i].name);
    EXPECT_EQ(m[i].directory, want[i].directory) << want[i].name;
    EXPECT_EQ(m[i].symlink, want[i].symlink) << want[i].name;
    EXPECT_EQ(m[i].unix_mode, want[i].mode) << want[i].name;
  }
  EXPECT_EQ(read_member(zip, 1), "#!/bin/sh\n");
  // A symlink member's data is its target path, read like any other member.
  EXPECT_EQ(read_member(zip, 3), "Tolvenor/Tolvenor");
  EXPECT_EQ(read_member(zip, 4), big);
  EXPECT_EQ(m[4].size, big.size());
}

TEST(ZipReader, UnreadableArchivesAndDamagedMembersFail) {
  testing::TempDir tmp("kelvane-zip");
  EXPECT_THROW(ZipReader(tmp.path() / "missing.zip"), std::runtime_error);
  write_file(tmp.path() / "text.zip", "this is not a zip archive");
  EXPECT_THROW(ZipReader(tmp.path() / "text.zip"), std::runtime_error);

  // A member whose data bytes were changed after writing fails its checksum. The data does not
  // compress, so it is stored as it is and can be found in the archive.
  stdfs::path archive = tmp.path() / "damaged.zip";
  // Bytes from a fixed-seed pseudo-random sequence keep the archive the same on every run.
  std::string data(1000, '\0');
  uint32_t x = 12345;
  for (char& c : data) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  testing::write_zip(archive, {{"a.bin", data, 0100644}});
  std::string bytes = read_file(archive);
  // A 32-byte slice from the middle of the data locates the stored bytes inside the archive file.
  size_t at = bytes.find(data.substr(500, 32));
  ASSERT_NE(at, std::string::npos);
  bytes[at] ^= 0x55;
  write_file(archive, bytes);
  ZipReader zip(archive);
  // Opening still succeeds because only member data changed; the damage shows up only when the
  // member is read.
  EXPECT_THROW(read_member(zip, 0), std::runtime_error);
}

}  // namespace
}  // namespace kelvane
