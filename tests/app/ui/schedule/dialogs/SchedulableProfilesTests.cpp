// The profiles a period can name: "Automatic", a separator, the titles, and
// the stored name behind each position (the default profile's included).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QStandardItemModel>

#include "app/ui/schedule/dialogs/SchedulableProfiles.h"

namespace kestovar::ui::test {
namespace {

TEST(SchedulableProfilesTest, TheDefaultProfileIsListedAsDefaultAndStandsForItsStoredName) {
    // Titles start at position 2, after "Automatic" (0) and the separator (1), so a profile at
    // index i of the source's list sits at i + 2: "Work" at 2, the default at 3.
    SchedulableProfiles profiles([] { return std::vector<std::string>{"Work", "___KVNoProfile"}; });
    profiles.reload();
    EXPECT_EQ(profiles.items(), (std::vector<QString>{"Automatic", "_____", "Work", "Default"}));
    EXPECT_EQ(profiles.internalItems(), (std::vector<std::string>{"Work", "___KVNoProfile"}));
    EXPECT_EQ(profiles.storedName(3), std::optional<std::string>("___KVNoProfile"));
    EXPECT_EQ(profiles.storedName(2), std::optional<std::string>("Work"));
    // One position before the list, the two entries that name no profile, and one past the end:
    // each has to give no name rather than read outside the stored names.
    for (int none : {-1, 0, 1, 4}) {
        EXPECT_EQ(profiles.storedName(none), std::nullopt) << none;
    }
    EXPECT_EQ(profiles.position(std::string("___KVNoProfile")), 3);
    EXPECT_EQ(profiles.position(std::nullopt), 0);
    // A name that is no longer in the list falls back to "Automatic", the same position as having
    // no name.
    EXPECT_EQ(profiles.position(std::string("Gone")), 0);
}

TEST(SchedulableProfilesTest, AReloadWithoutASourceKeepsTheLists) {
    SchedulableProfiles profiles;
    profiles.reload();
    EXPECT_TRUE(profiles.items().empty());
    EXPECT_TRUE(profiles.internalItems().empty());
}

TEST(SchedulableProfilesTest, APopUpShowsTheMarkerAsASeparatorThatCannotBeChosen) {
    SchedulableProfiles profiles([] { return std::vector<std::string>{"<b>Home</b>"}; });
    profiles.reload();
    QComboBox popUp;
    // fill() has to replace what the box held: with "stale" left in, the count below would be 4
    // instead of 3.
    popUp.addItem(QStringLiteral("stale"));
    profiles.fill(popUp);
    ASSERT_EQ(popUp.count(), 3);
    EXPECT_EQ(popUp.itemText(0), QStringLiteral("Automatic"));
    // Markup in a title stays plain characters, neither stripped nor escaped.
    EXPECT_EQ(popUp.itemText(2), QStringLiteral("<b>Home</b>"));
    auto* model = qobject_cast<QStandardItemModel*>(popUp.model());
    ASSERT_TRUE(model);
    EXPECT_FALSE(model->item(1)->flags() & Qt::ItemIsSelectable) << "the separator";
}

}  // namespace
}  // namespace kestovar::ui::test
