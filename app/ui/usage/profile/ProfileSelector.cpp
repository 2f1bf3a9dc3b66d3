/*
 * Keeps one row in step with the activation status. Each signal from the model ends in refresh(),
 * which reads the current values afresh, lets profileSelectorContent choose one of three child
 * widgets or none, fills it, hides the others and adjusts the row's height. Changes of the root
 * bundle take a detour through scheduleRefresh(), which gathers them into one later refresh. A
 * choice made in a child goes out through selectProfile() as a request and alters nothing here.
 */
#include "app/ui/usage/profile/ProfileSelector.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "app/ui/frame/base/AppearancePalette.h"
#include "app/model/PresentationRootBundle.h"
#include "app/ui/frame/base/PlatformFont.h"
#include "platform/bundle/Localized.h"
#include "shared/model/ByteCountFormatter.h"

namespace kestovar::ui {

ProfileSelector::ProfileSelector(std::shared_ptr<UiStatusModel> uiModel, PopoverActions actions, QWidget* parent)
    : QWidget(parent), uiModel_(std::move(uiModel)), actions_(std::move(actions)) {
    // The callbacks below hold this guarded pointer instead of a bare this, so one that runs after
    // the row is gone does nothing or returns an empty value.
    QPointer<ProfileSelector> self(this);

    // The pop-up between two springs, so it stands centred in the row.
    pickerRow_ = new QWidget(this);
    auto* pickerLayout = new QHBoxLayout(pickerRow_);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    pickerLayout->setSpacing(0);
    pickerLayout->addStretch(1);
    // The picker gets functions rather than values: the active id and the list are read from the
    // model whenever it asks.
    picker_ = new ProfilePicker([self] { return self ? self->uiModel_->activationStatus().get().profileId : std::nullopt; },
                                [self] { return self ? self->uiModel_->selectableProfiles().get() : PresentationProfileSet{}; },
                                [self](std::int64_t id) {
                                    if (self) self->selectProfile(id);
                                },
                                pickerRow_);
    picker_->setAccessibleDescription(QString::fromStdString(localized("Current profile", "Profile selector accessibility hint")));
    pickerLayout->addWidget(picker_);
    pickerLayout->addStretch(1);

    // The name as the activation status has it: never looked up as a text to translate.
    name_ = new QLabel(this);
    name_->setTextFormat(Qt::PlainText);
    name_->setAlignment(Qt::AlignCenter);
    name_->setFont(platformFont(kNamePoints));
    useSecondaryText(name_);
    name_->setAccessibleDescription(
        QString::fromStdString(localized("Currently selected profile", "Profile selector accessibility hint")));

    // content_ is checked when the choice arrives, not when the bar was filled, so the answer
    // follows the latest refresh.
    bar_ = new ProfileProgressBar(
        [self](std::int64_t id) {
            // Profiles chosen automatically or not at all are not the user's to pick.
            if (self && self->content_ == ProfileSelectorContent::progressBarWithProfiles) self->selectProfile(id);
        },
        [self] {
            if (self) self->showProfilesPreferences();
        },
        this);
    bar_->setAccessibleDescription(QString::fromStdString(localized("Current profile", "Profile selector accessibility hint")));

    // One of the three shows at a time; hidden ones take no room.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(pickerRow_);
    column->addWidget(name_);
    column->addWidget(bar_);
    pickerRow_->hide();
    name_->hide();
    bar_->hide();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Matches wantsRow_, which starts false: refresh() touches the height only when that flag
    // flips.
    setFixedHeight(0);

    // Accepts whatever a publisher sends and drops it, so one handler serves publishers of
    // different types.
    const auto refreshSelf = [self](auto&&...) {
        if (self) self->refresh();
    };
    subscriptions_.push_back(uiModel_->activationStatus().publisher().sink(refreshSelf));
    subscriptions_.push_back(uiModel_->selectableProfiles().publisher().sink(refreshSelf));
    if (const auto& presentation = uiModel_->presentationModel()) {
        subscriptions_.push_back(presentation->uiBatchDelivered.sink(refreshSelf));
        // Sent before the root changes: read it once the change is made.
        subscriptions_.push_back(presentation->rootBundle()->objectWillChange().sink([self](bool) {
            if (self) self->scheduleRefresh();
        }));
    }
    // Runs before anyone can connect to wantsRowChanged, so an owner has to read wantsRow() once
    // itself after construction.
    refresh();
}

ProfileSelector::~ProfileSelector() {
    for (auto& s : subscriptions_) s.cancel();
}

void ProfileSelector::selectProfile(std::int64_t profileId) { uiModel_->requestProfileChange(profileId); }

void ProfileSelector::showProfilesPreferences() {
    // By id: names repeat and are translated, an id names one profile.
    if (actions_.showPreferences)
        actions_.showPreferences(std::string("ProfilesPreferences"), uiModel_->activationStatus().get().profileId);
}

void ProfileSelector::scheduleRefresh() {
    // Three root changes in a row post one call: the first sets the flag, the other two return
    // here.
    if (*refreshPending_) return;
    *refreshPending_ = true;
    // The posted call shares ownership of the flag, which therefore stays readable even if the row
    // is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [pending = refreshPending_, self = QPointer<ProfileSelector>(this)] {
            // A direct refresh() in the meantime has cleared the flag and already shown the
            // current values, so nothing is left to do.
            if (!*pending) return;
            *pending = false;
            if (self) self->refresh();
        },
        Qt::QueuedConnection);
}

