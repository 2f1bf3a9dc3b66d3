// Renders the preferences window for a person to look at, on each of its own
// panes (General, Advanced), in the light and the dark palette and at twice
// the scale. The Profiles, Scheduler and Privacy places hold plain stand-ins
// here: their panes draw their own pictures.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "app/ui/frame/base/AppearancePalette.h"
#include "app/ui/frame/base/MainQueueHost.h"
#include "app/ui/preferences/general/GeneralPreferencesPane.h"
#include "app/ui/preferences/window/AdvancedPreferencesPane.h"
#include "app/ui/preferences/window/PaneIcons.h"
#include "app/ui/preferences/window/PreferencesWindow.h"
#include "shared/settings/Keys.h"
#include "tests/app/ui/support/UiTestSupport.h"
#include "tests/app/ui/support/UsageShots.h"

using namespace kestovar;
using namespace kestovar::ui;

namespace {

// Fills a toolbar place with only an identifier, a label and a glyph. main never selects one of
// these, so what a picture shows of it is its button.
class StandInPane : public PreferencePane {
public:
    StandInPane(QString identifier, QString label, PaneGlyph glyph)
        : identifier_(std::move(identifier)), label_(std::move(label)), glyph_(glyph) {
        setFixedSize(600, 400);
    }
    QString identifier() const override { return identifier_; }
    QString toolbarLabel() const override { return label_; }
    QIcon toolbarImage() const override { return paintedPaneIcon(glyph_); }
    QString helpAnchor() const override { return identifier_; }

private:
    QString identifier_;
    QString label_;
    PaneGlyph glyph_;
};

}  // namespace

int main(int argc, char** argv) {
    test::ShotFolders folders;
    // Without a platform in the environment the run draws offscreen and needs no display; one
    // already named is kept. This stands before the QApplication, which reads the variable as it
    // is constructed.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    MainQueueHost queueHost;
    // A sound theme of this run.
    kestovar::testing::TempDir sounds;
    const auto stereo = sounds.path() / "sounds" / "freedesktop" / "stereo";
    std::filesystem::create_directories(stereo);
    // Each file holds just the four bytes that open an Ogg page, with no audio behind them. The
    // unnamed stream closes at the end of its statement, so the files are complete before a pane
    // is built.
    for (const char* file : {"bell.oga", "complete.oga", "dialog-warning.oga", "message-new-instant.oga"})
        std::ofstream(stereo / file) << "OggS";
    // Stored once ahead of the loop, so all three rounds build their panes from the same values.
    keys::soundType().write(1);
    keys::soundEffect().write(std::string("complete"));
    keys::soundTimeout().write(1800);
    keys::billingStartDay().write(15);

    bool ok = true;
    // Three rounds of two panes give six pictures; the third repeats the light palette at scale 2.
    for (const auto& [suffix, dark, scale] :
         {std::tuple{"light", false, 1.0}, std::tuple{"dark", true, 1.0}, std::tuple{"light-2x", false, 2.0}}) {
        QApplication::setPalette(appearancePalette(dark ? Appearance::dark : Appearance::light));
        GeneralPaneEnvironment general;
        general.soundFolders = QStringList{QString::fromStdString(sounds.path().string())};
        // The order here is the order of the toolbar buttons. The window takes the panes over and
        // frees them with itself, so each round makes new ones.
        std::vector<PreferencePane*> panes{
            new GeneralPreferencesPane(general),
            new StandInPane(QStringLiteral("ProfilesPreferences"), QStringLiteral("Profiles"), PaneGlyph::profiles),
            new StandInPane(QStringLiteral("ProgrammedActivationPreferences"), QStringLiteral("Scheduler"),
                            PaneGlyph::calendar),
            new StandInPane(QStringLiteral("PrivacyPreferences"), QStringLiteral("Privacy"), PaneGlyph::hand),
            new AdvancedPreferencesPane({}),
        };
        auto* window = new PreferencesWindow(panes, QStringLiteral("Kestovar Preferences"), std::nullopt);
        window->show();
        // Lets the pending events of the show run before the switch; the call after selectPane
        // does the same before the picture is taken.
        test::processAll();
        for (const char* pane : {"GeneralPreferences", "AdvancedPreferences"}) {
            window->selectPane(QString::fromLatin1(pane));
            test::processAll();
            // saveShot stands left of && so that it still runs once ok is false: one failed
            // picture turns the exit status to 1 but does not skip the rest. A name reads like
            // window-GeneralPreferences-light-2x.
            ok = test::saveShot(*window, QStringLiteral("preferences"), QStringLiteral("window-%1-%2").arg(QString::fromLatin1(pane), suffix),
                                     scale) &&
                 ok;
        }
        delete window;
        test::processAll();
    }
    return ok ? 0 : 1;
}
