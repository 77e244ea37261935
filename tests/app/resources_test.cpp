/*
 * Checks where data files are looked for: beside the program, then in share/hushkeel next to its
 * bin directory, and, when neither has the file, the path beside the program again. The fixture
 * makes a fresh tree for each test, which then places files to steer the choice.
 */
#include "app/resources.h"

#include <gtest/gtest.h>

#include <fstream>

namespace hushkeel {
namespace {

namespace fs = std::filesystem;

// A scratch install tree: prefix/bin and prefix/share/hushkeel.
class InstallTree : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name keeps tests that run at the same time in separate processes out of each
        // other's trees.
        prefix_ = fs::temp_directory_path() / (std::string("hushkeel-resources-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(prefix_ / "bin");
        fs::create_directories(prefix_ / "share" / "hushkeel" / "assets");
    }
    void TearDown() override { fs::remove_all(prefix_); }

    // Creates missing parents too, since SetUp makes no assets directory under bin. The content
    // does not matter.
    static void touch(const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "png";
    }

    fs::path prefix_;
};

TEST_F(InstallTree, FileBesideTheProgramComesFirst) {
    touch(prefix_ / "bin" / "assets" / "hushkeel-mascot.png");
    touch(prefix_ / "share" / "hushkeel" / "assets" / "hushkeel-mascot.png");
    EXPECT_EQ(resource_path_in(prefix_ / "bin", "assets/hushkeel-mascot.png"),
              prefix_ / "bin" / "assets" / "hushkeel-mascot.png");
}

TEST_F(InstallTree, InstalledDataDirectoryServesWhenNothingIsBesideTheProgram) {
    touch(prefix_ / "share" / "hushkeel" / "assets" / "hushkeel-mascot.png");
    EXPECT_EQ(resource_path_in(prefix_ / "bin", "assets/hushkeel-mascot.png"),
              prefix_ / "share" / "hushkeel" / "assets" / "hushkeel-mascot.png");
}

TEST_F(InstallTree, MissingFileStillGivesThePathBesideTheProgram) {
    // A returned path is therefore no proof that the file exists.
    EXPECT_EQ(resource_path_in(prefix_ / "bin", "assets/none.png"), prefix_ / "bin" / "assets" / "none.png");
}

// The answer follows the files as they appear, so it must not be remembered between calls. It is
// the directory that the relative path starts from, not the assets directory itself.
TEST_F(InstallTree, ResourceDirectoryIsWhereTheProbedFileLies) {
    EXPECT_EQ(resource_dir_in(prefix_ / "bin", "assets/hushkeel-mascot.png"), prefix_ / "bin");
    touch(prefix_ / "share" / "hushkeel" / "assets" / "hushkeel-mascot.png");
    EXPECT_EQ(resource_dir_in(prefix_ / "bin", "assets/hushkeel-mascot.png"), prefix_ / "share" / "hushkeel");
    touch(prefix_ / "bin" / "assets" / "hushkeel-mascot.png");
    EXPECT_EQ(resource_dir_in(prefix_ / "bin", "assets/hushkeel-mascot.png"), prefix_ / "bin");
}

TEST(Resources, BaseDirectoryIsTheRunningProgramsOwnAbsoluteDirectory) {
    const fs::path base = resource_base_dir();
    EXPECT_TRUE(base.is_absolute());
    EXPECT_TRUE(fs::exists(base / HUSHKEEL_TEST_PROGRAM_NAME));
    // Being canonical, the path holds no symbolic links or dot parts.
    EXPECT_EQ(fs::canonical(base), base);
    EXPECT_EQ(resource_path("assets/x.png"), base / "assets" / "x.png");
}

}  // namespace
}  // namespace hushkeel
