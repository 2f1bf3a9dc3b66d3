// The sounds of the freedesktop theme in the XDG data folders: sound files
// only (no dotfiles, markers or folders), each name once at its last place.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/ui/preferences/general/ThemeSounds.h"
#include "tests/platform/defaults/DefaultsTestSupport.h"
#include "tests/support/TempDir.h"

namespace kestovar::ui::test {
namespace {

// Builds sound folders on disk and checks which files are listed as theme sounds, under which
// names and in what order. Small helpers create the stub files, form the theme's folder below a
// data folder and reduce a listing to its names. Further tests cover how the data folders are read
// from the environment and how the player answers a sound it cannot play.
void touchSound(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "OggS";
}

std::filesystem::path stereoOf(const std::filesystem::path& dataDir) {
    return dataDir / "sounds" / "freedesktop" / "stereo";
}

std::vector<std::string> namesOf(const std::vector<ThemeSound>& sounds) {
    std::vector<std::string> names;
    for (const auto& sound : sounds) names.push_back(sound.name.toStdString());
    return names;
}

TEST(ThemeSoundsListing, SoundFilesOnlyEachNameOnceWhereItOccursLast) {
    testing::TempDir home;
    const auto user = home.path() / "user";
    const auto system = home.path() / "system";
    touchSound(stereoOf(user) / "bell.oga");
    touchSound(stereoOf(user) / ".hidden.oga");
    // Nothing stands before the extension, so this is a dotfile and not a sound with an empty
    // name.
    touchSound(stereoOf(user) / ".oga");
    touchSound(stereoOf(user) / "message.ogg");
    touchSound(stereoOf(user) / "readme.txt");
    touchSound(stereoOf(user) / "dialog-warning.disabled");
    // A folder whose name ends like a sound file: the extension alone must not be enough.
    std::filesystem::create_directories(stereoOf(user) / "folder.oga");
    touchSound(stereoOf(system) / "bell.oga");
    touchSound(stereoOf(system) / "complete.wav");
    touchSound(home.path() / "elsewhere" / "sounds" / "other-theme" / "stereo" / "ping.oga");

    // The missing folder in the middle is skipped, and the system folder after it is still read.
    const auto sounds = themeSounds({QString::fromStdString(user.string()), QStringLiteral("/nonexistent"),
                                     QString::fromStdString(system.string())});
    // "bell" occurs in both folders and counts where it was found last, so the user folder leaves
    // "message" and the system folder then adds "bell" and "complete".
    EXPECT_EQ(namesOf(sounds), (std::vector<std::string>{"message", "bell", "complete"}));
    ASSERT_EQ(sounds.size(), 3u);
    EXPECT_EQ(sounds[1].path.toStdString(), (stereoOf(system) / "bell.oga").string());
}

TEST(ThemeSoundsListing, TheFoldersComeFromTheXdgVariables) {
    testing::ScopedEnv home("XDG_DATA_HOME", "/home-data");
    // The doubled colon makes an empty entry, which has to be dropped from the list.
    testing::ScopedEnv dirs("XDG_DATA_DIRS", "/a::/b");
    EXPECT_EQ(soundDataFolders(), (QStringList{QStringLiteral("/home-data"), QStringLiteral("/a"), QStringLiteral("/b")}));
    testing::ScopedEnv noDirs("XDG_DATA_DIRS", nullptr);
    // With the variable unset, the XDG defaults apply. mid(1) leaves out the first entry, the home
    // folder, which was checked above.
    EXPECT_EQ(soundDataFolders().mid(1), (QStringList{QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")}));
}

}  // namespace
}  // namespace kestovar::ui::test

#include "app/ui/preferences/general/CanberraSoundPlayer.h"

namespace kestovar::ui::test {
namespace {

TEST(CanberraPlayer, ASoundWithoutFileOrNameDoesNotPlay) {
    CanberraSoundPlayer player;
    testing::TempDir empty;
    // The path points into a new, empty folder, so there is certainly no file; play has to report
    // that by returning false.
    EXPECT_FALSE(player.play({QStringLiteral("gone"), QString::fromStdString((empty.path() / "gone.oga").string())}));
    EXPECT_FALSE(player.play({QString(), QString()}));
}

}  // namespace
}  // namespace kestovar::ui::test
