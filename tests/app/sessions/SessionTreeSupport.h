#pragma once
// The application's presentation tree on the controller's queue, with
// applications entered the way the filter program reports them.
#include <algorithm>
#include <vector>

#include "SessionTestSupport.h"
#include "app/model/PresentationAppTreeModel.h"
#include "app/model/PresentationBundle.h"
#include "app/sessions/TreeSessionPresentation.h"
#include "shared/model/SerializedUpdate.h"

namespace kestovar::testing {

struct TreeOnQueue {
    explicit TreeOnQueue(std::shared_ptr<DispatchQueue> queue)
        : queue(std::move(queue)),
          model(std::make_shared<PresentationAppTreeModel>(this->queue, std::make_shared<PresentationRootBundle>())),
          presentation(std::make_shared<TreeSessionPresentation>(model)) {}

    void addApp(const std::string& key) {
        auto bundle = std::make_shared<PresentationBundle>("id." + key, key, "Name " + key, "/apps/" + key, "", true,
                                                           false);
        model->apply(std::make_shared<const SerializedUpdate>(SerializedUpdate::UpdateType::new_,
                                                              XPCPayload::appBundle("__RootBundle", bundle)));
        queue->flush();
        if (std::find(apps.begin(), apps.end(), key) == apps.end()) apps.push_back(key);
    }
    // What a reconnection to the filter program brings: the whole model again,
    // the same applications as new objects, then the model in step.
    void fullRefresh() {
        using Op = SerializedUpdate::UpdateType;
        model->apply(std::make_shared<const SerializedUpdate>(Op::delete_, XPCPayload::empty()));
        for (const auto& key : std::vector<std::string>(apps)) addApp(key);
        model->apply(std::make_shared<const SerializedUpdate>(Op::update, XPCPayload::completed()));
        queue->flush();
    }
    // Live totals of an application (or "__RootBundle"), remote side; on the queue.
    std::int64_t remoteTotal(const std::string& key) {
        return queue->syncResult([&] {
            return StatisticsRepositoryBase::totalBytes(model->bundleMap.at(key)->statistics().totalRemote().value);
        });
    }
    // Books traffic on an application as a byte report does; on the queue.
    void book(const std::string& key, const std::optional<std::string>& domain, const StatisticsStruct& counters,
              bool remote = true) {
        queue->sync([&] {
            model->bundleMap.at(key)->addStatisticsDelta(
                domain, remote ? FlowTrafficClass::remote : FlowTrafficClass::local, StatisticsDelta(counters), true);
        });
    }

    std::shared_ptr<DispatchQueue> queue;
    std::shared_ptr<PresentationAppTreeModel> model;
    std::shared_ptr<TreeSessionPresentation> presentation;
    std::vector<std::string> apps;
};

}  // namespace kestovar::testing
