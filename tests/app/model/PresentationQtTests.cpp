// The presentation model for Qt views under the offscreen platform:
// application paths from drops, the icon
// cache and its temporary files, and Qt's case-insensitive name filter.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/model/TextContainment.h"
#include "app/model/qt/AppPaths.h"
#include "app/model/qt/CachedIconProvider.h"
#include "app/model/qt/QtTextContainment.h"
#include "tests/app/history/HistoryTestSupport.h"

namespace kestovar {
namespace {

// Holds the one QGuiApplication of the process, which Qt allows only once at a time. It is built
// when the test run starts instead of during static initialisation, and every test of this binary
// shares it.
class GuiApplication : public ::testing::Environment {
public:
    void SetUp() override {
        // Qt makes a runtime folder of its own when none is set; it goes with the test.
        runtime_ = std::make_unique<testing::TempDir>();
        ::chmod(runtime_->path().c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime_->path().c_str(), 1);
        // QGuiApplication takes argc by reference and keeps using argv, so both must outlive it;
        // as locals on the stack they would dangle once SetUp returns.
        static int argc = 1;
        static char name[] = "test_app_model_qt";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QGuiApplication>(argc, argv);
    }
    void TearDown() override {
        // The application goes first because Qt may use its runtime folder until then. The member
        // order gives the same sequence if the object is destroyed without TearDown.
        app_.reset();
        runtime_.reset();
    }

private:
    std::unique_ptr<testing::TempDir> runtime_;
    std::unique_ptr<QGuiApplication> app_;
};
// Registration happens during static initialisation, before the tests run. GoogleTest takes
// ownership of the environment and deletes it, so nothing here may delete kGui.
const auto* const kGui = ::testing::AddGlobalTestEnvironment(new GuiApplication);

class PresentationQtTest : public ::testing::Test {};

TEST_F(PresentationQtTest, DroppedItemsBecomeApplicationPaths) {
    testing::TempDir dir;
    const auto program = dir.path() / "tool";
    std::ofstream(program) << "#!/bin/sh\n";
    // A file written through std::ofstream has no execute permission; owner_all adds it.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    const auto image = dir.path() / "Tool-1.0-x86_64.AppImage";
    // This file gets no execute permission and is still expected among the results, so its
    // acceptance does not depend on that bit.
    std::ofstream(image) << "ELF";
    const auto entry = dir.path() / "tool.desktop";
    // The option and the field code %U have to be dropped to leave the bare program path. The
    // second group has an Exec line of its own, which must not replace the one from the main
    // group.
    std::ofstream(entry) << "[Desktop Entry]\nName=Tool\nExec=" << program.string() << " --new-window %U\n"
                         << "[Desktop Action x]\nExec=/bin/false\n";
    const auto bare = dir.path() / "shell.desktop";
    std::ofstream(bare) << "[Desktop Entry]\nExec=sh -c true\n";
    const auto text = dir.path() / "notes.txt";
    std::ofstream(text) << "not a program";

    auto url = [](const std::filesystem::path& p) { return QUrl::fromLocalFile(QString::fromStdString(p.string())); };
    QMimeData drop;
    // Results come back in the order of the dropped items, which is why the indexes below match
    // this list.
    drop.setUrls({url(program), url(image), url(entry), url(bare)});
    const QStringList paths = AppPaths::applicationPaths(drop);
    ASSERT_EQ(paths.size(), 4);
    EXPECT_EQ(paths[0].toStdString(), program.string());
    EXPECT_EQ(paths[1].toStdString(), image.string());
    EXPECT_EQ(paths[2].toStdString(), program.string()) << "the desktop entry's program";
    // Only the ending is compared, since the directory that holds sh differs between systems.
    EXPECT_TRUE(paths[3].endsWith("/sh")) << paths[3].toStdString() << ": a bare name is found on PATH";

    QMimeData mixed;
    mixed.setUrls({url(program), url(text)});
    EXPECT_TRUE(AppPaths::applicationPaths(mixed).isEmpty()) << "one item that is no application refuses the drop";
    QMimeData remote;
    remote.setUrls({QUrl("https://example.com/tool")});
    EXPECT_TRUE(AppPaths::applicationPaths(remote).isEmpty());
    QMimeData plain;
    plain.setText("tool");
    EXPECT_TRUE(AppPaths::applicationPaths(plain).isEmpty());
    // Unlike applicationPaths, this call keeps an item it cannot resolve, so the list has a first
    // element to read.
    EXPECT_EQ(AppPaths::resolveApplicationPaths({url(text)}).at(0).toStdString(), text.string())
        << "an unresolved item gives its own path";
}

TEST_F(PresentationQtTest, IconsAreRenderedOnceCachedByReferenceAndGrayedSeparately) {
    testing::TempDir dir;
    const auto png = dir.path() / "red.png";
    QImage red(16, 16, QImage::Format_ARGB32);
    red.fill(QColor(255, 0, 0));
    ASSERT_TRUE(red.save(QString::fromStdString(png.string())));
    const auto entry = dir.path() / "red.desktop";
    std::ofstream(entry) << "[Desktop Entry]\nIcon=" << png.string() << "\n";

    CachedIconProvider provider(QSize(38, 38), 0.5f, 0.0f, 0.1f);
    const QString reference = QString::fromStdString(entry.string());
    // The reference names the desktop entry, whose Icon line leads to the 16x16 image, which is
    // then scaled up to 38x38. The centre pixel is read because scaling can blend colours at the
    // edges.
    const QImage normal = provider.icon(reference, false);
    ASSERT_EQ(normal.size(), QSize(38, 38));
    EXPECT_EQ(QColor(normal.pixel(19, 19)), QColor(255, 0, 0)) << "the desktop entry's icon, scaled";
    // Copies of a QImage that share their data have the same cacheKey, whereas a second rendering
    // would get a new one. Equal keys therefore prove that the cache was used.
    EXPECT_EQ(provider.icon(reference, false).cacheKey(), normal.cacheKey()) << "the same image the second time";
    EXPECT_EQ(provider.cachedCount(true), 0);
    const QImage gray = provider.icon(reference, true);
    const QColor g(gray.pixel(19, 19));
    // Equal red, green and blue mean gray, whatever the brightness, so the test does not depend on
    // the exact shade.
    EXPECT_EQ(g.red(), g.green());
    EXPECT_EQ(g.green(), g.blue());
    EXPECT_EQ(provider.cachedCount(true), 1);

    // An empty reference gives a null image and leaves the count at 1. An unknown name gives a
    // transparent image of full size that is cached like any other, so the count goes to 2.
    EXPECT_TRUE(provider.icon("", false).isNull());
    EXPECT_EQ(provider.cachedCount(false), 1);
    const QImage blank = provider.icon("no-such-icon-name-anywhere", false);
    EXPECT_EQ(blank.size(), QSize(38, 38));
    EXPECT_EQ(qAlpha(blank.pixel(0, 0)), 0);
    EXPECT_EQ(provider.cachedCount(false), 2);
}

// Before: notification icons went to a shared temporary folder under
// predictable conditions and stayed there for ever.
TEST_F(PresentationQtTest, TemporaryIconFilesArePrivateAndGoWhenReleased) {
    testing::TempDir dir;
    // Only the path is formed here; the provider has to create this folder and the icons folder in
    // it.
    const auto runtime = dir.path() / "runtime";
    ::setenv("KESTOVAR_RUNTIME_DIR", runtime.c_str(), 1);
    testing::TempDir images;
    const auto png = images.path() / "app.png";
    QImage blue(8, 8, QImage::Format_ARGB32);
    blue.fill(QColor(0, 0, 255));
    ASSERT_TRUE(blue.save(QString::fromStdString(png.string())));

    CachedIconProvider provider(QSize(38, 38), 0.5f, 0.0f, 0.1f);
    auto first = provider.temporaryIconFile(QString::fromStdString(png.string()));
    auto second = provider.temporaryIconFile(QString::fromStdString(png.string()));
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second) << "a new file for every call";
    EXPECT_EQ(first->parent_path(), runtime / "icons");
    struct stat st {};
    ASSERT_EQ(::stat(first->parent_path().c_str(), &st), 0);
    // st_mode also holds the file type, so the mask leaves just the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(QImage(QString::fromStdString(first->string())).size() == QSize(38, 38));
    // The path is copied because first no longer points to anything after the reset.
    const auto path = *first;
    first.reset();
    EXPECT_FALSE(std::filesystem::exists(path)) << "removed with its last holder";
    EXPECT_TRUE(std::filesystem::exists(*second));
    second.reset();

    // A folder another user could write into is not used.
    std::filesystem::permissions(runtime / "icons", std::filesystem::perms::all);
    ::chmod((runtime / "icons").c_str(), 0777);
    // Earlier calls succeeded with this same folder, so the permissions must be checked on every
    // call and not just when the folder is made.
    EXPECT_EQ(provider.temporaryIconFile(QString::fromStdString(png.string())), nullptr);
    ::unsetenv("KESTOVAR_RUNTIME_DIR");
}

TEST(QtTextContainmentTest, QtsCaseInsensitiveContainmentDecidesOnceInstalled) {
    installQtTextContainment();
    // The bytes are UTF-8 for an upper and a lower case e with acute accent. Each literal is split
    // after them because the next letter, c, is a hex digit and would be read as part of the
    // escape.
    EXPECT_TRUE(localizedCaseInsensitiveContains("\xC3\x89" "clair Reader", "\xC3\xA9" "CLAIR"));
    EXPECT_FALSE(localizedCaseInsensitiveContains("Mail", "web"));
    // The installed function applies beyond this test, so an empty one takes its place before
    // other tests run.
    setTextContainment({});
}

}  // namespace
}  // namespace kestovar
