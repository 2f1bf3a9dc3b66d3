// The rows of the details pages on a real model: a shadowed flow shows bars
// where its domain and address would stand but keeps its status, class and
// bytes; a flow without a remote end reads "Address not set"; an endpoint too
// wide for its column is cut in its address, never its port; a process
// without flows offers no details; the member row's local total follows the
// setting and a group offers nothing to show in the file manager.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QMenu>

#include "app/model/PresentationRootBundle.h"
#include "app/ui/usage/rows/BundleListRow.h"
#include "app/ui/usage/rows/DetailRows.h"
#include "app/ui/usage/rows/ElidedLabel.h"
#include "app/ui/usage/rows/RootBundleListRow.h"
#include "app/ui/usage/rows/TrafficColumn.h"
#include "tests/app/ui/usage/rows/UsageModelFixture.h"

namespace kestovar::ui {
namespace {

class DetailRowsTest : public test::UsageModelFixture {
protected:
    std::shared_ptr<PresentationFlow> flowOf(std::int32_t pid, std::size_t index = 0) {
        auto process = std::static_pointer_cast<PresentationProcess>(model->processMap.at(pid));
        process->setNeedsSync(UISynchronizationType::full, ItemPriority::base);
        process->synchronize();
        return process->sortedFlows().at(index);
    }
};

TEST_F(DetailRowsTest, AShadowedFlowShowsBarsForItsDomainAndAddressButKeepsItsFigures) {
    // The user shadowed the flow's base domain (private mode stays off).
    bool added = false;
    model->addShadowedDomains({"example.net"}, [&] { added = true; });
    settle();
    ASSERT_TRUE(added);
    enter("mail", "Mail");
    enterProcess("mail", "/usr/bin/mail", 10);
    enterFlow(10, "secret.example.net", 3000, 500);
    auto flow = flowOf(10);
    ASSERT_TRUE(flow->shadowed());
    ASSERT_FALSE(status->privateMode().get());
    present();
    // Shown on its process's page: the model refreshes the process's flows.
    std::static_pointer_cast<PresentationProcess>(model->processMap.at(10))->present();
    advance(0.2);
    FlowListRow row(context, flow);
    EXPECT_TRUE(row.domainLabel().redacted());
    EXPECT_TRUE(row.addressLabel().redacted());
    EXPECT_EQ(row.domainLabel().shownText(), "");
    EXPECT_EQ(row.addressLabel().shownText(), "");
    EXPECT_EQ(row.domainLabel().accessibleName(), "");
    EXPECT_EQ(row.statusText(), "Open (Remote)");
    EXPECT_EQ(row.traffic().uploadText(), "500 bytes");
    EXPECT_EQ(row.traffic().downloadText(), "3 KB");
}

TEST_F(DetailRowsTest, AFlowWithoutARemoteEndReadsAddressNotSetAndOneWithoutADomainHasNoFirstLine) {
    enter("mail", "Mail");
    enterProcess("mail", "/usr/bin/mail", 10);
    auto bare = std::make_shared<PresentationFlow>(UUID::random());
    bare->setStatus(FlowStatus::new_);
    send(Op::new_, XPCPayload::flow(10, bare));
    FlowListRow row(context, flowOf(10));
    row.resize(300, 44);
    row.show();
    settle();
    EXPECT_FALSE(row.domainLabel().isVisible());
    EXPECT_EQ(row.addressLabel().shownText(), "Address not set");
    EXPECT_EQ(row.statusText(), "New (Remote)") << "no remote end counts as remote";
}

// An endpoint too wide for its column loses characters in the middle of its address, never its port; one that
// fits is drawn whole.
TEST_F(DetailRowsTest, AnEndpointTooWideForItsColumnKeepsItsPort) {
    struct Case {
        const char* address;
        std::uint16_t port;
        const char* text;
        int rowWidth;
        bool tooWide;
    };
    const Case cases[] = {
        {"2606:2800:220:1:248:1893:25c8:1946", 443, "2606:2800:220:1:248:1893:25c8:1946.443", 300, true},
        {"2606:2800:220:1:248:1893:25c8:1946", 65535, "2606:2800:220:1:248:1893:25c8:1946.65535", 260, true},
        {"93.184.216.34", 443, "93.184.216.34:443", 300, false},
        {"fe80::1", 5353, "fe80::1.5353", 300, false},
    };
    enter("mail", "Mail");
    std::int32_t pid = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        enterProcess("mail", "/usr/bin/mail", ++pid);
        auto flow = std::make_shared<PresentationFlow>(UUID::random());
        flow->setStatus(FlowStatus::open);
        flow->setRemoteEndpoint(Endpoint(*IPAddress::fromString(c.address), std::nullopt, c.port));
        send(Op::new_, XPCPayload::flow(pid, flow));
        FlowListRow row(context, flowOf(pid));
        row.resize(c.rowWidth, 44);
        row.show();
        settle();
        const ElidedLabel& label = row.addressLabel();
        ASSERT_EQ(label.text(), c.text);
        const QString shown = label.displayedText();
        const QFontMetrics metrics(label.font());
        EXPECT_LE(metrics.horizontalAdvance(shown), label.width());
        ASSERT_EQ(metrics.horizontalAdvance(label.text()) > label.width(), c.tooWide) << label.width();
        if (!c.tooWide) {
            EXPECT_EQ(shown, label.text());
            continue;
        }
        const QString port = QString::fromLatin1(c.text).section('.', -1);
        EXPECT_TRUE(shown.endsWith("." + port)) << shown.toStdString();
        EXPECT_TRUE(shown.startsWith("2606:")) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral("…"))) << shown.toStdString();
    }
}

