#pragma once
// Draws the two slots of a NavigationModel and animates every change of the top
// page: a push slides the new page in from the right over the old one, which
// drifts half a width to the left; a pop slides the top page out to the right
// and uncovers the previous one. With reduce motion the pages cross-fade.
#include <QEasingCurve>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "app/ui/frame/navigation/NavigationModel.h"
#include "app/ui/frame/navigation/WidgetPage.h"

namespace kestovar::ui {

class NavContainer final : public QWidget {
    Q_OBJECT
public:
    static constexpr double animationsDuration = 0.3;

    // `animation`: the slide's curve; none gives ease-in-out over animationsDuration.
    NavContainer(std::shared_ptr<NavigationModel> model, std::shared_ptr<WidgetPage> content,
                 std::optional<QEasingCurve> animation = std::nullopt, QWidget* parent = nullptr);
    ~NavContainer() override;

    const std::shared_ptr<NavigationModel>& model() const { return model_; }
    void setReduceMotion(bool reduceMotion);
    bool reduceMotion() const { return reduceMotion_; }

    // What a slot shows now, for the owner and for tests.
    QWidget* pageWidget(NavigationModel::TopView slot) const;
    double offset(NavigationModel::TopView slot) const;
    bool isSliding() const { return slide_.state() == QAbstractAnimation::Running; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Slot {
        QWidget* frame = nullptr;  // clips the page
        QPointer<QWidget> page;
        double offset = 0;
        double zIndex = 0;
        double startOffset = 0;
        double endOffset = 0;
        bool filled = false;
    };

    Slot& slot(NavigationModel::TopView which);
    const Slot* slotOrNull(NavigationModel::TopView which) const;
    void slotChanged(NavigationModel::TopView which, const AnyView& view);
    void enter(NavigationModel::TopView which);
    void fadeIn(Slot& entering);
    void scheduleEndStep();
    void slideTo(double progress);
    void relayout();

    std::shared_ptr<NavigationModel> model_;
    std::shared_ptr<WidgetPage> content_;
    bool reduceMotion_ = false;
    bool fadeAnimated_ = false;
    bool placingRoot_ = false;
    unsigned generation_ = 0;  // a delayed step of an older transition does nothing
    Slot one_;
    Slot two_;
    QVariantAnimation slide_;
    std::vector<Cancellable> subscriptions_;
};

}  // namespace kestovar::ui
