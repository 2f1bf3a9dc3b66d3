// Renders the popover's placeholder content for a person to look at: the root
// page, the search bar open, and a detail page halfway through its slide.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <cstdio>

#include "app/ui/frame/host/MainHostViewController.h"
#include "app/ui/frame/host/PlaceholderRootView.h"
#include "tests/app/ui/frame/host/FakeHostStatusModel.h"
#include "tests/app/ui/support/UiTestSupport.h"

using namespace kestovar::ui;

namespace {

// Takes the host through three states and saves a PNG of each. The fake status model supplies the
// search state, and the manual clock is advanced between steps, so that animations are caught at a
// chosen moment. The save results are combined into the exit code: one failed write makes it 1,
// but the later pictures are still attempted.
bool save(QWidget& widget, const QString& name) {
    const QString dir = QStringLiteral(KESTOVAR_SCREENSHOT_DIR "/frame");
    QDir().mkpath(dir);
    const QString path = dir + "/" + name + ".png";
    const bool ok = widget.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", path.toLocal8Bit().constData());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before QApplication is constructed, which picks the platform plugin; a platform
    // already chosen in the environment is kept.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    MainQueueHost queueHost;
    test::UiClock time;
    auto status = std::make_shared<test::FakeHostStatusModel>();
    MainHostViewController host(status);
    host.resize(PlaceholderRootView::contentWidth, PlaceholderRootView::minimumContentHeight);
    host.show();
    test::processAll();
    bool ok = save(host, "host-root");

    status->displayed = true;
    status->text = "mail";
    time.advance(0.5);
    ok = save(host, "host-search-open") && ok;
    status->displayed = false;

    auto* detail = new QLabel("BundleDetailsView");
    detail->setAlignment(Qt::AlignCenter);
    detail->setAutoFillBackground(true);
    detail->setStyleSheet("background: #dde6f5;");
    host.mainViewNavModel()->push(std::make_shared<WidgetPage>("BundleDetailsView", detail));
    // Short enough to land inside the slide; the 0.5 after the picture lets the slide finish
    // before the host is destroyed.
    time.advance(0.15);
    ok = save(host, "host-push-halfway") && ok;
    time.advance(0.5);
    return ok ? 0 : 1;
}
