#pragma once
// The rows of the details pages: one domain of a top-domain list, one flow of
// a process, one process of an application. Every name, address and path in
// them comes from another program or the network and is drawn as plain text.
// While private mode is on they show no domain name at all.
#include <QToolButton>
#include <QWidget>
#include <memory>
#include <vector>

#include "app/model/PresentationDomain.h"
#include "app/model/PresentationFlow.h"
#include "app/model/PresentationProcess.h"
#include "app/ui/usage/rows/UsageViewContext.h"

class QLabel;

namespace kestovar::ui {

class ElidedLabel;
class TrafficColumn;

class DomainListRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 34;
    DomainListRow(UsageViewContext context, std::shared_ptr<PresentationDomain> domain, QWidget* parent = nullptr);
    ~DomainListRow() override;

    const std::shared_ptr<PresentationDomain>& domain() const { return domain_; }
    void refresh();
    const ElidedLabel& nameLabel() const { return *name_; }
    const TrafficColumn& traffic() const { return *traffic_; }

private:
    UsageViewContext context_;
    std::shared_ptr<PresentationDomain> domain_;
    ElidedLabel* name_;
    TrafficColumn* traffic_;
    RefreshScheduler scheduler_;
    std::vector<Cancellable> subscriptions_;
};

class FlowListRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaximumHeight = 44;
    FlowListRow(UsageViewContext context, std::shared_ptr<PresentationFlow> flow, QWidget* parent = nullptr);
    ~FlowListRow() override;

    const std::shared_ptr<PresentationFlow>& flow() const { return flow_; }
    void refresh();
    const ElidedLabel& domainLabel() const { return *domain_; }
    const ElidedLabel& addressLabel() const { return *address_; }
    QString statusText() const;
    const TrafficColumn& traffic() const { return *traffic_; }

private:
    UsageViewContext context_;
    std::shared_ptr<PresentationFlow> flow_;
    ElidedLabel* domain_;
    ElidedLabel* address_;
    QLabel* status_;
    TrafficColumn* traffic_;
    RefreshScheduler scheduler_;
    std::vector<Cancellable> subscriptions_;
};

class ProcessListRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 44;
    ProcessListRow(UsageViewContext context, std::shared_ptr<PresentationProcess> process, QWidget* parent = nullptr);
    ~ProcessListRow() override;

    const std::shared_ptr<PresentationProcess>& process() const { return process_; }
    void refresh();
    QString pidText() const;
    const ElidedLabel& pathLabel() const { return *path_; }
    QString totalText() const;
    QToolButton* detailsButton() const { return details_; }

signals:
    void detailsRequested(std::shared_ptr<kestovar::PresentationProcess> process);

private:
    UsageViewContext context_;
    std::shared_ptr<PresentationProcess> process_;
    QLabel* pid_;
    ElidedLabel* path_;
    QLabel* total_;
    QToolButton* details_;
    RefreshScheduler scheduler_;
    std::vector<Cancellable> subscriptions_;
};

}  // namespace kestovar::ui
