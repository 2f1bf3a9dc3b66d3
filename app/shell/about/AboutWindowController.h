#pragma once
// The About window: the version, links to the web site, the release notes and
// the acknowledgements, an update check each time it opens (with a progress
// indicator whose slot opens while it runs), and, when Alt or Ctrl was held
// as it opened, "Uninstall…" or "Diagnostics…" run in a terminal.
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/shell/about/AboutUpdateStatus.h"
#include "app/shell/about/TerminalScripts.h"
#include "platform/reactive/Publisher.h"

class QLabel;
class QPushButton;
class QVariantAnimation;

namespace kestovar {

class BusySpinner;
class UpdateController;
namespace ui {
class Alerts;
class HyperlinkLabel;
}  // namespace ui

class AboutWindowController final : public QWidget {
    Q_OBJECT
public:
    struct Services {
        std::shared_ptr<UpdateController> updates;
        // The modifier keys held at this moment (Alt offers the uninstaller, Ctrl the diagnostics).
        std::function<Qt::KeyboardModifiers()> modifiers;
        std::shared_ptr<ui::Alerts> alerts;
        std::function<void(const QUrl&)> openUrl;
        // The scripts the bundle carries; absent ones leave their action doing nothing.
        std::optional<std::filesystem::path> uninstaller;
        std::optional<std::filesystem::path> diagnostics;
        std::shared_ptr<TerminalScripts> scripts;
        // "CFBundleShortVersionString" and "CFBundleVersion".
        std::string shortVersion;
        std::string buildVersion;
    };
    // Fills what the caller left empty from the running program (bundle, keyboard, message boxes).
    static Services defaultServices(std::shared_ptr<UpdateController> updates);

    explicit AboutWindowController(Services services);
    ~AboutWindowController() override;

    AboutUpdateState updateState() const { return state_; }
    QString updateInformationText() const;
    bool updateButtonShown() const;
    // The action button's title, empty when it is hidden.
    QString actionButtonTitle() const;
    double progressSlotWidth() const { return slotWidth_; }
    double progressSlotSpacing() const { return slotSpacing_; }
    bool progressSpinning() const;

    void updateButtonClicked();
    void uninstallAction();
    void diagnosticsAction();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildLayout();
    void showVersion();
    void startUpdateCheck();
    void updateInformationReceived(const std::optional<UpdateInformation>& update);
    void updateCheckFailed();
    void showState(AboutUpdateState state, const std::optional<UpdateInformation>& update = std::nullopt);
    void animateProgress(bool running);
    void setProgressSlot(double width, double spacing);
    void confirmUninstall();

    Services services_;
    bool showUninstall_ = false;
    bool showDiagnostics_ = false;
    AboutUpdateState state_ = AboutUpdateState::checking;
    std::optional<UpdateInformation> update_;
    std::vector<Cancellable> updateSubscriptions_;
    double slotWidth_ = 0;
    double slotSpacing_ = 0;

    QLabel* versionLabel_ = nullptr;
    ui::HyperlinkLabel* copyright_ = nullptr;
    ui::HyperlinkLabel* releaseNotes_ = nullptr;
    ui::HyperlinkLabel* acknowledgements_ = nullptr;
    ui::HyperlinkLabel* userAgreement_ = nullptr;
    ui::HyperlinkLabel* privacyPolicy_ = nullptr;
    QWidget* progressSlot_ = nullptr;
    QWidget* progressSpacer_ = nullptr;
    BusySpinner* progressIndicator_ = nullptr;
    QLabel* updateInformationText_ = nullptr;
    QPushButton* updateButton_ = nullptr;
    QPushButton* button1_ = nullptr;
    QPushButton* button2_ = nullptr;
    QVariantAnimation* progressAnimation_ = nullptr;
};

// Opens the About window: one at a time, brought to the front when asked again;
// closed, it is freed and the next opening builds a fresh one (and a fresh check).
class AboutWindowOpener {
public:
    using Factory = std::function<AboutWindowController*()>;
    explicit AboutWindowOpener(Factory factory) : factory_(std::move(factory)) {}
    void show();
    AboutWindowController* window() const { return window_; }

private:
    Factory factory_;
    QPointer<AboutWindowController> window_;
};

}  // namespace kestovar
