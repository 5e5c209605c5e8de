/*
 * Tests EnumFolder, which walks the entries of one folder that match a mask, and the single-entry
 * lookup and link helpers. The callback gets the caller's data pointer, an index that counts
 * accepted entries, the entry's record and a stop flag it may set. EnumFolder returns the number
 * of accepted entries. A missing or unreadable folder raises an exception instead of returning
 * zero.
 */
#include "RoViz/Win32/oqFolderEnum.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/kernel/TempTree.h"
#include "platform/kernel/textconv.h"

namespace {

struct Seen {
  std::vector<std::string> names;
  std::vector<int32_t> indexes;
  // Once this many names have been seen, stop is set; 100 never stops in these small trees.
  size_t stopAfter = 100;
};

// Accepts every entry but those whose name starts with "skip".
bool Collect(void* data, int32_t index, const TFileRecord& record, bool& stop) {
  auto* seen = static_cast<Seen*>(data);
  seen->names.push_back(win::Utf16ToUtf8(record.Name));
  seen->indexes.push_back(index);
  stop = seen->names.size() >= seen->stopAfter;
  return record.Name.rfind(u"skip", 0) != 0;
}

}  // namespace

TEST(FolderEnum, CountsAcceptedEntriesAndStopsWhenAsked) {
  TempTree tree;
  tree.MakeFile("show/a.jpg", "12345");
  tree.MakeFile("show/b.png", "");
  tree.MakeFile("show/skip.jpg", "");
  tree.MakeFile("show/sub/c.jpg", "");
  Seen seen;
  EXPECT_EQ(EnumFolder(&seen, u"T:\\show", u"*.*", &Collect), 3);
  EXPECT_EQ(seen.names, (std::vector<std::string>{"a.jpg", "b.png", "skip.jpg", "sub"}));
  // The index counts accepted entries only: it stays 2 after "skip.jpg" is refused. The subfolder
  // "sub" is passed to the callback like a file.
  EXPECT_EQ(seen.indexes, (std::vector<int32_t>{0, 1, 2, 2}));
  // With a null callback every match is counted, and a trailing backslash on the folder is
  // accepted.
  EXPECT_EQ(EnumFolder(nullptr, u"T:\\show\\", u"*.jpg", nullptr), 2);
  EXPECT_EQ(EnumFolder(nullptr, u"T:\\show", u"*.gif", nullptr), 0);  // no match: no error
  Seen first;
  first.stopAfter = 1;
  // Setting stop on the first entry ends the walk with that entry still counted.
  EXPECT_EQ(EnumFolder(&first, u"T:\\show", u"*", &Collect), 1);
  EXPECT_EQ(first.names.size(), 1u);

  EXPECT_THROW(EnumFolder(nullptr, u"T:\\missing", u"*.*", nullptr), EFolderNotFound);
  EXPECT_THROW(EnumFolder(nullptr, u"T:\\missing\\deeper", u"*.*", nullptr), EFolderNotFound);
  // A folder that may not be read (root reads everything: check only when the mode counts).
  tree.MakeFile("closed/x", "");
  chmod(tree.Posix("closed").c_str(), 0);
  // Root can read a mode-0 folder, so the check runs only when access() really denies reading; the
  // mode is then restored so TempTree can remove the folder.
  if (access(tree.Posix("closed").c_str(), R_OK) != 0) {
    EXPECT_THROW(EnumFolder(nullptr, u"T:\\closed", u"*.*", nullptr), EFolderAccessDenied);
  }
  chmod(tree.Posix("closed").c_str(), 0700);
}

TEST(FolderEnum, RecordsAndJunctions) {
  TempTree tree;
  tree.MakeFile("show/Picture.Large.jpg", "12345");
  tree.MakeFile("show/noext", "");
  std::filesystem::create_directory_symlink("show", tree.Posix("link"));
  TFileRecord record;
  ASSERT_TRUE(FindFileRecord(u"T:\\show\\picture.large.JPG", record));
  EXPECT_EQ(record.Name, u"Picture.Large.jpg");
  // ExtPos is the index of the last dot, 13 in "Picture.Large.jpg". With no dot it is the name
  // length, 5 for "noext". The lookup ignores case and returns the name as stored.
  EXPECT_EQ(record.ExtPos, 13u);
  EXPECT_EQ(record.ShortName, record.Name);
  EXPECT_FALSE(record.Directory);
  EXPECT_EQ(record.Size, 5);
  EXPECT_EQ(record.SizeOnDisk, 5);
  EXPECT_GE(record.LastWrite.wYear, 2020);
  ASSERT_TRUE(FindFileRecord(u"T:\\show\\noext", record));
  EXPECT_EQ(record.ExtPos, 5u);
  ASSERT_TRUE(FindFileRecord(u"T:\\show", record));
  EXPECT_TRUE(record.Directory);
  EXPECT_FALSE(FindFileRecord(u"T:\\show\\none", record));

  EXPECT_TRUE(IsReparsePoint(u"T:\\link"));
  EXPECT_FALSE(IsReparsePoint(u"T:\\show"));
  std::u16string target;
  bool mountPoint = true;
  ASSERT_TRUE(ResolveJunction(u"T:\\link", target, mountPoint));
  // The link's relative target "show" is resolved from the link's folder T:\.
  EXPECT_EQ(target, u"T:\\show");  // a relative link target, from the link's folder
  EXPECT_FALSE(mountPoint);
  EXPECT_FALSE(ResolveJunction(u"T:\\show", target, mountPoint));
  EXPECT_EQ(EnumFolder(nullptr, u"T:\\link", u"*.jpg", nullptr), 1);
}
