#pragma once
// A real presentation tree on the main queue under a manual clock, with the UI
// status model around it; the extension's switch, the connection monitor and
// the file manager are recorded. Applications enter through model-sync updates
// as the extension sends them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/model/PresentationAppTreeModel.h"
#include "app/model/PresentationRootBundle.h"
#include "app/ui/frame/status/UiStatusModel.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui::test {

class UsageModelFixture : public ::testing::Test {
protected:
    UsageModelFixture();
    ~UsageModelFixture() override;

    // An application below the root with `bytes` of remote traffic booked.
    std::shared_ptr<PresentationBundle> enter(const std::string& key, const std::string& name, std::int64_t bytes);
    void book(const std::string& key, std::int64_t bytes, const std::string& domain = "example.com");
    // The popover on screen: the model presents its root and refreshes what is shown.
    void presentRoot();
    // Virtual time for the model's refreshes (100 ms batches, 2 s full syncs).
    void advance(double seconds) { time.advance(seconds); }
    // Past the next full refresh of the presented root and the batch that delivers it.
    void advanceOneFullRefresh() {
        advance(PresentationAppTreeModel::fullUpdatePeriod / 1000.0 + 2 * PresentationAppTreeModel::updatePeriod / 1000.0);
    }
    // One refresh batch of the root and every application, as the model's UI synchronisation
    // delivers it (its throttled batches come at uneven times on a manual clock: the tests
    // deliver the batch themselves rather than wait for one).
    void deliverRefresh();
    std::shared_ptr<PresentationBundle> bundle(const std::string& key) const;
    std::vector<std::string> sortedKeys() const;

    void setFilterOn(bool on);
    void setSessionMode(FilterMode mode);
    void setConnection(ConnectionState state) {
        connection.send(state);
        processAll();
    }

    UiClock time;
    std::shared_ptr<DispatchQueue> main = DispatchQueue::main();
    CurrentValueSubject<ConnectionState> connection{ConnectionState::running};
    std::vector<std::string> revealed;
    // The calls to the filter program's switch, answered by the test when it needs to.
    struct FilterCall {
        bool enable;
        ContentFilterClient::Completion<bool> reply;
    };
    std::vector<FilterCall> filterCalls;
    std::vector<UserActivationRequest> requests;
    // The rule sets the model sent, by unique key and whether the application was allowed.
    std::vector<std::pair<std::string, bool>> ruleSets;
    std::shared_ptr<PresentationAppTreeModel> presentation;
    std::shared_ptr<UiStatusModel> uiModel;
    Cancellable requestSink;
};

}  // namespace kestovar::ui::test
