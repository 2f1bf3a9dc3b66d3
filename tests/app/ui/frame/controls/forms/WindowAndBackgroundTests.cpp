// The host window, the translucent background and the busy bar.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

#include "app/ui/frame/controls/forms/HostingWindowController.h"
#include "app/ui/frame/controls/forms/ProgressIndicator.h"
#include "app/ui/frame/controls/forms/VisualEffectView.h"
#include "platform/log/Log.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui {
namespace {

// Checks a window from its host down to its background and busy bar. The controller tests follow
// the ownership chain from window to optional effect view to root view, and its end when the
// controller goes away. The effect tests first check the pure mapping from an effect to a style
// and from a style to a colour, then a live view that applies the result, reacts to focus and
// yields to requests from widgets inside it. The progress tests check the order in which the flag
// and the caller's configuration take hold.
TEST(HostingWindowControllerTest, AnOpaqueWindowHoldsTheRootViewCentred) {
    auto* root = new QLabel("Welcome");
    root->setMinimumSize(300, 200);
    HostingWindowController controller(root);
    QWidget* window = controller.window();
    EXPECT_TRUE(window->isWindow());
    EXPECT_EQ(root->window(), window);
    EXPECT_FALSE(window->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(controller.effectView(), nullptr);
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::NoDropShadowWindowHint));
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // Centres are whole pixels, so a combined offset of two is allowed for rounding.
    EXPECT_LE((window->frameGeometry().center() - screenCentre).manhattanLength(), 2);
    EXPECT_GE(window->width(), 300);
}

TEST(HostingWindowControllerTest, WithTheEffectTheRootViewSitsOnATranslucentBackground) {
    auto* root = new QLabel("Installing");
    // The third argument turns the effect on. The root view is then no direct child of the window:
    // the effect view sits between them.
    HostingWindowController controller(root, Qt::WindowCloseButtonHint, true);
    EXPECT_TRUE(controller.window()->testAttribute(Qt::WA_TranslucentBackground));
    ASSERT_NE(controller.effectView(), nullptr);
    EXPECT_EQ(root->parentWidget(), controller.effectView());
    EXPECT_EQ(controller.effectView()->parentWidget(), controller.window());
}

TEST(HostingWindowControllerTest, ReleasingTheControllerClosesItsWindowAndSaysSo) {
    // The capture is created outside the inner scope so that it still exists when the controller's
    // destructor writes its message.
    LogCapture capture;
    // QPointer becomes null when its object is destroyed, so the test can ask about the label
    // after the controller has gone without touching freed memory.
    QPointer<QLabel> root = new QLabel("About");
    {
        HostingWindowController controller(root);
        controller.showWindow();
        EXPECT_TRUE(controller.window()->isVisible());
    }
    EXPECT_TRUE(root.isNull());
    EXPECT_TRUE(capture.contains("HostingWindowController", "Deinitializing HostingWindowController"));
}

