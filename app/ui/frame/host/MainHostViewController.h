#pragma once
// The content of the popover window: makes the navigation model of the
// popover's pages, hands it and the UI status model to the main view, tells the
// status and presentation models while the content is on screen, and handles
// the popover's keys: Escape closes the search bar, else asks the owner to
// close the popover; the search shortcut opens the search bar.
#include <QWidget>
#include <functional>
#include <memory>
#include <variant>

#include "app/ui/frame/host/HostStatusModel.h"
#include "app/ui/frame/navigation/NavigationModel.h"
#include "platform/reactive/Subjects.h"

class QKeyEvent;

namespace kestovar::ui {

// What every view of the popover takes from its host.
struct HostEnvironment {
    HostStatusModel& uiStatusModel;
    std::shared_ptr<NavigationModel> navigation;
    // The desktop's reduce-motion setting, for whoever builds the page container.
    AnyPublisher<bool> reduceMotion;
};

class MainHostViewController final : public QWidget {
    Q_OBJECT
public:
    // Builds the popover's main view; none gives the placeholder main view.
    using MainViewFactory = std::function<QWidget*(const HostEnvironment&)>;

    // `reduceMotion` (the default never sends) reaches the main view through its environment.
    explicit MainHostViewController(std::shared_ptr<HostStatusModel> uiStatusModel,
                                    MainViewFactory makeMainView = nullptr, QWidget* parent = nullptr,
                                    AnyPublisher<bool> reduceMotion = {});
    ~MainHostViewController() override;

    HostStatusModel& uiStatusModel() const { return *uiStatusModel_; }
    const std::shared_ptr<NavigationModel>& mainViewNavModel() const { return mainViewNavModel_; }
    // Sends when the content asks its owner to close the popover.
    AnyPublisher<std::monostate> closeParentPublisher() const { return closeParentSubject_; }
    QWidget* mainView() const { return mainView_; }

    // Escape, also forwarded by the popover's window.
    void cancelOperation();

    // The key as the status model's shortcut handling sees it.
    static KeyPress keyPressOf(const QKeyEvent& event);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setPresented(bool presented);

    std::shared_ptr<HostStatusModel> uiStatusModel_;
    std::shared_ptr<NavigationModel> mainViewNavModel_;
    PassthroughSubject<std::monostate> closeParentSubject_;
    QWidget* mainView_ = nullptr;
    Cancellable placeholderReduceMotion_;
};

}  // namespace kestovar::ui
