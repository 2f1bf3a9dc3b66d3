#pragma once
// The details page of one process: a header with the back button, the
// process's name and path, then its flows, or, while private mode is on, a
// notice in their place. It presents its process to the model while on screen
// and refreshes it in full every 2000 ms. The flow rows are made as they
// scroll into view: a process with thousands of flows opens at once.
#include <memory>

#include "app/model/PresentationProcess.h"
#include "app/ui/usage/details/DetailsPageView.h"

class QLabel;
class QScrollArea;

namespace kestovar::ui {

class LazyRowColumn;
class ElidedLabel;

class ProcessDetailsView : public DetailsPageView {
    Q_OBJECT
public:
    static constexpr const char* kViewId = "ProcessDetailsView";

    ProcessDetailsView(UsageViewContext context, std::shared_ptr<PresentationProcess> process,
                       QWidget* parent = nullptr);
    ~ProcessDetailsView() override;

    const std::shared_ptr<PresentationProcess>& process() const { return process_; }
    void refresh() override;

    const ElidedLabel& nameLabel() const { return *name_; }
    const ElidedLabel& pathLabel() const { return *path_; }
    const LazyRowColumn& flows() const { return *flows_; }
    QScrollArea* flowsScrollArea() const { return scroll_; }
    // Shown in place of the flows while private mode is on.
    bool privateNoticeShown() const;

protected:
    void presentItem() override;
    void refreshPeriodically() override;

private:
    void refreshPresentedProcess();
    void followReplacedProcess();

    std::shared_ptr<PresentationProcess> process_;
    ElidedLabel* name_;
    ElidedLabel* path_;
    QScrollArea* scroll_;
    LazyRowColumn* flows_;
    QLabel* notice_;
};

std::shared_ptr<WidgetPage> makeProcessDetailsPage(const UsageViewContext& context,
                                                   std::shared_ptr<PresentationProcess> process);
void openProcessDetails(const UsageViewContext& context, std::shared_ptr<PresentationProcess> process);

}  // namespace kestovar::ui
