// The details pages on a real model inside the real navigation container:
// a pushed page presents its item and reads it every 2000 ms until it is
// popped; empty sections hide and the unnamed domain entry reads "Others";
// private mode leaves no domain name anywhere; names from outside stay
// literal; the member rows take no toggle in lockdown.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QTest>

#include "app/ui/frame/navigation/NavContainer.h"
#include "app/ui/usage/details/BundleDetailsView.h"
#include "app/ui/usage/details/DetailsPageRefresh.h"
#include "app/ui/usage/details/DetailsSection.h"
#include "app/ui/usage/details/ProcessDetailsView.h"
#include "app/ui/usage/rows/BundleListRow.h"
#include "app/ui/usage/rows/DetailRows.h"
#include "app/ui/usage/rows/ElidedLabel.h"
#include "tests/app/ui/usage/rows/UsageModelFixture.h"

namespace kestovar::ui {
namespace {

class DetailsPageTest : public test::UsageModelFixture {
protected:
    void SetUp() override {
        UsageModelFixture::SetUp();
        auto* rootWidget = new QWidget;
        container = std::make_unique<NavContainer>(navigation, std::make_shared<WidgetPage>("RootLevelView", rootWidget));
        container->resize(320, 480);
        container->show();
        settle();
    }
    void TearDown() override {
        container.reset();
        UsageModelFixture::TearDown();
    }
    // The page on top of the stack, once its slide has ended.
    template <class View>
    View& top() {
        advance(0.5);
        auto page = std::dynamic_pointer_cast<WidgetPage>(navigation->viewStack().back().view);
        pages.push_back(page);
        return *static_cast<View*>(page->widget());
    }
    // Every text a person or a screen reader could get from the page.
    static std::vector<std::string> allTexts(const QWidget& page) {
        std::vector<std::string> texts;
        for (const QWidget* widget : page.findChildren<QWidget*>()) {
            if (!widget->isVisibleTo(&page)) continue;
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
        for (QWidget* row : section.rows())
            names.push_back(static_cast<DomainListRow*>(row)->nameLabel().text().toStdString());
        return names;
    }

    std::unique_ptr<NavContainer> container;
    std::vector<std::shared_ptr<WidgetPage>> pages;
};

TEST_F(DetailsPageTest, APushedPagePresentsItsBundleAndReadsItEveryTwoSecondsUntilPopped) {
    auto mail = enter("mail", "Mail");
    enterProcess("mail", "/usr/bin/mail", 10);
    const UUID flow = enterFlow(10, "imap.example.com", 4000, 1000);
    present();
    openBundleDetails(context, mail);
    auto& page = top<BundleDetailsView>();
    EXPECT_EQ(navigation->currentPage.get(), "BundleDetailsView");
    ASSERT_TRUE(model->currentPresentedItem().has_value());
    EXPECT_EQ(*model->currentPresentedItem(), AppTreeItem::bundle(mail));
    EXPECT_TRUE(page.periodicRefresh().running());
    EXPECT_EQ(page.totalText(), "5 KB");

    traffic(flow, 5000, 0);
    advance(1.4);  // 1.9 s since the push; the page came on screen with the slide's first frame
    EXPECT_EQ(page.periodicRefresh().ticks(), 0);
    advance(0.2);
    EXPECT_EQ(page.periodicRefresh().ticks(), 1);
    EXPECT_EQ(page.totalText(), "10 KB");
    advance(2.0);
    EXPECT_EQ(page.periodicRefresh().ticks(), 2);

    QTest::mouseClick(page.backButton(), Qt::LeftButton);
    advance(0.5);
    EXPECT_EQ(navigation->stackDepth.get(), 1);
    EXPECT_FALSE(page.isVisible());
    EXPECT_FALSE(page.periodicRefresh().running());
    advance(6.0);
    EXPECT_EQ(page.periodicRefresh().ticks(), 2) << "no refresh after the page left";
}

TEST_F(DetailsPageTest, EmptySectionsHideAndTheUnnamedEntryReadsOthers) {
    ASSERT_TRUE(keys::privateMode().write(true));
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
    advance(2.0);

    EXPECT_TRUE(page.remoteDomains().isVisibleTo(&page));
    EXPECT_EQ(domainNames(page.remoteDomains()), (std::vector<std::string>{"news.example.org", "Others"}));
    EXPECT_FALSE(page.localDomains().isVisibleTo(&page)) << "no local traffic: no header, no gap";
    EXPECT_FALSE(page.bundles().isVisibleTo(&page));
    EXPECT_TRUE(page.processes().isVisibleTo(&page));
    ASSERT_EQ(page.processes().rows().size(), 1u);
    EXPECT_EQ(static_cast<ProcessListRow*>(page.processes().rows()[0])->pidText(), "10");
}

TEST_F(DetailsPageTest, PrivateModeLeavesNoDomainNameOnEitherPage) {
    auto mail = enter("mail", "Mail");
    enterProcess("mail", "/usr/bin/mail", 10);
    enterFlow(10, "news.example.org", 9000, 100);
    present();
    openBundleDetails(context, mail);
    auto& page = top<BundleDetailsView>();
    advance(2.0);
    ASSERT_TRUE(mentions(allTexts(page), "example.org"));

    // Entries booked before keep their names in the model: the page shows none.
    ASSERT_TRUE(keys::privateMode().write(true));
    settle();
    advance(2.0);
    ASSERT_TRUE(status->privateMode().get());
    EXPECT_FALSE(mentions(allTexts(page), "example.org")) << "a domain name still shows";
    EXPECT_EQ(page.remoteDomains().rows().size(), 1u) << "the entry stays, its name does not";

    auto* processRow = static_cast<ProcessListRow*>(page.processes().rows().at(0));
    QTest::mouseClick(processRow->detailsButton(), Qt::LeftButton);
    auto& process = top<ProcessDetailsView>();
    EXPECT_TRUE(process.privateNoticeShown());
    EXPECT_TRUE(process.flows().rows().empty());
    EXPECT_FALSE(mentions(allTexts(process), "example.org"));

    ASSERT_TRUE(keys::privateMode().write(false));
    settle();
    EXPECT_FALSE(process.privateNoticeShown()) << "the flows come back without reopening the page";
    EXPECT_EQ(process.flows().rows().size(), 1u);
}

TEST_F(DetailsPageTest, NamesAndDomainsFromOutsideShowLiterally) {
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
    for (const QWidget* shown : {static_cast<const QWidget*>(&page), static_cast<const QWidget*>(&process)})
        for (const QLabel* label : shown->findChildren<QLabel*>())
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
}

TEST_F(DetailsPageTest, AProcessPagePresentsItsProcessAndRefreshesItUntilPopped) {
    auto mail = enter("mail", "Mail");
    enterProcess("mail", "/usr/bin/mail", 10);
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
        if (processRow->pidText() == "11") EXPECT_FALSE(processRow->detailsButton()->isVisibleTo(processRow));
        else busy = processRow;
    }
    ASSERT_NE(busy, nullptr);
    QTest::mouseClick(busy->detailsButton(), Qt::LeftButton);
    auto& process = top<ProcessDetailsView>();
    EXPECT_EQ(process.nameLabel().text(), "mail");
    EXPECT_EQ(*model->currentPresentedItem(), AppTreeItem::process(busy->process()));
    EXPECT_FALSE(page.periodicRefresh().running()) << "covered: the bundle page rests";
    advance(4.0);
    EXPECT_EQ(process.periodicRefresh().ticks(), 2);
    QTest::mouseClick(process.backButton(), Qt::LeftButton);
    advance(0.5);
    EXPECT_FALSE(process.periodicRefresh().running());
    EXPECT_TRUE(page.periodicRefresh().running()) << "uncovered: presented again";
    EXPECT_EQ(*model->currentPresentedItem(), AppTreeItem::bundle(mail));
}

TEST_F(DetailsPageTest, MemberRowsTakeNoToggleInLockdownAndTheHeaderShowsTheFile) {
    auto suite = enter("suite", "Suite");
    enter("helper", "Helper", "suite");
    setFiltering(true, FilterMode::lockdown);
    present();
    openBundleDetails(context, suite);
    auto& page = top<BundleDetailsView>();
    advance(2.0);
    ASSERT_EQ(page.bundles().rows().size(), 1u);
    auto* member = static_cast<BundleListRow*>(page.bundles().rows()[0]);
    EXPECT_EQ(member->uniqueKey(), "helper");
    EXPECT_TRUE(member->checkBox()->isVisibleTo(member));
    EXPECT_FALSE(member->checkBox()->isEnabled());
    setFiltering(true, FilterMode::normal);
    EXPECT_TRUE(member->checkBox()->isEnabled());

    std::unique_ptr<QMenu> menu(page.makeContextMenu());
    ASSERT_EQ(menu->actions().size(), 1);
    menu->actions().front()->trigger();
    EXPECT_EQ(revealed, std::vector<std::string>{"/usr/bin/suite"});

    // The member's chevron opens its own page on top.
    QTest::mouseClick(member->detailsButton(), Qt::LeftButton);
    auto& memberPage = top<BundleDetailsView>();
    EXPECT_EQ(memberPage.bundle()->uniqueKey(), "helper");
    EXPECT_EQ(navigation->stackDepth.get(), 3);
}

}  // namespace
}  // namespace kestovar::ui
