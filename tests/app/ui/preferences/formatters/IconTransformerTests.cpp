// Icon strings: alternatives and combinations of entries, images read only
// from image files, and the generic program icon for everything else.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QFile>
#include <QImage>
#include <filesystem>
#include <fstream>

#include "app/ui/preferences/formatters/IconTransformer.h"
#include "tests/support/TempDir.h"

namespace kestovar::ui::test {
namespace {

class IconTransformerTest : public ::testing::Test {
protected:
    // Only builds the name and creates nothing, so it also serves for files that are meant to be
    // missing.
    QString path(const char* name) const { return QString::fromStdString((dir.path() / name).string()); }
    // The format is passed explicitly, so the bytes are PNG whatever the extension says. Parent
    // folders must already exist, since saving does not create them.
    QString writeImage(const char* name, QSize size, QColor colour, const char* format = "PNG") const {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(colour);
        EXPECT_TRUE(image.save(path(name), format));
        return path(name);
    }
    QString writeText(const char* name, const std::string& text) const {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the path is returned.
        std::ofstream(dir.path() / name) << text;
        return path(name);
    }
    // A result that holds no image becomes a null QImage here, which hides the difference between
    // "invalid" and "empty"; tests that care ask the transformer directly.
    QImage transform(const QVariant& value) const { return transformer.transformedValue(value).value<QImage>(); }