void ProfileSelector::refresh() {
    *refreshPending_ = false;
    // One copy serves the whole pass, so the content, the name and the row's height come from the
    // same status.
    const ActivationStatus status = uiModel_->activationStatus().get();
    // Only the presence of a limit counts, not its size: a limit of 0 still gives true.
    const bool hasLimit = status.trafficLimit.has_value();
    content_ = profileSelectorContent(status.profileActivation, hasLimit);

    QWidget* shown = nullptr;
    switch (content_) {
        case ProfileSelectorContent::pickerRow:
            picker_->refresh();
            shown = pickerRow_;
            break;
        case ProfileSelectorContent::nameText:
            name_->setText(status.localizedProfileName ? QString::fromStdString(*status.localizedProfileName)
                                                       : QStringLiteral("No profile"));
            shown = name_;
            break;
        case ProfileSelectorContent::progressBarWithProfiles:
        case ProfileSelectorContent::progressBarWithoutProfiles: {
            // Starts from the defaults each time: without a presentation model the bar gets
            // progress 0, no subtitle and infinite thresholds, not leftovers from an earlier pass.
            ProfileBarValues values;
            values.profileList = uiModel_->selectableProfiles().get();
            values.selectableProfiles = content_ == ProfileSelectorContent::progressBarWithProfiles;
            values.selectedProfileId = status.profileId;
            if (status.localizedProfileName) values.title = QString::fromStdString(*status.localizedProfileName);
            if (const auto& presentation = uiModel_->presentationModel()) {
                const auto root = presentation->rootBundle();
                values.progress = root->monitoredProgress();
                values.subTitle = QString::fromStdString(ByteCountFormatter().string(root->totalRemoteAuxBytes()));
                values.warningThreshold = root->warningRatio();
                values.alarmThreshold = root->alarmRatio();
            }
            bar_->setValues(std::move(values));
            shown = bar_;
            break;
        }
        case ProfileSelectorContent::nothing:
            break;
    }
    // The others are hidden before the chosen one is shown, so two never share the column.
    for (QWidget* page : {static_cast<QWidget*>(pickerRow_), static_cast<QWidget*>(name_), static_cast<QWidget*>(bar_)}) {
        if (page != shown) page->hide();
    }
    if (shown) shown->show();

    const bool wanted = profileRowWanted(status.profileActivation, hasLimit);
    if (wanted != wantsRow_) {
        // Flag and height are set before the signal, because RootLevelView's slot reads wantsRow()
        // and the layout's size hint straight away.
        wantsRow_ = wanted;
        setFixedHeight(wanted ? platformLength(kRowHeight) : 0);
        emit wantsRowChanged(wanted);
    }
}

}  // namespace kestovar::ui
