// The outline of the profiles as drawn: the selected profile's row, a nested
// one too, is filled with the outline's plain blue from edge to edge, in a
// light and a dark scheme and in one whose own highlighted text is dark, and
// the row's name and subtitle read on it; the other rows keep the view's ground.
#include <gtest/gtest.h>

#include <QImage>
#include <memory>

#include "app/ui/frame/base/AppearancePalette.h"
#include "app/ui/preferences/profiles/ProfilesOutlineView.h"
#include "tests/app/ui/support/ContrastSupport.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui::test {
namespace {

ProfileOutlineRow outlineProfile(std::int64_t id, std::string title, bool active = false) {
    ProfileOutlineRow row;
    row.profileId = id;
    row.title = std::move(title);
    row.subtitle = active ? "Manual, Active" : "Manual";
    row.active = active;
    return row;
}

std::vector<ProfileOutlineRow> outlineRows() {
    ProfileOutlineRow group;
    group.kind = ProfileOutlineRow::Kind::group;
    group.title = "User created";
    group.children = {outlineProfile(2, "Home", true), outlineProfile(3, "Work")};
    return {outlineProfile(1, "Default"), group};
}

// The schemes the fill must read in: light, dark, and a light one whose highlighted text is near-black
// (made for a pale accent), on which the blue would swallow the name.
std::vector<ContrastAppearance> selectionSchemes() {
    std::vector<ContrastAppearance> schemes = contrastAppearances();
    QPalette paleAccent = appearancePalette(Appearance::light);
    for (const auto group : {QPalette::Active, QPalette::Inactive})
        paleAccent.setColor(group, QPalette::HighlightedText, QColor(20, 20, 20));
    schemes.push_back({"light with dark highlighted text", paleAccent});
    return schemes;
}

TEST(ProfilesOutlineViewDrawn, TheSelectedRowIsFilledPlainBlueWithReadableText) {
    for (const ContrastAppearance& scheme : selectionSchemes()) {
        SCOPED_TRACE(scheme.name);
        auto view = std::make_unique<ProfilesOutlineView>();
        view->setPalette(scheme.palette);
        view->resize(320, 300);
        view->setRows(outlineRows());
        view->show();
        view->selectProfile(3);  // a nested row: its indentation is filled too
        processAll();
        ASSERT_EQ(view->selectedProfileId(), std::optional<std::int64_t>(3));

        const QModelIndex work = view->currentIndex();
        const QModelIndex home = view->indexAbove(work);
        ASSERT_EQ(home.data().toString(), "Home");
        const QRect selected = view->visualRect(work);
        const QRect other = view->visualRect(home);
        ASSERT_GT(selected.left(), 0) << "a profile inside a group is indented";
        const QImage drawn = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QColor blue(0, 0, 255);
        const int middle = selected.center().y();
        for (const int x : {0, selected.left() - 1, selected.left() + 2, view->viewport()->width() - 1})
            EXPECT_EQ(QColor(drawn.pixel(x, middle)), blue) << "at x " << x;
        EXPECT_EQ(QColor(drawn.pixel(selected.left() + 2, selected.top())), blue) << "the row's top edge";
        EXPECT_EQ(QColor(drawn.pixel(selected.left() + 2, selected.bottom())), blue) << "the row's bottom edge";
        EXPECT_NE(QColor(drawn.pixel(view->viewport()->width() - 1, other.center().y())), blue)
            << "a row that is not selected";

        // The name and the subtitle, right of the dot; the fill is their ground.
        const QRect text = selected.adjusted(30, 0, 0, 0);
        EXPECT_GE(drawnContrast(*view->viewport(), text), 4.5);
    }
}

// Two groups with no profile yet, as a fresh store shows them: each heading stands on a gap of its
// own, its name in line with the profiles' dots, never run together with the heading above.
TEST(ProfilesOutlineViewDrawn, EmptyGroupHeadingsStandApartInLineWithTheProfiles) {
    ProfileOutlineRow automatic, user;
    automatic.kind = user.kind = ProfileOutlineRow::Kind::group;
    automatic.title = "Automatically created";
    user.title = "User created";
    auto view = std::make_unique<ProfilesOutlineView>();
    view->setPalette(appearancePalette(Appearance::light));
    view->resize(320, 300);
    view->setRows({outlineProfile(1, "Default", true), automatic, user});
    view->show();
    processAll();

    const QModelIndex profile = view->model()->index(0, 0);
    const QRect profileRow = view->visualRect(profile);
    const QImage drawn = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor ground = QColor(drawn.pixel(drawn.width() - 2, drawn.height() - 2));
    const auto inked = [&](const QRect& area) {
        QRect box;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (QColor(drawn.pixel(x, y)) != ground) box |= QRect(x, y, 1, 1);
        return box;
    };
    for (const int row : {1, 2}) {
        const QModelIndex heading = view->model()->index(row, 0);
        SCOPED_TRACE(heading.data().toString().toStdString());
        const QRect area = view->visualRect(heading);
        const QRect text = inked(area);
        ASSERT_TRUE(text.isValid()) << "the heading is drawn";
        EXPECT_GE(text.top() - area.top(), 6) << "a gap above the heading";
        EXPECT_GE(text.left(), profileRow.left() + 6) << "in line with the profiles' dots, not at the edge";
        EXPECT_GE(area.height(), QFontMetrics(heading.data(Qt::FontRole).value<QFont>()).height() + 8);
    }
}

}  // namespace
}  // namespace kestovar::ui::test