TEST_F(DetailRowsTest, AProcessWithoutFlowsOffersNoDetails) {
    enter("mail", "Mail");
    enterProcess("mail", "/usr/bin/mail", 10);
    enterProcess("mail", "/usr/bin/mail-sync", 11);
    enterFlow(11, "imap.example.com", 100, 10);
    auto idle = std::static_pointer_cast<PresentationProcess>(model->processMap.at(10));
    auto busy = std::static_pointer_cast<PresentationProcess>(model->processMap.at(11));
    for (const auto& process : {idle, busy}) {
        process->setNeedsSync(UISynchronizationType::full, ItemPriority::base);
        process->synchronize();
    }
    ProcessListRow idleRow(context, idle);
    ProcessListRow busyRow(context, busy);
    EXPECT_FALSE(idleRow.detailsButton()->isVisibleTo(&idleRow));
    EXPECT_TRUE(busyRow.detailsButton()->isVisibleTo(&busyRow));
    EXPECT_EQ(busyRow.pidText(), "11");
    EXPECT_EQ(busyRow.pathLabel().text(), "/usr/bin/mail-sync");
    // Heard in a list of buttons, each says whose details it opens.
    EXPECT_EQ(busyRow.detailsButton()->accessibleName(),
              QString("Details of %1 (11)").arg(QString::fromStdString(busy->name())));
}

// The labels' tooltips are markup (so that a name like "<b>" shows as it is); a screen reader offered the
// tooltip as the description would spell out "<qt>". It hears the label's words.
TEST_F(DetailRowsTest, ADetailLabelsDescriptionIsItsPlainText) {
    enter("mail", "Mail");
    enterProcess("mail", "/usr/bin/mail&<sync>", 11);
    enterFlow(11, "imap.example.com", 100, 10);
    auto busy = std::static_pointer_cast<PresentationProcess>(model->processMap.at(11));
    busy->setNeedsSync(UISynchronizationType::full, ItemPriority::base);
    busy->synchronize();
    ProcessListRow process(context, busy);
    FlowListRow flow(context, flowOf(11));
    const struct {
        const char* name;
        const ElidedLabel& label;
    } cases[] = {
        {"process path", process.pathLabel()},
        {"flow domain", flow.domainLabel()},
        {"flow address", flow.addressLabel()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.label.text().isEmpty());
        ASSERT_TRUE(c.label.toolTip().startsWith(QStringLiteral("<qt>"))) << "the tooltip stays rich text";
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(const_cast<ElidedLabel*>(&c.label));
        ASSERT_NE(access, nullptr);
        EXPECT_EQ(access->text(QAccessible::Description), c.label.text());
        EXPECT_FALSE(access->text(QAccessible::Description).contains(QStringLiteral("qt>")));
    }
    EXPECT_EQ(process.pathLabel().text(), "/usr/bin/mail&<sync>");
}

TEST_F(DetailRowsTest, TheMemberRowsLocalTotalFollowsTheSettingAndAGroupHasNothingToShow) {
    auto mail = enter("mail", "Mail");
    BundleListRow row(context, mail);
    row.show();
    EXPECT_EQ(row.localTotalText(), "");
    status->setShowLocalTraffic(true);
    settle();
    EXPECT_EQ(row.localTotalText(), "Zero KB");
    status->setShowLocalTraffic(false);
    settle();
    EXPECT_EQ(row.localTotalText(), "");
    EXPECT_EQ(row.lastActivityText(), "") << "never moved data: name and identifier only";

    auto group = std::make_shared<PresentationBundle>("kestovar.group.system", "system", "System", "/usr/lib/system",
                                                      "", true, false);
    send(Op::new_, XPCPayload::appBundle("__RootBundle", group));
    RootBundleListRow groupRow(context, at("system"));
    std::unique_ptr<QMenu> menu(groupRow.makeContextMenu());
    EXPECT_TRUE(menu->actions().isEmpty());
}

TEST_F(DetailRowsTest, ADomainEntryWithoutANameReadsOthersAndANamedOneIsRedactedInPrivateMode) {
    PresentationDomain unnamed(std::nullopt, "mail", true, StatisticsStruct{100, 20, 0, 0, 0});
    auto named = std::make_shared<PresentationDomain>("news.example.org", "mail", true,
                                                      StatisticsStruct{5000, 300, 0, 0, 0});
    named->setModel(model);
    named->setNeedsSync(UISynchronizationType::full, ItemPriority::base);
    named->synchronize();
    DomainListRow others(context, std::make_shared<PresentationDomain>(unnamed.domain(), "mail", true));
    DomainListRow row(context, named);
    EXPECT_EQ(others.nameLabel().shownText(), "Others");
    EXPECT_EQ(row.nameLabel().shownText(), "news.example.org");
    EXPECT_EQ(row.traffic().uploadText(), "300 bytes");
    EXPECT_EQ(row.traffic().downloadText(), "5 KB");
    status->setPrivateMode(true);
    settle();
    EXPECT_EQ(row.nameLabel().shownText(), "");
    EXPECT_EQ(row.nameLabel().text(), "Other") << "the row holds no domain name at all";
    EXPECT_TRUE(row.nameLabel().toolTip().isEmpty());
}

}  // namespace
}  // namespace kestovar::ui