    testing::TempDir dir;
    IconTransformer transformer;
};

// The odd 7 by 5 size shows that a single image is neither scaled nor padded to a square.
TEST_F(IconTransformerTest, AnImageFileIsItsOwnIcon) {
    const QString file = writeImage("seven.png", {7, 5}, Qt::red);
    const QImage icon = transform(file);
    EXPECT_EQ(icon.size(), QSize(7, 5));
    EXPECT_EQ(icon.pixelColor(3, 2), QColor(Qt::red));
}

TEST_F(IconTransformerTest, OnlyImageFilesAreRead) {
    const QImage generic = IconTransformer::genericProgramIcon();
    // Without this check a null generic icon would equal a null result, and the comparisons below
    // would pass for nothing.
    ASSERT_FALSE(generic.isNull());
    std::filesystem::create_directories(dir.path() / "folder.png");
    const std::string fifo = (dir.path() / "pipe.png").string();
    // Opening a pipe for reading blocks until a writer turns up, and /dev/zero never ends. If
    // either were read as a file, the test would hang instead of failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // An image's bytes behind a name that says otherwise is still an image.
    const QString disguised = writeImage("picture.txt", {3, 3}, Qt::blue);
    const QString cases[] = {
        writeText("notes.txt", "not an image at all"),
        writeText("fake.png", "plain text wearing an image name"),
        writeText("empty.png", ""),
        path("folder.png"),
        QString::fromStdString(fifo),
        path("missing.png"),
        QStringLiteral("/dev/zero"),
    };
    for (const QString& entry : cases) {
        EXPECT_EQ(transform(entry), generic) << entry.toStdString();
    }
    EXPECT_EQ(transform(disguised).size(), QSize(3, 3));
}

// The sizes differ on purpose, 9 by 9 against 4 by 4, so the size alone tells which alternative
// was taken.
TEST_F(IconTransformerTest, TheFirstExistingAlternativeWins) {
    const QString second = writeImage("second.png", {9, 9}, Qt::green);
    EXPECT_EQ(transform(path("missing.png") + ";" + second).size(), QSize(9, 9));
    const QString third = writeImage("third.png", {4, 4}, Qt::blue);
    EXPECT_EQ(transform(second + ";" + third).size(), QSize(9, 9));
    // All missing: the generic icon.
    EXPECT_EQ(transform(path("a.png") + ";" + path("b.png")), IconTransformer::genericProgramIcon());
}

// Pixel rows count downwards, so (10, 90) is lower left and (90, 10) upper right. The second image
// is only 10 by 10 yet covers both (50, 50) and (90, 10), so it must have been scaled up. The two
// remaining corners belong to neither image and stay transparent.
TEST_F(IconTransformerTest, TwoEntriesCombineAtTheFirstsSize) {
    const QString first = writeImage("first.png", {100, 100}, Qt::red);
    const QString second = writeImage("second.png", {10, 10}, Qt::blue);
    const QImage icon = transform(first + "," + second);
    ASSERT_EQ(icon.size(), QSize(100, 100));
    EXPECT_EQ(icon.pixelColor(10, 90), QColor(Qt::red)) << "the first in the lower-left corner";
    EXPECT_EQ(icon.pixelColor(90, 10), QColor(Qt::blue)) << "the second over the upper-right corner";
    EXPECT_EQ(icon.pixelColor(50, 50), QColor(Qt::blue)) << "drawn on top where they overlap";
    EXPECT_EQ(icon.pixelColor(10, 10).alpha(), 0);
    EXPECT_EQ(icon.pixelColor(90, 90).alpha(), 0);
    // A third entry is left out, a missing one does not count.
    const QString third = writeImage("third.png", {10, 10}, Qt::green);
    // Equality compares whole images: the missing entry must not use up the second place, and the
    // green one must leave no pixel behind.
    EXPECT_EQ(transform(first + "," + path("missing.png") + "," + second + "," + third), icon);
}

// The script is no image itself, so its icon has to come from the enclosing Tool.app. The only
// image in there is 12 by 12, which makes the size enough to recognise it, for a nested file as
// for the bundle folder.
TEST_F(IconTransformerTest, EntriesInsideABundleGiveTheBundlesIconExceptIconFiles) {
    std::filesystem::create_directories(dir.path() / "Tool.app" / "Contents" / "Resources");
    std::filesystem::create_directories(dir.path() / "Tool.app" / "Contents" / "bin");
    writeImage("Tool.app/Contents/Resources/AppIcon.png", {12, 12}, Qt::yellow);
    const QString inner = writeText("Tool.app/Contents/bin/tool", "#!/bin/sh\n");
    EXPECT_EQ(transform(inner).size(), QSize(12, 12));
    EXPECT_EQ(transform(path("Tool.app")).size(), QSize(12, 12));
    // An .icns inside a bundle is read as a file: here no image, so the generic icon.
    const QString icns = writeText("Tool.app/Contents/Resources/Tool.icns", "icns?");
    EXPECT_EQ(transform(icns), IconTransformer::genericProgramIcon());
}

// Icon= holds a full path here, so the result does not depend on the icon themes installed on the
// machine.
TEST_F(IconTransformerTest, ADesktopEntryGivesItsIcon) {
    const QString png = writeImage("app.png", {6, 6}, Qt::cyan);
    const QString entry = writeText("viewer.desktop", "[Desktop Entry]\nType=Application\nName=Viewer\nIcon=" +
                                                          png.toStdString() + "\nExec=viewer\n");
    EXPECT_EQ(transform(entry).size(), QSize(6, 6));
}

// A resource name that climbs out with "../" ends like any unknown name, in the generic icon.
TEST_F(IconTransformerTest, AnUnknownResourceImageGivesTheGenericIcon) {
    EXPECT_EQ(transform(QStringLiteral("$appicons/NoSuchImageHere")), IconTransformer::genericProgramIcon());
    EXPECT_EQ(transform(QStringLiteral("$appicons/../../../etc/passwd")), IconTransformer::genericProgramIcon());
}

// A value that is not text gives an invalid QVariant, not the generic icon. The transform() helper
// would turn that into a null image, so the transformer is called directly.
TEST_F(IconTransformerTest, OnlyTextIsAnIconString) {
    EXPECT_FALSE(transformer.transformedValue(QVariant(42)).isValid());
    EXPECT_FALSE(transformer.transformedValue(QVariant()).isValid());
}

}  // namespace
}  // namespace kestovar::ui::test
