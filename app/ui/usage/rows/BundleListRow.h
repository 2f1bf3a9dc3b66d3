#pragma once
// The row of one application inside a details page (the members of a group):
// the allow check box while filtering, the icon greyed when blocked, the name
// with its identifier and last activity, the totals and a details chevron.
#include <QCheckBox>
#include <QToolButton>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/model/PresentationBundle.h"
#include "app/ui/usage/rows/UsageViewContext.h"

class QLabel;
class QMenu;

namespace kestovar::ui {

class AppIconView;
class ElidedLabel;

class BundleListRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 44;
    static constexpr int kIconSide = 38;

    BundleListRow(UsageViewContext context, std::shared_ptr<PresentationBundle> bundle, QWidget* parent = nullptr);
    ~BundleListRow() override;

    const std::string& uniqueKey() const { return uniqueKey_; }
    const std::shared_ptr<PresentationBundle>& bundle() const { return bundle_; }
    void refresh();

    QCheckBox* checkBox() const { return checkBox_; }
    QToolButton* detailsButton() const { return details_; }
    const AppIconView& icon() const { return *icon_; }
    const ElidedLabel& nameLabel() const { return *name_; }
    const ElidedLabel& identifierLabel() const { return *identifier_; }
    QString lastActivityText() const;
    QString totalText() const;
    QString localTotalText() const;
    QMenu* makeContextMenu();

signals:
    void toggledByUser(bool enabled);
    void detailsRequested(std::shared_ptr<kestovar::PresentationBundle> bundle);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void checkBoxClicked(bool checked);

    UsageViewContext context_;
    std::shared_ptr<PresentationBundle> bundle_;
    std::string uniqueKey_;
    QCheckBox* checkBox_;
    AppIconView* icon_;
    ElidedLabel* name_;
    ElidedLabel* identifier_;
    QLabel* lastActivity_;
    QLabel* total_;
    QLabel* localTotal_;
    QToolButton* details_;
    RefreshScheduler scheduler_;
    std::vector<Cancellable> subscriptions_;
};

}  // namespace kestovar::ui
