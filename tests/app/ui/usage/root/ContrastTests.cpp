// The secondary texts of the popover's views, measured on their pixels in a
// light and in a dark desktop scheme whose placeholder role is near-black: the
// empty list's note, the automatic profile's name, the limit card's footnote,
// the search field's placeholder. Each must reach 4.5:1 on its ground.
#include <gtest/gtest.h>

#include <QLabel>
#include <QVBoxLayout>
#include <functional>

#include "app/ui/frame/host/FocusableTextField.h"
#include "app/ui/usage/list/AppListView.h"
#include "app/ui/usage/overlay/InfoOverflayView.h"
#include "app/ui/usage/overlay/OverlayContainer.h"
#include "app/ui/usage/profile/ProfileSelector.h"
#include "tests/app/ui/support/ContrastSupport.h"
#include "tests/app/ui/usage/support/UsageTestModel.h"

namespace kestovar::ui {
namespace {

class ContrastTest : public test::UsageModelFixture {
protected:
    // A window of the popover's width holding `content`, in `palette`.
    QWidget& windowWith(QWidget* content, const QPalette& palette) {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
        window->setPalette(palette);
        window->resize(320, 433);
        window->show();
        test::processAll();
        return *window;
    }
    std::unique_ptr<QWidget> window;
};

TEST_F(ContrastTest, EverySecondaryTextReadsInLightAndInDark) {
    struct View {
        const char* name;
        // Makes the view (for the window) and says which widget holds the text to measure.
        std::function<QWidget*(QWidget*& measured)> make;
    };
    const std::vector<View> views = {
        {"empty list note",
         [&](QWidget*& measured) {
             AppListView::Rows rows;
             rows.make = [](const std::shared_ptr<PresentationBundle>&) { return new QWidget; };
             auto* list = new AppListView(uiModel, rows, OverlayActions{});
             measured = list->emptyNote();
             return list;
         }},
        {"automatic profile's name",
         [&](QWidget*& measured) {
             ActivationStatus status = uiModel->activationStatus().get();
             status.profileActivation = ProfileActivation::automatic;
             status.localizedProfileName = "Work";
             uiModel->setActivationStatus(status);
             test::processAll();
             auto* selector = new ProfileSelector(uiModel, PopoverActions{});
             selector->setMinimumHeight(30);
             measured = selector->nameText();
             return selector;
         }},
        {"limit card footnote",
         [&](QWidget*& measured) {
             setFilterOn(true);
             setSessionMode(FilterMode::lockdown);
             auto* container = new OverlayContainer(uiModel, OverlayActions{});
             auto* info = qobject_cast<InfoOverflayView*>(container->content());
             measured = info ? info->card()->footnote() : nullptr;
             return container;
         }},
        {"search placeholder",
         [&](QWidget*& measured) {
             auto* field = new FocusableTextField(Binding<std::string>::to(uiModel->searchTextValue()),
                                                  Binding<bool>{[] { return false; }, [](const bool&) {}}, false);
             measured = field;
             return field;
         }},
    };
    for (const auto& appearance : test::contrastAppearances()) {
        for (const View& view : views) {
            SCOPED_TRACE(std::string(view.name) + " in " + appearance.name);
            QWidget* measured = nullptr;
            QWidget* content = view.make(measured);
            windowWith(content, appearance.palette);
            ASSERT_NE(measured, nullptr);
            ASSERT_TRUE(measured->isVisible());
            EXPECT_GE(test::drawnContrast(*measured), 4.5);
            window.reset();
            setSessionMode(FilterMode::normal);
            setFilterOn(false);
            test::processAll();
        }
    }
}

}  // namespace
}  // namespace kestovar::ui
