/*
 * Puts the page container over a background picture and ties both to the navigation stack and the
 * model's state. A change in either reaches moveBackground, which works out one target offset and
 * jumps or slides to it; paintEvent draws whatever offset is current. The model holds the window
 * through a host that hides it on close and defers its deletion. The factories at the end give the
 * model its window and later pages from the same options.
 */
#include "app/onboarding/ui/OnboardingWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "app/onboarding/ui/BackgroundOffset.h"
#include "app/onboarding/ui/DeadEndPage.h"
#include "app/onboarding/ui/InstallExtensionPage.h"
#include "app/onboarding/ui/OnboardingDonePage.h"
#include "app/onboarding/ui/OnboardingStyle.h"
#include "app/onboarding/ui/OnboardingWelcomePage.h"
#include "app/onboarding/ui/WhatsNewPage.h"
#include "app/ui/frame/base/AccessibleWindowRole.h"
#include "platform/dispatch/DispatchQueue.h"

namespace kestovar::onboarding {

OnboardingWindow::OnboardingWindow(OnboardingUiStatusModel& model, std::shared_ptr<ui::NavigationModel> navigation,
                                   OnboardingWindowOptions options, const OnboardingWindowHost* host)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      model_(model),
      navigation_(std::move(navigation)),
      options_(std::move(options)),
      host_(host) {
    // Before anything a screen reader could hear of: the first query makes the interface it keeps.
    ui::registerAccessibleWindowClass(staticMetaObject);
    setObjectName(QStringLiteral("OnboardingWindow"));
    // What the window list and a screen reader call it.
    setWindowTitle(localizedText("Kestovar setup", "Onboarding window title"));
    setAccessibleName(windowTitle());
    paintBackground();
    setFixedSize(kWidth, kHeight);
    // The root page is made here, not by a push from the model. Both this call and the container
    // use the members, since the parameters have been moved from.
    auto root = std::dynamic_pointer_cast<ui::WidgetPage>(makeOnboardingPage(OnboardingPage::welcome, model, options_));
    container_ = new ui::NavContainer(navigation_, root, pageSpring(), this);
    container_->setReduceMotion(options_.reduceMotion);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(container_);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Centred in the area left free by task bars: for 1920 by 1040 at the origin the centre is
        // (959, 519), so the window goes to (639, 279).
        move(area.center() - QPoint(kWidth / 2, kHeight / 2));
    }

    slide_.setDuration(kBackgroundAnimationMs);
    slide_.setEasingCurve(backgroundSpring());
    // Each step is stored as the current offset, so a slide cut short leaves the position from
    // which the next one starts.
    connect(&slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        backgroundOffset_ = v.toDouble();
        update();
    });
    // The callbacks hold the window weakly, so a delivery that comes after its destruction does
    // nothing.
    QPointer<OnboardingWindow> guard(this);
    auto changed = [guard](const auto&) {
        if (guard) guard->moveBackground();
    };
    navigation_->stackDepth.publisher().sink(changed).store(subscriptions_);
    model_.state().publisher().sink(changed).store(subscriptions_);
}

// Subscriptions go first, before the other members and the child pages are torn down.
OnboardingWindow::~OnboardingWindow() { subscriptions_.clear(); }

// Null when the stack is empty or its top view is not a widget page.
QWidget* OnboardingWindow::topPage() const {
    const auto& stack = navigation_->viewStack();
    if (stack.empty()) return nullptr;
    const auto page = std::dynamic_pointer_cast<ui::WidgetPage>(stack.back().view);
    return page ? page->widget() : nullptr;
}

void OnboardingWindow::moveBackground() {
    // The container keeps its root page on the stack: the pages pushed are one fewer.
    const double target = onboardingBackgroundOffset(model_.state().get(), navigation_->stackDepth.get() - 1);
    // One step can change both the stack depth and the state and so call this twice. The second
    // call finds the same target and must not restart a running slide. A slide that stopped short
    // of its target is still taken up again.
    if (target == backgroundTarget_ && (slide_.state() == QAbstractAnimation::Running || target == backgroundOffset_))
        return;
    backgroundTarget_ = target;
    slide_.stop();
    if (!animated_) {
        backgroundOffset_ = target;
        update();
        return;
    }
    slide_.setStartValue(backgroundOffset_);
    slide_.setEndValue(target);
    slide_.start();
}

void OnboardingWindow::paintBackground() {
    // Drawn in the window's own colours: the pages' texts take the same palette.
    const qreal ratio = devicePixelRatioF();
    // The picture must still cover the window at the far end of the slide, with 40 to spare. Were
    // the end at -200, the width would be 640 + 200 + 40 = 880 and the right edge would come to
    // rest at 680.
    const QSize size(kWidth - static_cast<int>(kOnboardingBackgroundEnd) + 40, kHeight);
    background_ =
        onboardingBackground(qRound(size.width() * ratio), qRound(size.height() * ratio), palette());
    // The picture was made in device pixels; the ratio makes the painter draw it at its logical
    // size.
    background_.setDevicePixelRatio(ratio);
    update();
}

void OnboardingWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    p.drawPixmap(QPointF(backgroundOffset_, kOnboardingBackgroundVerticalOffset), background_);
}

void OnboardingWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The picture is cached with the palette's colours baked in, so a theme switch needs a new
    // one.
    if (event->type() == QEvent::PaletteChange) paintBackground();
}

void OnboardingWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The first placement is never animated; later ones are, unless motion is reduced.
    QPointer<OnboardingWindow> guard(this);
    const bool animate = !options_.reduceMotion;
    // Queued, so placements made during the current turn of the main queue still jump. The flag is
    // copied because the window may be gone when the task runs.
    DispatchQueue::main()->async([guard, animate] {
        if (guard) guard->animated_ = animate;
    });
}

void OnboardingWindow::closeEvent(QCloseEvent* event) {
    // A refusal keeps the window up while the quit guard is asked; the host pointer tells the
    // model which window is closing.
    if (model_.windowShouldClose(host_))
        event->accept();
    else
        event->ignore();
}

// Qt gives a default button its Return key only inside a dialog, and this is a plain widget, so
// the key is passed on by hand. A hidden or disabled button leaves the key to the base class.
void OnboardingWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (auto* page = qobject_cast<OnboardingPageWidget*>(topPage())) {
            QPushButton* button = page->defaultButton();
            if (button && button->isVisible() && button->isEnabled()) {
                button->click();
                // Leaves at once, as the click may already have changed the page.
                return;
            }
        }
    }
    QWidget::keyPressEvent(event);
}

OnboardingWindowWidgetHost::OnboardingWindowWidgetHost(OnboardingUiStatusModel& model,
                                                       std::shared_ptr<ui::NavigationModel> navigation,
                                                       OnboardingWindowOptions options)
    : window_(new OnboardingWindow(model, std::move(navigation), std::move(options), this)) {}

OnboardingWindowWidgetHost::~OnboardingWindowWidgetHost() {
    // The model may let go from inside one of the window's own events.
    if (window_) {
        window_->hide();
        window_->deleteLater();
    }
}

void OnboardingWindowWidgetHost::show() {
    if (!window_) return;
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void OnboardingWindowWidgetHost::close() {
    // Hidden rather than closed: a close would ask the model whether to quit.
    if (window_) window_->hide();
}

bool OnboardingWindowWidgetHost::isVisible() const { return window_ && window_->isVisible(); }

ui::AnyView makeOnboardingPage(OnboardingPage page, OnboardingUiStatusModel& model,
                               const OnboardingWindowOptions& options) {
    QWidget* widget = nullptr;
    // There is no default case, so a compiler that checks enum switches can report a page added
    // without a widget here.
    switch (page) {
        case OnboardingPage::welcome:
            widget = new OnboardingWelcomePage(model);
            break;
        case OnboardingPage::whatsNew:
            widget = new WhatsNewPage(model);
            break;
        case OnboardingPage::installExtension:
            widget = new InstallExtensionPage(model, options.openHelp);
            break;
        case OnboardingPage::done:
            widget = new OnboardingDonePage(model);
            break;
        case OnboardingPage::deadEnd:
            widget = new DeadEndPage(model);
            break;
    }
    return std::make_shared<ui::WidgetPage>(std::string(onboardingPageName(page)), widget);
}

OnboardingUiStatusModel::Environment onboardingWidgetEnvironment(OnboardingWindowOptions options,
                                                                std::shared_ptr<OnboardingQuitGuard> quitGuard) {
    OnboardingUiStatusModel::Environment environment;
    // Options are captured by value because both factories are called long after this function has
    // returned.
    environment.makeWindow = [options](OnboardingUiStatusModel& model, std::shared_ptr<ui::NavigationModel> navigation) {
        return std::make_unique<OnboardingWindowWidgetHost>(model, std::move(navigation), options);
    };
    environment.makePage = [options](OnboardingPage page, OnboardingUiStatusModel& model) {
        return makeOnboardingPage(page, model, options);
    };
    environment.quitGuard = std::move(quitGuard);
    return environment;
}

// Null when the model has no window, when its host is of another kind, or when the widget is
// already gone.
OnboardingWindow* onboardingWindowOf(const OnboardingUiStatusModel& model) {
    const auto* host = dynamic_cast<const OnboardingWindowWidgetHost*>(model.onboardingWindow());
    return host ? host->window() : nullptr;
}

}  // namespace kestovar::onboarding
