// The period picker's two menus and the action menu's rows as tables: every
// position of a menu against its mapper both ways, the translator's comments,
// the rows per state, and the support address kept on https.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/ui/frame/status/DisplayEnumerations.h"
#include "app/ui/usage/topbar/ActionMenuRows.h"
#include "app/ui/usage/topbar/PeriodMenus.h"
#include "platform/bundle/Localized.h"

namespace kestovar::ui {
namespace {

using Kind = PeriodMenuItem::Kind;
using T = TrafficCounterType;

struct MenuRow {
    Kind kind;
    const char* english;
    const char* comment;
    std::optional<T> period;  // the value the position stands for, for periods only
};

// Texts come back marked, so a test sees that each went through the translator with its comment.
class MarkingTranslator {
public:
    MarkingTranslator() {
        setLocalizationTranslator([](std::string_view text, std::string_view comment) {
            return "<" + std::string(comment) + ">" + std::string(text);
        });
    }
    ~MarkingTranslator() { setLocalizationTranslator({}); }
    static std::string marked(const MenuRow& row) { return "<" + std::string(row.comment) + ">" + row.english; }
};

void expectMenu(const std::vector<PeriodMenuItem>& menu, const std::vector<MenuRow>& expected,
                const PeriodPickerMapper& mapper) {
    ASSERT_EQ(menu.size(), expected.size());
    for (std::size_t i = 0; i < menu.size(); ++i) {
        SCOPED_TRACE("position " + std::to_string(i));
        const int position = static_cast<int>(i);
        EXPECT_EQ(menu[i].kind, expected[i].kind);
        EXPECT_EQ(menu[i].enabled, expected[i].kind == Kind::period);
        if (expected[i].kind == Kind::separator) {
            EXPECT_TRUE(menu[i].text.empty());
            continue;
        }
        EXPECT_EQ(menu[i].comment, expected[i].comment);
        EXPECT_EQ(menu[i].text, MarkingTranslator::marked(expected[i]));
        if (expected[i].kind == Kind::period) {
            ASSERT_TRUE(expected[i].period);
            // Position -> value -> the same position: what is chosen is shown again.
            EXPECT_EQ(mapper.unmap(position), *expected[i].period);
            EXPECT_EQ(mapper.map(*expected[i].period), position);
        } else {
            // A caption stands for no value of its own: whatever its index unmaps to shows elsewhere.
            EXPECT_NE(mapper.map(mapper.unmap(position)), position);
        }
    }
}

TEST(PeriodMenusTest, TheHistoryMenuIsACaptionAndFourFilteredPeriods) {
    MarkingTranslator translator;
    expectMenu(historyPeriodMenu(),
               {{Kind::caption, "Data used:", "Time range picker 'data used' item", std::nullopt},
                {Kind::period, "This session", "Time range picker 'This session' item", T::session},
                {Kind::period, "Today", "Time range picker 'Today' item", T::today},
                {Kind::period, "This week", "Time range picker 'This week' item", T::week},
                {Kind::period, "This month", "Time range picker 'This month' item", T::month}},
               historyPeriodPickerMapper);
}

TEST(PeriodMenusTest, TheReportMenuIsTheLiveMonitorThenAllAndFilteredPeriods) {
    MarkingTranslator translator;
    const char* caption = "Time range picker caption for total data used reports";
    expectMenu(reportPeriodMenu(),
               {{Kind::period, "Live monitor", "Time range picker 'Live monitor' item", T::liveMonitor},
                {Kind::separator, "", "", std::nullopt},
                {Kind::caption, "Total data:", caption, std::nullopt},
                {Kind::period, "Today", "Time range picker 'Today' item", T::todayAll},
                {Kind::period, "This week", "Time range picker 'This week' item", T::weekAll},
                {Kind::period, "This month", "Time range picker 'This month' item", T::monthAll},
                {Kind::separator, "", "", std::nullopt},
                {Kind::caption, "Filtered data:", caption, std::nullopt},
                {Kind::period, "Last session", "Time range picker 'Last session' item", T::session},
                {Kind::period, "Today", "Time range picker 'Today' item", T::today},
                {Kind::period, "This week", "Time range picker 'This week' item", T::week},
                {Kind::period, "This month", "Time range picker 'This month' item", T::month}},
               reportPeriodPickerMapper);
}

TEST(PeriodMenusTest, LastSessionHasATranslatorCommentOfItsOwn) {
    MarkingTranslator translator;
    const auto history = historyPeriodMenu();
    const auto report = reportPeriodMenu();
    EXPECT_EQ(report[8].text, "<Time range picker 'Last session' item>Last session");
    EXPECT_NE(report[8].comment, history[1].comment);
}

TEST(PeriodMenusTest, TheReportMenusTwoTodaysStandForDifferentPeriods) {
    const auto report = reportPeriodMenu();
    ASSERT_EQ(report[3].text, report[9].text);
    EXPECT_EQ(reportPeriodPickerMapper.unmap(3), T::todayAll);
    EXPECT_EQ(reportPeriodPickerMapper.unmap(9), T::today);
}

TEST(PeriodMenusTest, EveryValueShowsOnAPeriodOfItsMenu) {
    const auto history = historyPeriodMenu();
    const auto report = reportPeriodMenu();
    const std::vector<std::pair<T, std::pair<const char*, const char*>>> shown = {
        // value, (history menu shows, report menu shows)
        {T::undefined, {"This session", "Live monitor"}}, {T::session, {"This session", "Last session"}},
        {T::today, {"Today", "Today"}},                   {T::week, {"This week", "This week"}},
        {T::month, {"This month", "This month"}},         {T::liveMonitor, {"This session", "Live monitor"}},
        {T::sessionAll, {"This session", "Live monitor"}}, {T::todayAll, {"This session", "Today"}},
        {T::weekAll, {"This session", "This week"}},      {T::monthAll, {"This session", "This month"}},
    };
    for (const auto& [value, texts] : shown) {
        SCOPED_TRACE(std::string(description(value)));
        const auto& h = history.at(static_cast<std::size_t>(historyPeriodPickerMapper.map(value)));
        const auto& r = report.at(static_cast<std::size_t>(reportPeriodPickerMapper.map(value)));
        EXPECT_EQ(h.kind, Kind::period);
        EXPECT_EQ(h.text, texts.first);
        EXPECT_EQ(r.kind, Kind::period);
        EXPECT_EQ(r.text, texts.second);
    }
}

TEST(PeriodMenusTest, IndexesOutsideAMenuGiveItsFirstPeriod) {
    for (const int index : {-1, 5, 100}) {
        EXPECT_EQ(historyPeriodPickerMapper.unmap(index), T::session) << index;
    }
    for (const int index : {-1, 12, 100}) {
        EXPECT_EQ(reportPeriodPickerMapper.unmap(index), T::liveMonitor) << index;
    }
}

TEST(ActionMenuRowsTest, ResetCounterOnlyWhileMonitoringLiveWithFilteringOff) {
    using R = ActionMenuRow;
    const std::vector<R> eleven{R::about, R::settings,  R::separator, R::sortBy,    R::view, R::privateMode,
                                R::separator, R::help, R::support, R::separator, R::quit};
    std::vector<R> twelve = eleven;
    twelve.insert(twelve.begin() + 5, R::resetCounter);
    const std::vector<std::pair<std::pair<bool, T>, const std::vector<R>*>> cases = {
        {{false, T::liveMonitor}, &twelve}, {{true, T::liveMonitor}, &eleven}, {{false, T::todayAll}, &eleven},
        {{false, T::session}, &eleven},     {{false, T::sessionAll}, &eleven}, {{false, T::undefined}, &eleven},
        {{true, T::month}, &eleven},
    };
    for (const auto& [state, rows] : cases) {
        SCOPED_TRACE(std::string(state.first ? "filter on, " : "filter off, ") + std::string(description(state.second)));
        EXPECT_EQ(actionMenuRows(state.first, state.second), *rows);
    }
    EXPECT_EQ(eleven.size(), 11u);
    EXPECT_EQ(twelve.size(), 12u);
}

TEST(SupportUrlTest, ThePageIsOnAPlainHttpsSiteOrTheDefaultOne) {
    const std::string fallback = "https://kestovar.local/support";
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        // configured site, the page when accepted (none: refused for the default)
        {"https://kestovar.local", "https://kestovar.local/support"},
        {"https://help.example.org/", "https://help.example.org/support"},
        {"HTTPS://Example.ORG", "https://example.org/support"},
        {"https://example.org:8443", "https://example.org:8443/support"},
        {"http://example.org", std::nullopt},
        {"ftp://example.org", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"example.org", std::nullopt},
        {"", std::nullopt},
        {"https://", std::nullopt},
        {"https://user:secret@example.org", std::nullopt},
        {"https://example.org/elsewhere", std::nullopt},
        {"https://example.org/?next=http://evil.example", std::nullopt},
        {"https://example.org/#x", std::nullopt},
        {"https://exa mple.org", std::nullopt},
        {"https://example.org\nhttp://evil.example", std::nullopt},
    };
    for (const auto& [site, page] : cases) {
        SCOPED_TRACE(site);
        bool refused = false;
        EXPECT_EQ(supportUrlFor(site, &refused), page.value_or(fallback));
        EXPECT_EQ(refused, !page.has_value());
    }
}

}  // namespace
}  // namespace kestovar::ui