TEST(VisualEffectTest, EffectsMapToMaterialBlendingAndAppearance) {
    using K = VisualEffect::Kind;
    using M = VisualEffectMaterial::Kind;
    using EM = EffectMaterial;
    using B = EffectBlending;
    using A = EffectAppearance;
    struct Case {
        VisualEffect effect;
        VisualEffectStyle style;
    };
    // For the light and dark kinds the flag beside the material picks the blending: headerView
    // with false blends within the window, with true behind it. For the adaptive kind the material
    // decides instead: titlebar stays within despite true, and windowBackground goes behind
    // despite false. The system kinds are given no material and use contentBackground.
    const std::vector<Case> cases{
        {{K::system, {}}, {EM::contentBackground, B::behindWindow, A::inherited}},
        {{K::systemLight, {}}, {EM::contentBackground, B::behindWindow, A::light}},
        {{K::systemDark, {}}, {EM::contentBackground, B::behindWindow, A::dark}},
        {{K::light, {M::headerView, false}}, {EM::headerView, B::withinWindow, A::light}},
        {{K::dark, {M::headerView, true}}, {EM::headerView, B::behindWindow, A::dark}},
        {{K::adaptive, {M::titlebar, true}}, {EM::titlebar, B::withinWindow, A::inherited}},
        {{K::adaptive, {M::windowBackground, false}}, {EM::windowBackground, B::behindWindow, A::inherited}},
        {{K::adaptive, {M::defaultMaterial, false}}, {EM::contentBackground, B::behindWindow, A::inherited}},
        {{K::dark, {M::contentBackground, false}}, {EM::contentBackground, B::withinWindow, A::dark}},
        {{K::light, {M::behindPageBackground, true}}, {EM::underPageBackground, B::behindWindow, A::light}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(visualEffectStyle(cases[i].effect), cases[i].style) << i;
    }
}

TEST(VisualEffectTest, TheFillFollowsTheAppearanceAndIsTranslucent) {
    QPalette inherited;
    // An unusual green makes it plain that the inherited fill was taken from this palette. Its
    // lightness is (200 + 10) / 2 = 105, which meets neither the dark limit of 80 nor the light
    // limit of 200 below, so those fills cannot be the inherited colour.
    inherited.setColor(QPalette::Base, QColor(10, 200, 10));
    const auto own = visualEffectColor({EffectMaterial::contentBackground, EffectBlending::behindWindow,
                                        EffectAppearance::inherited}, inherited);
    // QColor::rgb() leaves the alpha out, so the translucency needs its own check.
    EXPECT_EQ(own.rgb(), QColor(10, 200, 10).rgb());
    EXPECT_LT(own.alphaF(), 1.0);
    const auto dark = visualEffectColor({EffectMaterial::contentBackground, EffectBlending::behindWindow,
                                         EffectAppearance::dark}, inherited);
    const auto light = visualEffectColor({EffectMaterial::contentBackground, EffectBlending::behindWindow,
                                          EffectAppearance::light}, inherited);
    EXPECT_LT(dark.lightness(), 80);
    EXPECT_GT(light.lightness(), 200);
}

TEST(VisualEffectViewTest, NoEffectHidesTheBackgroundAndAnEffectShowsItAgain) {
    QWidget window;
    auto* background = new VisualEffectView(std::nullopt, &window);
    window.show();
    // Showing a window also shows its children unless they were hidden explicitly, so a view
    // without an effect has to hide itself.
    EXPECT_FALSE(background->isVisible());
    background->setEffect(VisualEffect{VisualEffect::Kind::systemDark, {}});
    EXPECT_TRUE(background->isVisible());
    EXPECT_LT(background->palette().color(QPalette::Window).lightness(), 80);
    // Going from the dark effect to the default one must also drop the dark palette, so the view's
    // colour matches the window's again.
    background->setEffect(VisualEffect{});
    EXPECT_EQ(background->palette().color(QPalette::Window), window.palette().color(QPalette::Window));
}

TEST(VisualEffectViewTest, FocusInsideEmphasizesTheBackground) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* background = new VisualEffectView(VisualEffect{}, &window);
    auto* inside = new QLineEdit(background);
    auto* outside = new QLineEdit(&window);
    layout->addWidget(background);
    layout->addWidget(outside);
    window.show();
    // A widget gets keyboard focus only in the active window, so the window is activated before
    // the focus moves.
    QApplication::setActiveWindow(&window);
    inside->setFocus();
    test::processAll();
    EXPECT_TRUE(background->isEmphasized());
    outside->setFocus();
    test::processAll();
    EXPECT_FALSE(background->isEmphasized());
}

// The configuration runs after the indicator has set its own range, so it has the last word. A
// range of 0 to 0 is how QProgressBar shows a busy state, and a maximum of 1 stands for stopped.
TEST(ProgressIndicatorTest, AnimatingIsBusyAndTheConfigurationRunsLast) {
    int configurations = 0;
    bool forceBusy = false;
    ProgressIndicator indicator([&](QProgressBar& bar) {
        ++configurations;
        if (forceBusy) bar.setRange(0, 0);
    });
    EXPECT_EQ(indicator.maximum(), 1) << "stopped at creation";
    indicator.setAnimating(true);
    EXPECT_EQ(indicator.minimum(), 0);
    EXPECT_EQ(indicator.maximum(), 0);
    indicator.setAnimating(false);
    EXPECT_EQ(indicator.maximum(), 1);
    EXPECT_FALSE(indicator.isAnimating());
    forceBusy = true;
    // The flag is already false here, yet the configuration must run again for forceBusy to take
    // effect.
    indicator.setAnimating(false);
    EXPECT_EQ(indicator.maximum(), 0) << "the configuration overrides the flag";
    // One run at creation and one for each of the three setAnimating calls, including the one that
    // repeats false.
    EXPECT_EQ(configurations, 4);
}

}  // namespace
}  // namespace kestovar::ui

namespace kestovar::ui {
namespace {

TEST(VisualEffectViewTest, TheFirstRequestNamingAnEffectWinsWhileItsWidgetLives) {
    const VisualEffect own{};
    const VisualEffect dark{VisualEffect::Kind::systemDark, {}};
    const VisualEffect light{VisualEffect::Kind::systemLight, {}};
    QWidget window;
    auto* background = new VisualEffectView(own, &window);
    auto* first = new QWidget(background);
    // The extra widget in between means that a request has to find the background through more
    // than its direct parent.
    auto* second = new QLabel(new QWidget(background));  // two levels down
    window.show();

    preferVisualEffect(first, std::nullopt);
    preferVisualEffect(second, dark);
    EXPECT_EQ(background->effect(), dark) << "a request of none takes no place";
    // Although this widget asked first, it asked for none. Its place in the order starts with this
    // call, behind the dark request.
    preferVisualEffect(first, light);
    EXPECT_EQ(background->effect(), dark) << "the earlier request keeps winning";
    // Withdrawing the dark request brings up the light one, which was kept while it was outranked.
    preferVisualEffect(second, std::nullopt);
    EXPECT_EQ(background->effect(), light);
    delete first;
    EXPECT_EQ(background->effect(), own) << "a request ends with its widget";
    // With no requests left the view falls back to its own effect, so it stays visible. A view
    // whose own effect is empty would be hidden.
    EXPECT_TRUE(background->isVisible());
}

}  // namespace
}  // namespace kestovar::ui
