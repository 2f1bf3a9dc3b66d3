#pragma once
// A real presentation model on the main queue, fed with model-sync envelopes,
// a real UI status model over it and a navigation stack, on virtual time: what
// the rows and details pages see in the application.
#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/model/PresentationAppTreeModel.h"
#include "app/model/PresentationFlow.h"
#include "app/model/PresentationProcess.h"
#include "app/model/PresentationRootBundle.h"
#include "app/ui/frame/access/UniversalAccess.h"
#include "app/ui/frame/navigation/NavigationModel.h"
#include "app/ui/frame/status/UiStatusModel.h"
#include "app/ui/usage/rows/UsageViewContext.h"
#include "shared/model/IPAddress.h"
#include "shared/settings/Keys.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui::test {

class UsageModelFixture : public ::testing::Test {
protected:
    using Op = SerializedUpdate::UpdateType;

    void SetUp() override {
        UniversalAccess::setShared(std::make_shared<UniversalAccess>(nullptr));
        // A day in 2026, so that activity times are not the reference date itself.
        time.clock().setNow(Date::sinceUnixEpoch(1797249600));
        // Listed whatever their traffic.
        ASSERT_TRUE(keys::showAllApplications().write(true));
        main->drain();
        model = PresentationAppTreeModel::make(main, std::make_shared<PresentationRootBundle>());
        UiStatusModel::Services services;
        services.setFilter = [](bool, ContentFilterClient::Completion<bool>) {};
        services.connectionState = connection;
        services.calendar = Calendar::fixed("UTC");
        services.revealFile = [this](const std::string& path) { revealed.push_back(path); };
        status = UiStatusModel::make(model, services);
        context = UsageViewContext{status, navigation};
        settle();
    }
    void TearDown() override {
        settle();
        model->setPresented(false);
        status.reset();
        model->setRuleSetSender(nullptr);
        model.reset();
        settle();
    }

    // Lets the hops between the main queue and the model's UI queue run out.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            processAll();
            if (model) model->uiUpdateQueue->flush();
        }
        processAll();
    }
    // Moves virtual time in animation frames; after each frame the model's UI
    // queue (a thread of its own) and the main queue run out, as a live loop would.
    void advance(double seconds) {
        double left = seconds;
        while (left > 1e-9) {
            const double step = std::min(left, 1.0 / 60);
            time.advance(step);
            left -= step;
            settle();
        }
    }
    void send(Op op, XPCPayload payload) {
        model->apply(std::make_shared<const SerializedUpdate>(op, std::move(payload)));
        settle();
    }
    std::shared_ptr<PresentationBundle> enter(const std::string& key, const std::string& name,
                                              const std::string& parent = "__RootBundle", bool hidden = false) {
        auto bundle = std::make_shared<PresentationBundle>("org.example." + key, key, name, "/usr/bin/" + key, "",
                                                           true, hidden);
        send(Op::new_, XPCPayload::appBundle(parent, bundle));
        return at(key);
    }
    std::shared_ptr<PresentationBundle> at(const std::string& key) { return model->bundleMap.at(key); }
    void enterProcess(const std::string& parent, const std::string& path, std::int32_t pid) {
        send(Op::new_, XPCPayload::appProcess(parent, std::make_shared<PresentationProcess>(path, pid)));
    }
    // A flow to `hostName` (as the DNS answer named it) with its byte counts.
    UUID enterFlow(std::int32_t pid, const std::string& hostName, std::int64_t in, std::int64_t out) {
        const UUID id = UUID::random();
        auto flow = std::make_shared<PresentationFlow>(id);
        flow->setStatus(FlowStatus::open);
        flow->setRemoteEndpoint(Endpoint(*IPAddress::fromString("93.184.216.34"), hostName, 443));
        flow->updateDomain();
        send(Op::new_, XPCPayload::flow(pid, flow));
        traffic(id, in, out);
        return id;
    }
    void traffic(const UUID& flow, std::int64_t in, std::int64_t out) {
        auto delta = std::make_shared<StatisticsDelta>(StatisticsStruct{in, out, 0, 0, Clock::current()->now().timeIntervalSinceReferenceDate()});
        send(Op::update, XPCPayload::flowStatisticsDelta(flow, delta));
    }
    // Shows the popover's content as far as the model is concerned and lets one
    // refresh window pass, so displayed values are current.
    void present() {
        status->setPresented(true);
        settle();
        advance(0.2);
    }
    void setFiltering(bool globalFilter, FilterMode session = FilterMode::normal) {
        ActivationStatus activation;
        activation.globalFilter = globalFilter;
        status->setActivationStatus(activation);
        SessionsStatus sessions;
        sessions.filterMode = session;
        status->setSessionStatus(sessions);
        settle();
    }

    UiClock time;
    std::shared_ptr<DispatchQueue> main = DispatchQueue::main();
    CurrentValueSubject<ConnectionState> connection{ConnectionState::running};
    std::shared_ptr<PresentationAppTreeModel> model;
    std::shared_ptr<UiStatusModel> status;
    std::shared_ptr<NavigationModel> navigation = std::make_shared<NavigationModel>();
    UsageViewContext context;
    std::vector<std::string> revealed;
};

}  // namespace kestovar::ui::test
