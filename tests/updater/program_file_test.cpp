// The staged replace of the installed program, on real files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "minisign_keys.hpp"
#include "platform/program_file.hpp"

namespace velmora::platform {
namespace {

using testing::TempDir;

// The two writes must append, since the target ends up holding their joined text, and the target
// is read before the replace to show that staging never touches it.
TEST(StagedFile, ReplacesTheTargetWithAnExecutableInOneRename) {
  TempDir dir;
  auto target = dir.path() / "velmora-desktop";
  testing::write_file(target, "old program");
  ::chmod(target.c_str(), 0700);
  {
    auto staged = StagedFile::create_beside(target);
    ASSERT_TRUE(staged) << staged.error();
    EXPECT_EQ(staged->path().parent_path(), dir.path());
    EXPECT_TRUE(staged->path().filename().string().starts_with(".velmora-desktop.update-"));
    ASSERT_TRUE(staged->write("new "));
    ASSERT_TRUE(staged->write("program"));
    EXPECT_EQ(testing::read_file(target), "old program");  // untouched until the replace
    auto replaced = staged->replace_target();
    ASSERT_TRUE(replaced) << replaced.error();
  }
  // This is read after the staged object's scope has closed, so the result also holds once its
  // destructor has run.
  EXPECT_EQ(testing::read_file(target), "new program");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // Masking with 07777 removes the file-type bits from st_mode, so the exact comparison sees only
  // the permission and special bits.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  // Only the target is left, so the staged name was used up by the rename and not left behind as a
  // second entry.
  EXPECT_EQ(testing::folder_entries(dir.path()), std::vector<std::string>{"velmora-desktop"});
}

TEST(StagedFile, LeavesNothingBehindWhenDroppedOrWhenTheReplaceFails) {
  TempDir dir;
  auto target = dir.path() / "program";
  testing::write_file(target, "old program");
  {
    auto staged = StagedFile::create_beside(target);
    ASSERT_TRUE(staged);
    ASSERT_TRUE(staged->write("half a download"));
    // The count of two, read while the moved-to object still lives, shows that the partial file
    // survives the move, and the check after the scope shows that the moved-to object removes it.
    auto moved = std::move(*staged);  // the moved-from file removes nothing
    EXPECT_EQ(testing::folder_entries(dir.path()).size(), 2u);
  }
  EXPECT_EQ(testing::folder_entries(dir.path()), std::vector<std::string>{"program"});

  // A folder in the target's place cannot be renamed over.
  auto folder = dir.path() / "folder";
  std::filesystem::create_directory(folder);
  testing::write_file(folder / "inside", "x");
  // A staged file can be created beside a directory, so the failure comes only at the rename.
  auto staged = StagedFile::create_beside(folder);
  ASSERT_TRUE(staged);
  auto replaced = staged->replace_target();
  ASSERT_FALSE(replaced.has_value());
  EXPECT_TRUE(replaced.error().starts_with("cannot put the new program in place of " + folder.string() + ": "));
  // The staged object is still alive here, yet its file is already gone after the failed rename,
  // while the folder and the old program both remain.
  EXPECT_EQ(testing::folder_entries(dir.path()), (std::vector<std::string>{"folder", "program"}));
  EXPECT_EQ(testing::read_file(target), "old program");
}

TEST(StagedFile, FailsInAFolderThatDoesNotExist) {
  TempDir dir;
  auto staged = StagedFile::create_beside(dir.path() / "missing" / "program");
  ASSERT_FALSE(staged.has_value());
  EXPECT_EQ(staged.error(),
            "cannot create a file beside " + (dir.path() / "missing" / "program").string() + ": No such file or directory");
}

// The running program's path must end in the test binary's name, and so must its first argument.
TEST(RunningProgram, IsThisTestProgramWithItsArguments) {
  auto path = running_program_path();
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(path->filename(), "updater_tests");
  auto arguments = running_program_arguments();
  ASSERT_TRUE(arguments) << arguments.error();
  ASSERT_FALSE(arguments->empty());
  EXPECT_TRUE(arguments->front().ends_with("updater_tests"));
}

}  // namespace
}  // namespace velmora::platform
