// The details pages on a real model inside the real navigation container:
// a pushed page presents its item and reads it every 2000 ms until it is
// popped; empty sections hide and the unnamed domain entry reads "Others";
// private mode leaves no domain name anywhere; names from outside stay
// literal; the member rows take no toggle in lockdown; a process's flow rows
// are made as they scroll into view.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <cstdio>

#include "app/ui/frame/navigation/NavContainer.h"
#include "app/ui/usage/details/BundleDetailsView.h"
#include "app/ui/usage/details/DetailsPageRefresh.h"
#include "app/ui/usage/details/DetailsSection.h"
#include "app/ui/usage/details/LazyRowColumn.h"
#include "app/ui/usage/details/ProcessDetailsView.h"
#include "app/ui/usage/rows/BundleListRow.h"
#include "app/ui/usage/rows/RootBundleListRow.h"
#include "app/ui/usage/rows/DetailRows.h"
#include "app/ui/usage/rows/ElidedLabel.h"
#include "app/ui/usage/rows/TrafficColumn.h"
#include "platform/bundle/Localized.h"
#include "tests/app/ui/usage/rows/UsageModelFixture.h"
#include "tests/app/ui/usage/support/PopoverMaterial.h"

namespace kestovar::ui {
namespace {

// Puts a real navigation container over the fixture's model, so the tests open pages by the same
// calls and clicks as the program. The usual path is to enter nodes and flows, call present(),
// open a page, fetch it with top(), then move virtual time past the 2000 ms read and compare what
// the page shows. Pages fetched that way stay owned by the fixture, so a test may still question
// one after it has been popped.
class DetailsPageTest : public test::UsageModelFixture {
protected:
    void SetUp() override {
        UsageModelFixture::SetUp();
        auto* rootWidget = new QWidget;
        // The container works on the base fixture's navigation object, so a page opened through
        // that navigation or through context shows up here. That is why the base SetUp has to run
        // first.
        container = std::make_unique<NavContainer>(navigation, std::make_shared<WidgetPage>("RootLevelView", rootWidget));
        container->resize(320, 480);
        container->show();
        settle();
    }
    void TearDown() override {
        // Reverse order of SetUp: the container was given the base fixture's navigation and must
        // be gone before the base takes its own parts down.
        container.reset();
        UsageModelFixture::TearDown();
    }
    // The page on top of the stack, once its slide has ended.
    template <class View>
    View& top() {
        // Half a second of virtual time counts towards the page's refresh period: after a further
        // advance(2.0) a page is about 2.5 s old and has been read once.
        advance(0.5);
        auto page = std::dynamic_pointer_cast<WidgetPage>(navigation->viewStack().back().view);
        // Shares ownership of the page, so the returned reference outlives the pop that removes it
        // from the stack.
        pages.push_back(page);
        // The cast is unchecked: the caller must name the view that is really on top, or the
        // reference is of the wrong type.
        return *static_cast<View*>(page->widget());
    }
    // Every text a person or a screen reader could get from the page.
    static std::vector<std::string> allTexts(const QWidget& page) {
        // Collects from the descendants only; the page widget's own name and tooltip are not in
        // the list.
        std::vector<std::string> texts;
        for (const QWidget* widget : page.findChildren<QWidget*>()) {
            // Asks whether the widget would show if the page did, so hidden sections are left out
            // while rows scrolled out of view still count.
            if (!widget->isVisibleTo(&page)) continue;
            // The class name in front tells which kind of widget a text came from; a search for
            // part of a text still finds it behind the prefix.
            texts.push_back(std::string(widget->metaObject()->className()) + ": " + widget->accessibleName().toStdString());
            texts.push_back(widget->toolTip().toStdString());
            if (auto* label = qobject_cast<const QLabel*>(widget)) texts.push_back(label->text().toStdString());
            if (auto* elided = qobject_cast<const ElidedLabel*>(widget)) texts.push_back(elided->shownText().toStdString());
        }
        return texts;
    }
    static bool mentions(const std::vector<std::string>& texts, const std::string& part) {
        for (const auto& text : texts)
            if (text.find(part) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> domainNames(const DetailsSection& section) {
        std::vector<std::string> names;
        // Keeps the order of the rows, so comparing the result with a list checks the sorting too.
        // The cast requires a section that holds nothing but DomainListRow widgets.
        for (QWidget* row : section.rows())
            names.push_back(static_cast<DomainListRow*>(row)->nameLabel().text().toStdString());
        return names;
    }

    std::unique_ptr<NavContainer> container;
    // Holds each page top() returned until the fixture object is destroyed; without it, reading
    // ticks() after a pop could touch a deleted widget.
    std::vector<std::shared_ptr<WidgetPage>> pages;
};

TEST_F(DetailsPageTest, APushedPagePresentsItsBundleAndReadsItEveryTwoSecondsUntilPopped) {
    auto mail = enter("mail", "Mail");
    enterProcess("mail", "/usr/bin/mail", 10);
    const UUID flow = enterFlow(10, "imap.example.com", 4000, 1000);
    present();
    // Opened from the list's row, as a user does.
    UniversalAccess::shared().setVoiceOverRunning(true);
    RootBundleListRow row(context, mail);
    openDetailsOnRequest(row, context);
    row.show();
    settle();
    QTest::mouseClick(row.detailsButton(), Qt::LeftButton);
    auto& page = top<BundleDetailsView>();
    EXPECT_EQ(navigation->currentPage.get(), "BundleDetailsView");
    ASSERT_TRUE(model->currentPresentedItem().has_value());
    EXPECT_EQ(*model->currentPresentedItem(), AppTreeItem::bundle(mail));
    EXPECT_TRUE(page.periodicRefresh().running());
    // 4000 bytes down and 1000 up make the 5 KB.
    EXPECT_EQ(page.totalText(), "5 KB");

    // 5000 more bytes bring the total to 10000, checked as "10 KB" once the next read has taken
    // place.
    traffic(flow, 5000, 0);
    advance(1.4);  // 1.9 s since the push; the page came on screen with the slide's first frame
    EXPECT_EQ(page.periodicRefresh().ticks(), 0);
    // Now 2.1 s since the push, just past the first read, which is due 2 s after the slide's first
    // frame.
    advance(0.2);
    EXPECT_EQ(page.periodicRefresh().ticks(), 1);
    EXPECT_EQ(page.totalText(), "10 KB");
    // 4.1 s since the push: the second read is due shortly after 4 s, the third not before 6 s.
    advance(2.0);
    EXPECT_EQ(page.periodicRefresh().ticks(), 2);

    QTest::mouseClick(page.backButton(), Qt::LeftButton);
    advance(0.5);
    EXPECT_EQ(navigation->stackDepth.get(), 1);
    EXPECT_FALSE(page.isVisible());
    EXPECT_FALSE(page.periodicRefresh().running());
    // Three whole periods: a timer still running would have raised the count from 2 to 5.
    advance(6.0);
    EXPECT_EQ(page.periodicRefresh().ticks(), 2) << "no refresh after the page left";
}

TEST_F(DetailsPageTest, EmptySectionsHideAndTheUnnamedEntryReadsOthers) {
    ASSERT_TRUE(keys::privateMode().write(true));
    // The setting has to be in force before the flow below is entered, because the name is dropped
    // when the flow is booked, not when it is shown.
    settle();
    auto mail = enter("mail", "Mail");
    enterProcess("mail", "/usr/bin/mail", 10);
    enterFlow(10, "hidden.example.net", 3000, 0);  // worked out in private mode: booked without a name
    ASSERT_TRUE(keys::privateMode().write(false));
    settle();
    enterFlow(10, "news.example.org", 9000, 0);
    present();
    openBundleDetails(context, mail);
    auto& page = top<BundleDetailsView>();
    // With the half second from top() this passes the first periodic read, so the sections are
    // checked after a refresh and not just as first built.
    advance(2.0);

    EXPECT_TRUE(page.remoteDomains().isVisibleTo(&page));
    // The named entry has 9000 bytes and the unnamed one 3000; the list is compared in this order.
    EXPECT_EQ(domainNames(page.remoteDomains()), (std::vector<std::string>{"news.example.org", "Others"}));
    EXPECT_FALSE(page.localDomains().isVisibleTo(&page)) << "no local traffic: no header, no gap";
    EXPECT_FALSE(page.bundles().isVisibleTo(&page));
    EXPECT_TRUE(page.processes().isVisibleTo(&page));
    // An assertion that ends the test, since the next line indexes the first row.
    ASSERT_EQ(page.processes().rows().size(), 1u);
    EXPECT_EQ(static_cast<ProcessListRow*>(page.processes().rows()[0])->pidText(), "10");

    // The next full refresh keeps the rows: same widgets, new figures.
    const auto domainRows = page.remoteDomains().rows();
    // 1000 bytes on top of the 9000 already booked for this domain give the 10 KB expected below.
    enterFlow(10, "news.example.org", 1000, 0);
    advance(2.0);
    // Compares widget pointers: rows rebuilt with the same texts would fail here. It also shows
    // that domainRows[0] is still the row on the page.
    EXPECT_EQ(page.remoteDomains().rows(), domainRows);
    EXPECT_EQ(static_cast<DomainListRow*>(domainRows[0])->traffic().downloadText(), "10 KB");
}

TEST_F(DetailsPageTest, PrivateModeLeavesNoDomainNameOnEitherPage) {
    auto mail = enter("mail", "Mail");
    enterProcess("mail", "/usr/bin/mail", 10);
    enterFlow(10, "news.example.org", 9000, 100);
    present();
    openBundleDetails(context, mail);
    auto& page = top<BundleDetailsView>();
    advance(2.0);
    // The name must be found first; otherwise its absence later would prove nothing about private
    // mode.
    ASSERT_TRUE(mentions(allTexts(page), "example.org"));

    // Entries booked before keep their names in the model: the page shows none.
    ASSERT_TRUE(keys::privateMode().write(true));
    settle();
    // Passes another periodic read, so a refresh from a model that still holds the name must not
    // bring it back either.
    advance(2.0);
    ASSERT_TRUE(status->privateMode().get());
    EXPECT_FALSE(mentions(allTexts(page), "example.org")) << "a domain name still shows";
    EXPECT_EQ(page.remoteDomains().rows().size(), 1u) << "the entry stays, its name does not";

    auto* processRow = static_cast<ProcessListRow*>(page.processes().rows().at(0));
    QTest::mouseClick(processRow->detailsButton(), Qt::LeftButton);
    auto& process = top<ProcessDetailsView>();
    EXPECT_TRUE(process.privateNoticeShown());
    // The process page lists no flows at all in private mode, while the bundle page keeps its
    // entry without the name.
    EXPECT_TRUE(process.flows().rows().empty());
    EXPECT_FALSE(mentions(allTexts(process), "example.org"));

    ASSERT_TRUE(keys::privateMode().write(false));
    // No advance() follows the change, so the page has to react to the setting itself and not wait
    // for its next 2000 ms read.
    settle();
    EXPECT_FALSE(process.privateNoticeShown()) << "the flows come back without reopening the page";
    EXPECT_EQ(process.flows().rows().size(), 1u);
}

TEST_F(DetailsPageTest, NamesAndDomainsFromOutsideShowLiterally) {
    // Serves as both bundle name and domain. A QLabel left on its automatic text format would take
    // a string like this for rich text, dropping the tags and trying to load the image.
    const std::string markup = "<b>x</b><img src=\"p.png\">";
    auto odd = enter("odd", markup);
    enterProcess("odd", "/opt/<i>odd</i>", 12);
    enterFlow(12, markup, 2000, 10);
    present();
    openBundleDetails(context, odd);
    auto& page = top<BundleDetailsView>();
    advance(2.0);
    EXPECT_EQ(page.nameLabel().text().toStdString(), markup);
    ASSERT_FALSE(page.remoteDomains().rows().empty());
    for (QWidget* row : page.remoteDomains().rows()) {
        auto* domainRow = static_cast<DomainListRow*>(row);
        // The domain entry's name is optional; a row without one has to read "Others".
        const auto& name = domainRow->domain()->domain();
        EXPECT_EQ(domainRow->nameLabel().text().toStdString(), name ? *name : "Others");
    }
    auto* processRow = static_cast<ProcessListRow*>(page.processes().rows().at(0));
    EXPECT_EQ(processRow->pathLabel().text().toStdString(), "/opt/<i>odd</i>");
    QTest::mouseClick(processRow->detailsButton(), Qt::LeftButton);
    auto& process = top<ProcessDetailsView>();
    ASSERT_EQ(process.flows().rows().size(), 1u);
    EXPECT_EQ(static_cast<FlowListRow*>(process.flows().rows()[0])->domainLabel().text().toStdString(), markup);
    EXPECT_EQ(static_cast<FlowListRow*>(process.flows().rows()[0])->addressLabel().text(), "93.184.216.34:443");
    // Checking text() alone is not enough: a QLabel returns the raw string even when it draws it
    // as rich text. The format is therefore checked on every label of both pages, the covered one
    // included.
    for (const QWidget* shown : {static_cast<const QWidget*>(&page), static_cast<const QWidget*>(&process)})
        for (const QLabel* label : shown->findChildren<QLabel*>())
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
}

TEST_F(DetailsPageTest, AProcessPagePresentsItsProcessAndRefreshesItUntilPopped) {
    auto mail = enter("mail", "Mail");
    enterProcess("mail", "/usr/bin/mail", 10);
    // Process 11 gets no flow, so its row offers no details button; process 10 has one and can be
    // opened.
    enterProcess("mail", "/usr/bin/mail-idle", 11);
    enterFlow(10, "imap.example.com", 4000, 1000);
    present();
    openBundleDetails(context, mail);
    auto& page = top<BundleDetailsView>();
    advance(2.0);
    ASSERT_EQ(page.processes().rows().size(), 2u);
    ProcessListRow* busy = nullptr;
    for (QWidget* row : page.processes().rows()) {
        auto* processRow = static_cast<ProcessListRow*>(row);
        // Finds the rows by pid, so the test does not depend on the order in which the section
        // lists them.
        if (processRow->pidText() == "11") {
            EXPECT_FALSE(processRow->detailsButton()->isVisibleTo(processRow));
        }
        else busy = processRow;
    }
    ASSERT_NE(busy, nullptr);
    QTest::mouseClick(busy->detailsButton(), Qt::LeftButton);
    auto& process = top<ProcessDetailsView>();
    // The lower-case name matches the last part of the process's path, not the bundle's name
    // "Mail".
    EXPECT_EQ(process.nameLabel().text(), "mail");
    EXPECT_EQ(*model->currentPresentedItem(), AppTreeItem::process(busy->process()));
    EXPECT_FALSE(page.periodicRefresh().running()) << "covered: the bundle page rests";
    // About 4.5 s since the click, counting the half second in top(): reads fall shortly after 2 s
    // and 4 s, giving two.
    advance(4.0);
    EXPECT_EQ(process.periodicRefresh().ticks(), 2);
    QTest::mouseClick(process.backButton(), Qt::LeftButton);
    advance(0.5);
    EXPECT_FALSE(process.periodicRefresh().running());
    // Popping the process page has to restart the refresh of the page beneath it and make the
    // bundle the presented item again.
    EXPECT_TRUE(page.periodicRefresh().running()) << "uncovered: presented again";
    EXPECT_EQ(*model->currentPresentedItem(), AppTreeItem::bundle(mail));
}

TEST_F(DetailsPageTest, MemberRowsTakeNoToggleInLockdownAndTheHeaderShowsTheFile) {
    auto suite = enter("suite", "Suite");
    enter("helper", "Helper", "suite");
    // Lockdown is set before the page opens, so the member row is built in that mode; the later
    // switch to normal checks that an existing row follows the mode as well.
    setFiltering(true, FilterMode::lockdown);
    present();
    openBundleDetails(context, suite);
    auto& page = top<BundleDetailsView>();
    advance(2.0);
    ASSERT_EQ(page.bundles().rows().size(), 1u);
    auto* member = static_cast<BundleListRow*>(page.bundles().rows()[0]);
    EXPECT_EQ(member->uniqueKey(), "helper");
    EXPECT_TRUE(member->checkBox()->isVisibleTo(member));
    // Lockdown leaves the check box visible and only disables it.
    EXPECT_FALSE(member->checkBox()->isEnabled());
    setFiltering(true, FilterMode::normal);
    EXPECT_TRUE(member->checkBox()->isEnabled());

    // The caller owns the menu that makeContextMenu() returns, so it is deleted at the end of the
    // test.
    std::unique_ptr<QMenu> menu(page.makeContextMenu());
    ASSERT_EQ(menu->actions().size(), 1);
    menu->actions().front()->trigger();
    // Triggering the only action must reveal the suite's own file, and just once, as the whole
    // list is compared.
    EXPECT_EQ(revealed, std::vector<std::string>{"/usr/bin/suite"});

    // The member's chevron opens its own page on top.
    QTest::mouseClick(member->detailsButton(), Qt::LeftButton);
    // Both pages have the same type, so the key checked next is what tells the helper's page from
    // the suite's. The depth of 3 is the root, the suite and the helper.
    auto& memberPage = top<BundleDetailsView>();
    EXPECT_EQ(memberPage.bundle()->uniqueKey(), "helper");
    EXPECT_EQ(navigation->stackDepth.get(), 3);
}

}  // namespace
}  // namespace kestovar::ui

namespace kestovar::ui {
namespace {

TEST_F(DetailsPageTest, AfterAWholeNewModelThePageFollowsTheNodeUnderItsKey) {
    auto mail = enter("mail", "Mail");
    present();
    openBundleDetails(context, mail);
    auto& page = top<BundleDetailsView>();
    // The filter sends its whole model again, as after a reconnection.
    send(Op::delete_, XPCPayload::empty());
    // Same key but a new node and another name, so the page can be seen to have changed over.
    auto again = enter("mail", "Mail again");
    send(Op::new_, XPCPayload::completed());
    // If the model handed back the old node, the checks below would pass without the page having
    // followed anything.
    ASSERT_NE(again, mail);
    // The page is checked after its next periodic read has passed, about 2.6 s after it was
    // opened.
    advance(2.1);
    EXPECT_EQ(page.bundle(), again);
    EXPECT_EQ(page.nameLabel().text(), "Mail again");
    EXPECT_EQ(*model->currentPresentedItem(), AppTreeItem::bundle(again));
}

}  // namespace
}  // namespace kestovar::ui

namespace kestovar::ui {
namespace {

TEST_F(DetailsPageTest, AfterAWholeNewModelAProcessPageFollowsTheSameProgramUnderItsPid) {
    enter("mail", "Mail");
    enterProcess("mail", "/usr/bin/mail", 10);
    present();
    // Taken before the model is replaced. Holding this pointer keeps the old process alive, so the
    // new one cannot get the same address and the comparison of the two is reliable.
    auto before = std::static_pointer_cast<PresentationProcess>(model->processMap.at(10));
    openProcessDetails(context, before);
    auto& page = top<ProcessDetailsView>();
    send(Op::delete_, XPCPayload::empty());
    enter("mail", "Mail");
    // Pid and path are both the same as before: the page is to follow the same program under its
    // pid.
    enterProcess("mail", "/usr/bin/mail", 10);
    send(Op::new_, XPCPayload::completed());
    auto after = std::static_pointer_cast<PresentationProcess>(model->processMap.at(10));
    ASSERT_NE(after, before);
    advance(2.1);
    EXPECT_EQ(page.process(), after);
    EXPECT_EQ(*model->currentPresentedItem(), AppTreeItem::process(after));
}

// The back button is named through the program's own translations, like every other text of the page.
TEST_F(DetailsPageTest, TheBackButtonIsNamedInTheUsersLanguage) {
    auto mail = enter("mail", "Mail");
    enterProcess("mail", "/usr/bin/mail", 10);
    present();
    // The translator is global to the process. Wrapping each text in angle brackets makes a
    // translated text differ from the plain one without a real catalogue.
    setLocalizationTranslator([](std::string_view text, std::string_view) { return "<" + std::string(text) + ">"; });
    // Puts the translator back even when a check leaves the test early, so later tests see plain
    // texts. Being declared before the page, it is destroyed after it.
    struct Restore {
        ~Restore() { setLocalizationTranslator({}); }
    } restore;
    // Built after the translator is set, so a name taken during construction is already
    // translated.
    BundleDetailsView page(context, mail);
    EXPECT_EQ(page.backButton()->accessibleName().toStdString(), "<Back>");
}

// A details page lies on the popover's one rounded material like the list: its four corners stay round and
// its middle is the popover's own fill, light or dark, at 1x and 2x.
TEST_F(DetailsPageTest, ADetailsPageKeepsThePopoversRoundedCornersInEveryAppearance) {
    auto mail = enter("mail", "Mail");
    enterProcess("mail", "/usr/bin/mail", 10);
    present();
    struct Case {
        const char* name;
        bool dark;
        qreal scale;
    };
    for (const Case& c : {Case{"light", false, 1}, Case{"dark", true, 1}, Case{"light 2x", false, 2},
                          Case{"dark 2x", true, 2}}) {
        SCOPED_TRACE(c.name);
        // A new page and window for each case, so no case inherits the appearance or scale of the
        // one before.
        auto page = std::make_unique<BundleDetailsView>(context, mail);
        PopoverWindow window;
        window.setContentWidget(page.get());
        const test::PopoverPixels pixels = test::renderPopover(window, c.dark, c.scale);
        // Alpha 0 means fully transparent: a page painting its own square background would fill
        // the corners.
        EXPECT_EQ(pixels.cornerAlpha, (std::array<int, 4>{0, 0, 0, 0}));
        // 230 of 255 is about 90 percent opaque, which leaves room for a slightly translucent
        // fill.
        EXPECT_GE(pixels.middleAlpha, 230);
        // Takes the page out of the window's widget tree. The window is destroyed first and would
        // delete a child page that the unique_ptr then deletes again.
        page->setParent(nullptr);
    }
}

}  // namespace
}  // namespace kestovar::ui

namespace kestovar::ui {
namespace {

TEST(LazyRowWindowTest, TheRowsInViewAndTheMarginAroundThem) {
    struct Case {
        const char* name;
        // All in pixels except count, which is a number of rows; top is how far the view's upper
        // edge lies below the first row.
        int top, height, rowHeight, count, margin;
        RowWindow expected;
    };
    // The window is half open, with end one past the last row. Scrolled to the middle, (100000 -
    // 200) / 40 = 2495 and (100000 + 400 + 200) / 40 = 2515. Partial rows count: 110 / 40 rounds
    // down to 2 and 510 / 40 up to 13. Results are clamped to the list, so 5005 becomes 5000. A
    // view without height yields no rows despite its margin, and a row height of 0 must not be
    // divided by.
    const Case cases[] = {
        {"top of a long list", 0, 400, 40, 5000, 200, {0, 15}},
        {"scrolled to the middle", 100000, 400, 40, 5000, 200, {2495, 2515}},
        {"a row cut at the top is needed", 110, 400, 40, 5000, 0, {2, 13}},
        {"the end of the list", 199600, 400, 40, 5000, 200, {4985, 5000}},
        {"shorter than the view", 0, 400, 40, 3, 200, {0, 3}},
        {"scrolled away above", -1000, 400, 40, 5000, 200, {0, 0}},
        {"scrolled away below", 300000, 400, 40, 5000, 200, {5000, 5000}},
        {"nothing listed", 0, 400, 40, 0, 200, {0, 0}},
        {"no height yet", 0, 0, 40, 5000, 200, {0, 0}},
        {"rows not measured", 0, 400, 0, 5000, 200, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RowWindow got = lazyRowWindow(c.top, c.height, c.rowHeight, c.count, c.margin);
        EXPECT_EQ(got.first, c.expected.first);
        EXPECT_EQ(got.end, c.expected.end);
    }
}

// A process with thousands of flows opens with the rows on screen and a margin made, no more; scrolling
// makes the rows that come into view, each the flow at its place in the process's order.
TEST_F(DetailsPageTest, AProcessWithThousandsOfFlowsMakesOnlyTheRowsInView) {
    constexpr int flowCount = 5000;
    // Built directly and not entered into the model, as the page only needs the process object.
    auto process = std::make_shared<PresentationProcess>("/usr/bin/crawler", 77);
    for (int i = 0; i < flowCount; ++i) {
        auto flow = std::make_shared<PresentationFlow>(UUID::random());
        flow->setStatus(FlowStatus::open);
        char address[32];
        // Spreads the index over three numbers below 256, so every flow has its own address: 4999
        // gives 0, 19 and 135.
        std::snprintf(address, sizeof address, "10.%d.%d.%d", i / 65536, (i / 256) % 256, i % 256);
        flow->setRemoteEndpoint(Endpoint(*IPAddress::fromString(address), "host" + std::to_string(i) + ".example", 443));
        flow->updateDomain();
        process->add(flow);
    }
    // The sorted list the page reads is brought up to date by synchronize(), so this must come
    // before the page opens; the assertion below confirms that all flows arrived.
    process->setNeedsSync(UISynchronizationType::full, ItemPriority::base);
    process->synchronize();
    ASSERT_EQ(process->sortedFlows().size(), static_cast<size_t>(flowCount));

    openProcessDetails(context, process);
    auto& page = top<ProcessDetailsView>();
    const LazyRowColumn& flows = page.flows();
    QScrollArea* scroll = page.flowsScrollArea();
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_EQ(flows.count(), flowCount);
    ASSERT_GT(flows.rowHeight(), 0);
    const int viewport = scroll->viewport()->height();
    // The whole rows that fit, plus one for a row cut at an edge: 400 px with 40 px rows would
    // give 11, and a bound of 39 below, far from 5000.
    const int perScreen = viewport / flows.rowHeight() + 1;
    // The screen and half a screen each way (or two rows), whichever is more.
    const int bound = 3 * perScreen + 6;
    EXPECT_GE(flows.rowsMade(), perScreen);
    EXPECT_LE(flows.rowsMade(), bound) << "rows were made for flows far out of view";
    // A scroll bar's maximum is the content height less the viewport, so the column must reserve
    // space for rows that do not exist yet.
    EXPECT_GE(bar->maximum(), flowCount * flows.rowHeight() - viewport) << "the scroll bar tells the whole length";

    // Each row shows the flow at its place, where it is drawn, and the rows in view are made.
    const auto checkRowsInView = [&](const char* where) {
        SCOPED_TRACE(where);
        int shown = 0;
        for (int i = 0; i < flowCount; ++i) {
            auto* row = static_cast<FlowListRow*>(flows.rowAt(i));
            // Works out the place from the index alone, so it holds for rows not made and gives an
            // independent value to compare with a made row's real position.
            const int y = flows.mapTo(scroll->viewport(), QPoint(0, flows.contentsMargins().top() + i * flows.rowHeight())).y();
            // One visible pixel is enough: the row's lower edge is below the viewport's top and
            // its upper edge above the viewport's bottom.
            const bool inView = y + flows.rowHeight() > 0 && y < viewport;
            // A null row is fine outside the view; rows made in the margin or at an earlier scroll
            // position are still checked below.
            if (!row) {
                EXPECT_FALSE(inView) << "flow " << i << " is in view without a row";
                continue;
            }
            EXPECT_EQ(row->flow(), process->sortedFlows()[i]) << i;
            EXPECT_EQ(row->mapTo(scroll->viewport(), QPoint(0, 0)).y(), y) << i;
            EXPECT_TRUE(row->isVisibleTo(&page)) << i;
            if (inView) ++shown;
        }
        // Guards against passing with nothing in view: at least as many rows must show as fit
        // whole.
        EXPECT_GE(shown, perScreen - 1);
    };
    checkRowsInView("opened");

    int before = flows.rowsMade();
    bar->setValue(bar->maximum() / 2);
    settle();
    checkRowsInView("in the middle");
    EXPECT_GT(flows.rowsMade(), before) << "scrolling made the rows that came into view";
    // Each jump may add at most one more bound of rows, so the limit is twice the bound here and
    // three times at the end. Making all rows passed over on the way would break it.
    EXPECT_LE(flows.rowsMade(), 2 * bound);

    before = flows.rowsMade();
    bar->setValue(bar->maximum());
    settle();
    checkRowsInView("at the end");
    EXPECT_GT(flows.rowsMade(), before);
    EXPECT_LE(flows.rowsMade(), 3 * bound);
    ASSERT_NE(flows.rowAt(flowCount - 1), nullptr);
    EXPECT_EQ(static_cast<FlowListRow*>(flows.rowAt(flowCount - 1))->flow(), process->sortedFlows().back());

    // The next refresh keeps the rows made and makes none again.
    before = flows.rowsMade();
    const auto rows = flows.rows();
    // Refreshes directly instead of waiting for the timer. The unchanged count shows that no row
    // was made, and the equal pointers that none was replaced.
    page.refresh();
    EXPECT_EQ(flows.rowsMade(), before);
    EXPECT_EQ(flows.rows(), rows);
}

}  // namespace
}  // namespace kestovar::ui
