/*
 * Shows one profile's draft from an edit session as three groups of controls (data limit, traffic
 * reset, applications) and writes the user's changes back to that session. The public view hands
 * its work to a body, which builds the widgets once and refills them from the draft. A changed
 * setting goes from its signal handler to changeProfile or changeStates, which wrap the change in
 * a named undo group. The limit and reset controls are then filled from the draft the session
 * holds, not from what was typed. Until edit() names a session and a profile that has a draft, a
 * placeholder stands in for the controls.
 */
#include "app/ui/preferences/editor/ProfileEditorView.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "app/calendar/Calendar.h"
#include "app/ui/frame/base/AppearancePalette.h"
#include "app/ui/frame/base/UserToggle.h"
#include "app/calendar/ResetPeriods.h"
#include "app/model/qt/AppPaths.h"
#include "app/profiles/ProfileEditSession.h"
#include "app/ui/frame/controls/menus/HelpButton.h"
#include "app/ui/preferences/editor/AddedApplications.h"
#include "app/ui/preferences/editor/ApplicationStateItemModel.h"
#include "app/ui/preferences/editor/ProfileLimitLogic.h"
#include "platform/bundle/Localized.h"
#include "platform/dispatch/Clock.h"
#include "shared/apps/OverrideRepository.h"
#include "shared/model/ByteCountFormatter.h"

namespace kestovar::ui {

namespace {

// Turns the localized text into a QString; `comment` goes to the lookup together with the text and
// is not itself shown.
QString editorText(std::string_view text, std::string_view comment) {
    return QString::fromStdString(localized(text, comment));
}

// The default chooser: a window-modal file dialog over the editor's window.
void chooseApplicationsWithDialog(QWidget* parent, std::function<void(const QStringList&)> chosen) {
    // The dialog lives on the heap because open() returns at once, while the user is still
    // choosing; it deletes itself when it closes.
    auto* dialog = new QFileDialog(parent, editorText("Whitelist applications", "Applications whitelist chooser panel title"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setNameFilters({editorText("Applications (*.desktop *.AppImage *.appimage)", "Applications chooser file filter"),
                            editorText("All files (*)", "Applications chooser file filter for any file")});
    // The usual place of .desktop files. Where the directory is missing, the dialog keeps its own
    // starting directory.
    const QString applications = QStringLiteral("/usr/share/applications");
    if (QFileInfo(applications).isDir()) dialog->setDirectory(applications);
    // `chosen` moves into the connection, so it lives as long as the dialog does. Cancelling, or a
    // choice that resolves to no path, never calls it.
    QObject::connect(dialog, &QFileDialog::accepted, dialog, [dialog, chosen = std::move(chosen)] {
        const QStringList paths = AppPaths::resolveApplicationPaths(dialog->selectedUrls());
        if (!paths.isEmpty()) chosen(paths);
    });
    dialog->open();
}

}  // namespace

// The state and widgets behind ProfileEditorView. The widgets are plain pointers because their Qt
// parents own them; `view` points back to the owner of this object, so callbacks that may come
// late must check that the view still exists before they touch `this`.
class ProfileEditorBody {
public:
    ProfileEditorView* view = nullptr;
    ProfileEditorEnvironment environment;
    // Not owned. Handlers ask it for the draft on any user action, so it has to stay valid until
    // edit() is given another session or null.
    ProfileEditSession* session = nullptr;
    std::optional<std::int64_t> profileId;
    // Passed to resetDayAfterTypeChange when the user picks another reset rule. It is -1 when
    // nothing is put aside, which is also how edit() leaves it for a different profile.
    int putAsideResetDay = -1;
    // True while code, not the user, sets the controls. The spin boxes' valueChanged handlers
    // return early then; the menus need no such check because they listen to activated, which only
    // a user's choice emits.
    bool filling = false;

    QWidget* content = nullptr;
    QLabel* placeholder = nullptr;
    QCheckBox* limitsTraffic = nullptr;
    QLineEdit* limitAmount = nullptr;
    QComboBox* limitUnit = nullptr;
    QDoubleSpinBox* warningPercent = nullptr;
    QDoubleSpinBox* alarmPercent = nullptr;
    QComboBox* warningAction = nullptr;
    QLabel* warningBytes = nullptr;
    QLabel* alarmBytes = nullptr;
    QComboBox* alarmAction = nullptr;
    QComboBox* resetType = nullptr;
    QComboBox* resetWeekday = nullptr;
    QSpinBox* resetMonthDay = nullptr;
    QLabel* resetDayLabel = nullptr;
    QToolButton* resetNow = nullptr;
    QLabel* resetDescription = nullptr;
    QLineEdit* filter = nullptr;
    QTreeView* outline = nullptr;
    ApplicationStateItemModel* model = nullptr;
    QToolButton* addButton = nullptr;
    QToolButton* removeButton = nullptr;
    QLabel* message = nullptr;
    // Ids of the rows open just before a model reset, parents ahead of their children; used once
    // the reset is done.
    std::vector<std::string> expandedIds;
    // Rows the user opened, by id: a row the search takes out and brings back opens again.
    std::set<std::string> openedIds;

    // Null without a session, without a profile id, or when the session has no draft for the id.
    // The methods below ask again after a change instead of using the pointer they took before it.
    const ProfileDraft* draft() const {
        return session && profileId ? session->draft(*profileId) : nullptr;
    }

    // Must run once, after `view` and `environment` are set: it parents the widgets to the view
    // and decides from the environment whether the reset and help buttons show.
    void build();
    void refresh();
    // The rows of these states; a row made above a state without a parent state is named
    // after the live application.
    void showStates(const ApplicationStates& states);
    ApplicationStates liveStates() const;
    void fillProfile(const Profile& profile);
    void updateResetControls(const Profile& profile);
    void changeProfile(const char* action, const std::function<void(Profile&)>& change);
    void changeStates(const char* action, const std::function<void(ApplicationStates&)>& change);
    void commitLimitAmount();
    void showStoredLimit();
    void unitChosen(int unit);
    void resetTypeChosen(int type);
    void requestReset();
    bool toggle(const std::string& id, bool enabled);
    bool addPaths(const QStringList& paths);
    void removeSelected();
    void updateRemoveButton();
};

void ProfileEditorBody::build() {
    auto* outer = new QVBoxLayout(view);
    outer->setContentsMargins(0, 0, 0, 0);
    placeholder = new QLabel(editorText("No profile selected", "Profile editor placeholder without a profile"), view);
    placeholder->setAlignment(Qt::AlignCenter);
    placeholder->setObjectName(QStringLiteral("editorPlaceholder"));
    outer->addWidget(placeholder);
    // The placeholder and this container are siblings in the outer layout; refresh() shows exactly
    // one of them.
    content = new QWidget(view);
    outer->addWidget(content);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);

    // The limit.
    auto* limitBox = new QGroupBox(editorText("Data limit", "Profile editor limit section title"), content);
    auto* limitForm = new QFormLayout(limitBox);
    // Numbers need little room: the fields keep their natural width.
    limitForm->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    limitsTraffic = new QCheckBox(editorText("Limit data usage", "Profile editor limit switch"), limitBox);
    limitsTraffic->setObjectName(QStringLiteral("limitsTraffic"));
    limitForm->addRow(limitsTraffic);
    auto* amountRow = new QHBoxLayout;
    limitAmount = new QLineEdit(limitBox);
    limitAmount->setObjectName(QStringLiteral("limitAmount"));
    limitAmount->setValidator(new LimitAmountValidator(limitAmount));
    limitAmount->setAccessibleName(editorText("Limit amount", "Profile editor limit amount field, screen reader"));
    limitUnit = new QComboBox(limitBox);
    limitUnit->setObjectName(QStringLiteral("limitUnit"));
    limitUnit->addItem(editorText("MB", "Megabytes unit of the profile limit"));
    limitUnit->addItem(editorText("GB", "Gigabytes unit of the profile limit"));
    limitUnit->setAccessibleName(editorText("Limit unit", "Profile editor limit unit menu, screen reader"));
    // The sample is the largest signed 64-bit number, 9223372036854775807, with the decimal point
    // nine places from the right. With the point six places from the right it has just as many
    // characters, so the width suits both units.
    limitAmount->setMaximumWidth(limitAmount->fontMetrics().horizontalAdvance(QStringLiteral("9223372036.854775807")) + 16);
    amountRow->addWidget(limitAmount);
    amountRow->addWidget(limitUnit);
    amountRow->addStretch(1);
    auto* amountLabel = new QLabel(editorText("&Limit:", "Profile editor limit amount label"), limitBox);
    amountLabel->setBuddy(limitAmount);
    limitForm->addRow(amountLabel, amountRow);
    const auto makePercent = [limitBox](const char* name, const QString& accessible) {
        auto* box = new QDoubleSpinBox(limitBox);
        box->setObjectName(QString::fromLatin1(name));
        box->setRange(0, 100);
        box->setDecimals(1);
        box->setSingleStep(1);
        box->setSuffix(QStringLiteral(" %"));
        // Without this, typing 85 would report 8 first and then 85, and each would become an
        // undoable change. Now the value is reported when the user presses Enter, leaves the field
        // or steps it.
        box->setKeyboardTracking(false);
        box->setAccessibleName(accessible);
        return box;
    };
    warningPercent = makePercent("warningPercent", editorText("Warning threshold", "Profile editor warning threshold, screen reader"));
    alarmPercent = makePercent("alarmPercent", editorText("Limit threshold", "Profile editor limit threshold, screen reader"));
    auto* warningLabel = new QLabel(editorText("&Warn at:", "Profile editor warning threshold label"), limitBox);
    warningLabel->setBuddy(warningPercent);
    auto* alarmLabel = new QLabel(editorText("Limit &reached at:", "Profile editor limit threshold label"), limitBox);
    alarmLabel->setBuddy(alarmPercent);
    // What happens at each threshold, beside it.
    const auto makeAction = [limitBox](const char* name, const QString& accessible, bool mayBlock) {
        auto* box = new QComboBox(limitBox);
        box->setObjectName(QString::fromLatin1(name));
        // The action's number travels as item data, and both the handlers and fillProfile go by
        // that data. The position in this menu therefore has no meaning, unlike in the reset rule
        // menu.
        box->addItem(editorText("Do nothing", "Profile threshold action: none"), static_cast<int>(TrafficLimitAction::none));
        box->addItem(editorText("Notify", "Profile threshold action: notify"), static_cast<int>(TrafficLimitAction::notify));
        // Just the limit's menu offers blocking; the warning's menu is built without it.
        if (mayBlock)
            box->addItem(editorText("Notify and block all traffic", "Profile threshold action: notify and lock down"),
                         static_cast<int>(TrafficLimitAction::notifyAndLockdown));
        box->setAccessibleName(accessible);
        return box;
    };
    warningAction = makeAction("warningAction", editorText("Warning action", "Profile editor warning action, screen reader"), false);
    alarmAction = makeAction("alarmAction", editorText("Limit action", "Profile editor limit action, screen reader"), true);
    warningBytes = new QLabel(limitBox);
    warningBytes->setObjectName(QStringLiteral("warningBytes"));
    alarmBytes = new QLabel(limitBox);
    alarmBytes->setObjectName(QStringLiteral("alarmBytes"));
    // Room for the widest amount, so that the two rows' menus line up.
    for (QLabel* bytes : {warningBytes, alarmBytes})
        bytes->setMinimumWidth(bytes->fontMetrics().horizontalAdvance(QStringLiteral("(999.99 MB)")));
    const auto thresholdRow = [](QWidget* percent, QLabel* bytes, QWidget* action) {
        auto* row = new QHBoxLayout;
        row->addWidget(percent);
        row->addWidget(bytes);
        row->addWidget(action);
        row->addStretch(1);
        return row;
    };
    limitForm->addRow(warningLabel, thresholdRow(warningPercent, warningBytes, warningAction));
    limitForm->addRow(alarmLabel, thresholdRow(alarmPercent, alarmBytes, alarmAction));
    layout->addWidget(limitBox);

    // The reset rule.
    auto* resetBox = new QGroupBox(editorText("Traffic reset", "Profile editor reset section title"), content);
    auto* resetLayout = new QVBoxLayout(resetBox);
    auto* ruleRow = new QHBoxLayout;
    resetType = new QComboBox(resetBox);
    resetType->setObjectName(QStringLiteral("resetType"));
    // The order of these four items matters: resetTypeChosen stores the chosen position as the
    // profile's reset type, and updateResetControls selects by that number. An item moved or put
    // in between would change the meaning of stored rules.
    resetType->addItem(editorText("Manually", "Profile reset rule: manual"));
    resetType->addItem(editorText("Daily", "Profile reset rule: daily"));
    resetType->addItem(editorText("Weekly", "Profile reset rule: weekly"));
    resetType->addItem(editorText("Monthly", "Profile reset rule: monthly"));
    auto* typeLabel = new QLabel(editorText("R&eset:", "Profile editor reset rule label"), resetBox);
    typeLabel->setBuddy(resetType);
    resetWeekday = new QComboBox(resetBox);
    resetWeekday->setObjectName(QStringLiteral("resetWeekday"));
    const QLocale locale;
    // Days count from Sunday as 1 here, while QLocale counts from Monday as 1 to Sunday as 7. So
    // day 1 asks for name 7 (Sunday), day 2 for name 1 (Monday) and day 7 for name 6 (Saturday).
    // The item for a day sits at position day - 1, which updateResetControls relies on.
    for (int day = 1; day <= 7; ++day) resetWeekday->addItem(locale.dayName(day == 1 ? 7 : day - 1), day);
    resetMonthDay = new QSpinBox(resetBox);
    resetMonthDay->setObjectName(QStringLiteral("resetMonthDay"));
    resetMonthDay->setRange(1, 31);
    // As with the percentages, typing 31 must not store day 3 on the way.
    resetMonthDay->setKeyboardTracking(false);
    resetDayLabel = new QLabel(editorText("&on", "Profile editor reset day label"), resetBox);
    resetWeekday->setAccessibleName(editorText("Reset weekday", "Profile editor reset weekday, screen reader"));
    resetMonthDay->setAccessibleName(editorText("Reset day of the month", "Profile editor reset day, screen reader"));
    resetNow = new QToolButton(resetBox);
    resetNow->setObjectName(QStringLiteral("resetNow"));
    resetNow->setText(editorText("Reset Now", "Profile editor reset button"));
    // Without a hook that performs the reset the button would do nothing, so it stays hidden.
    resetNow->setVisible(static_cast<bool>(environment.resetTraffic));
    ruleRow->addWidget(typeLabel);
    ruleRow->addWidget(resetType);
    ruleRow->addWidget(resetDayLabel);
    ruleRow->addWidget(resetWeekday);
    ruleRow->addWidget(resetMonthDay);
    ruleRow->addStretch(1);
    ruleRow->addWidget(resetNow);
    resetLayout->addLayout(ruleRow);
    resetDescription = new QLabel(resetBox);
    resetDescription->setObjectName(QStringLiteral("resetDescription"));
    resetDescription->setTextFormat(Qt::PlainText);
    resetLayout->addWidget(resetDescription);
    layout->addWidget(resetBox);

    // The applications.
    auto* appsBox = new QGroupBox(editorText("Applications", "Profile editor applications section title"), content);
    auto* appsLayout = new QVBoxLayout(appsBox);
    filter = new QLineEdit(appsBox);
    filter->setObjectName(QStringLiteral("applicationFilter"));
    filter->setPlaceholderText(editorText("Search\u2026", "Search bar placeholder"));
    useReadablePlaceholder(filter);
    filter->setClearButtonEnabled(true);
    filter->setAccessibleName(editorText("Search applications", "Profile editor application filter, screen reader"));
    appsLayout->addWidget(filter);
    model = new ApplicationStateItemModel(view);
    outline = new QTreeView(appsBox);
    outline->setObjectName(QStringLiteral("applicationOutline"));
    outline->setModel(model);
    outline->setAccessibleName(editorText("Applications of the profile", "Profile editor application list, screen reader"));
    outline->setSelectionMode(QAbstractItemView::ExtendedSelection);
    outline->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The outline takes drops but starts no drags. Dropped paths come back through the model's
    // drop handler, which is addPaths, the same way the chooser's paths go.
    outline->setDragDropMode(QAbstractItemView::DropOnly);
    outline->setAcceptDrops(true);
    outline->viewport()->setAcceptDrops(true);
    outline->setDropIndicatorShown(false);
    outline->setDefaultDropAction(Qt::CopyAction);
    outline->setSortingEnabled(true);
    outline->sortByColumn(ApplicationStateItemModel::nameColumn, Qt::AscendingOrder);
    outline->header()->setSectionResizeMode(ApplicationStateItemModel::nameColumn, QHeaderView::Stretch);
    outline->header()->setSectionResizeMode(ApplicationStateItemModel::accessColumn, QHeaderView::ResizeToContents);
    // By default the last column takes the spare width; here the name column stretches instead and
    // the access column stays as wide as its contents.
    outline->header()->setStretchLastSection(false);
    outline->setMinimumHeight(160);
    appsLayout->addWidget(outline, 1);
    auto* toolRow = new QHBoxLayout;
    addButton = new QToolButton(appsBox);
    addButton->setObjectName(QStringLiteral("addApplications"));
    addButton->setText(QStringLiteral("+"));
    addButton->setAccessibleName(editorText("Add applications", "Profile editor add button, screen reader"));
    addButton->setToolTip(addButton->accessibleName());
    removeButton = new QToolButton(appsBox);
    removeButton->setObjectName(QStringLiteral("removeApplications"));
    removeButton->setText(QStringLiteral("\u2212"));
    removeButton->setAccessibleName(editorText("Remove applications", "Profile editor remove button, screen reader"));
    removeButton->setToolTip(removeButton->accessibleName());
    message = new QLabel(appsBox);
    message->setObjectName(QStringLiteral("applicationMessage"));
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    toolRow->addWidget(addButton);
    toolRow->addWidget(removeButton);
    toolRow->addWidget(message, 1);
    if (environment.openHelp) {
        auto* help = new HelpButton([open = environment.openHelp] { open("ProfilesPreferences"); }, appsBox);
        help->setAccessibleName(editorText("Help", "Help button, screen reader"));
        toolRow->addWidget(help);
    }
    appsLayout->addLayout(toolRow);
    layout->addWidget(appsBox, 1);

    // Wiring.
    onUserToggle(limitsTraffic, view, [this](bool on) {
        changeProfile("Limit data usage", [on](Profile& p) { p.setLimitsTraffic(on); });
    });
    QObject::connect(limitAmount, &QLineEdit::editingFinished, view, [this] { commitLimitAmount(); });
    // activated comes from the user's choice alone, so setting the unit in showStoredLimit does
    // not lead back here.
    QObject::connect(limitUnit, &QComboBox::activated, view, [this](int unit) { unitChosen(unit); });
    QObject::connect(warningPercent, &QDoubleSpinBox::valueChanged, view, [this](double percent) {
        // setValue emits valueChanged too. Without this check, merely showing a profile could
        // write the spin box's one-decimal value back as a change of its own with an undo step.
        if (filling) return;
        changeProfile("Change warning threshold",
                      [percent](Profile& p) { p.trafficLimitWarningThreshold = fractionFromPercent(percent); });
    });
    QObject::connect(alarmPercent, &QDoubleSpinBox::valueChanged, view, [this](double percent) {
        if (filling) return;
        changeProfile("Change limit threshold",
                      [percent](Profile& p) { p.trafficLimitThreshold = fractionFromPercent(percent); });
    });
    QObject::connect(warningAction, &QComboBox::activated, view, [this](int index) {
        const int action = warningAction->itemData(index).toInt();
        changeProfile("Change warning action", [action](Profile& p) { p.trafficLimitWarningAction = action; });
    });
    QObject::connect(alarmAction, &QComboBox::activated, view, [this](int index) {
        const int action = alarmAction->itemData(index).toInt();
        changeProfile("Change limit action", [action](Profile& p) { p.trafficLimitAction = action; });
    });
    QObject::connect(resetType, &QComboBox::activated, view, [this](int type) { resetTypeChosen(type); });
    QObject::connect(resetWeekday, &QComboBox::activated, view, [this](int index) {
        const int day = resetWeekday->itemData(index).toInt();
        // The day is clamped by the type of the profile being changed, read inside the change and
        // not from the controls.
        changeProfile("Change reset day", [day](Profile& p) { p.trafficLimitResetDate = clampedResetDay(p.trafficLimitResetType, day); });
    });
    QObject::connect(resetMonthDay, &QSpinBox::valueChanged, view, [this](int day) {
        if (filling) return;
        changeProfile("Change reset day", [day](Profile& p) { p.trafficLimitResetDate = clampedResetDay(p.trafficLimitResetType, day); });
    });
    QObject::connect(resetNow, &QToolButton::clicked, view, [this] { requestReset(); });
    QObject::connect(filter, &QLineEdit::textChanged, view, [this](const QString& text) { model->setSearch(text); });
    QObject::connect(addButton, &QToolButton::clicked, view, [this] {
        auto chooser = environment.chooseApplications ? environment.chooseApplications : chooseApplicationsWithDialog;
        // The chooser may answer long after this handler has returned, and by then the editor may
        // be gone. The guard turns null with the view, and it is tested before `this` is used.
        QPointer<ProfileEditorView> guard(view);
        chooser(view, [this, guard](const QStringList& paths) {
            if (guard) addPaths(paths);
        });
    });
    QObject::connect(removeButton, &QToolButton::clicked, view, [this] { removeSelected(); });
    auto* removeKey = new QAction(outline);
    removeKey->setShortcuts({QKeySequence(QKeySequence::Delete), QKeySequence(Qt::Key_Backspace)});
    // The shortcut works only while the outline itself has the focus. With a wider context,
    // Backspace in the search or limit field could remove applications instead of deleting a
    // character.
    removeKey->setShortcutContext(Qt::WidgetShortcut);
    outline->addAction(removeKey);
    QObject::connect(removeKey, &QAction::triggered, view, [this] { removeSelected(); });
    // This has to come after setModel, which gives the outline a new selection model; a connection
    // to the earlier one would hear nothing.
    QObject::connect(outline->selectionModel(), &QItemSelectionModel::selectionChanged, view,
                     [this] { updateRemoveButton(); });
    // The model is rebuilt after every change of the states: keep what the user opened.
    QObject::connect(model, &QAbstractItemModel::modelAboutToBeReset, view, [this] {
        expandedIds.clear();
        // Walks down through open rows only, so a parent's id is stored ahead of its children's
        // and what is open inside a closed row is not collected.
        std::function<void(const QModelIndex&)> collect = [&](const QModelIndex& parent) {
            for (int row = 0; row < model->rowCount(parent); ++row) {
                const QModelIndex index = model->index(row, 0, parent);
                if (outline->isExpanded(index)) {
                    expandedIds.push_back(model->rowAt(index)->id);
                    collect(index);
                }
            }
        };
        collect({});
    });
    // openedIds follows the signals of the outline, including those caused by expand() calls
    // below; inserting an id that is already there changes nothing.
    QObject::connect(outline, &QTreeView::expanded, view, [this](const QModelIndex& index) {
        if (const auto* row = model->rowAt(index)) openedIds.insert(row->id);
    });
    QObject::connect(outline, &QTreeView::collapsed, view, [this](const QModelIndex& index) {
        if (const auto* row = model->rowAt(index)) openedIds.erase(row->id);
    });
    QObject::connect(model, &QAbstractItemModel::rowsInserted, view, [this](const QModelIndex& parent, int first, int last) {
        // The walk starts at inserted top-level rows and goes down from there by itself; an
        // insertion below another row is left alone.
        if (parent.isValid()) return;
        std::function<void(const QModelIndex&)> reopen = [&](const QModelIndex& index) {
            const auto* row = model->rowAt(index);
            // A row the user had not opened ends the descent. With "a" and "b|a" both in the set,
            // inserting "a" again opens "a" first and then its child "b|a".
            if (!row || !openedIds.contains(row->id)) return;
            outline->expand(index);
            for (int child = 0; child < model->rowCount(index); ++child) reopen(model->index(child, 0, index));
        };
        for (int row = first; row <= last; ++row) reopen(model->index(row, 0));
    });
    // The outline drops its expanded rows when the model resets. It has listened since setModel,
    // so its own handler runs before this one and the rows opened here stay open.
    QObject::connect(model, &QAbstractItemModel::modelReset, view, [this] {
        for (const std::string& id : expandedIds) {
            const QModelIndex index = model->indexOf(id);
            // An id that left the states in the meantime has no index and is passed over.
            if (index.isValid()) outline->expand(index);
        }
        // A selection model clears itself on a model reset without emitting selectionChanged, so
        // the button would stay enabled for a selection that no longer exists.
        updateRemoveButton();
    });
    model->setToggleHandler([this](const std::string& id, bool enabled) { return toggle(id, enabled); });
    model->setDropHandler([this](const QStringList& paths) { return addPaths(paths); });

    // Each call places its second widget right after its first, so the calls form one chain and a
    // new control must be linked in at its place. Left to the order of construction, both
    // percentages would come before both action menus, and not beside the menu of their own row.
    view->setTabOrder(limitsTraffic, limitAmount);
    view->setTabOrder(limitAmount, limitUnit);
    view->setTabOrder(limitUnit, warningPercent);
    view->setTabOrder(warningPercent, warningAction);
    view->setTabOrder(warningAction, alarmPercent);
    view->setTabOrder(alarmPercent, alarmAction);
    view->setTabOrder(alarmAction, resetType);
    view->setTabOrder(resetType, resetWeekday);
    view->setTabOrder(resetWeekday, resetMonthDay);
    view->setTabOrder(resetMonthDay, resetNow);
    view->setTabOrder(resetNow, filter);
    view->setTabOrder(filter, outline);
    view->setTabOrder(outline, addButton);
    view->setTabOrder(addButton, removeButton);
}

// Brings all controls in line with the session's draft. Without a draft the model is emptied as
// well, so no row of the earlier profile remains behind the placeholder.
void ProfileEditorBody::refresh() {
    const ProfileDraft* current = draft();
    placeholder->setVisible(!current);
    content->setVisible(current != nullptr);
    if (!current) {
        model->setStates({});
        return;
    }
    fillProfile(current->profile);
    showStates(current->states);
}

void ProfileEditorBody::showStates(const ApplicationStates& states) {
    // A made row is needed only where a state's parent has none: the live states are read then.
    bool needsNames = false;
    // With "b|a" in the states but not "a", the parent "a" is missing and a row must be made for
    // it. One such state settles the question, so the loop stops there.
    for (const auto& [id, state] : states) {
        const auto parent = parentApplicationId(id);
        if (parent && !states.contains(*parent)) {
            needsNames = true;
            break;
        }
    }
    model->setStates(states, needsNames ? liveStates() : ApplicationStates{});
}

// Gives an empty map when the environment has no source of live states; rows made for display then
// get no name from it.
ApplicationStates ProfileEditorBody::liveStates() const {
    return environment.liveApplicationStates ? environment.liveApplicationStates() : ApplicationStates{};
}

// Copies the profile into the limit and reset controls. It runs on refresh() and after each
// changeProfile, so a control also falls back to the stored value if the session did not take the
// change. `filling` covers the whole body because setValue emits signals.
void ProfileEditorBody::fillProfile(const Profile& profile) {
    filling = true;
    showChecked(limitsTraffic, profile.limitsTraffic());
    // The field may hold the user's number in another unit while they type: only a finished
    // edit reaches the profile, so the field shows the stored limit in its best unit.
    if (!limitAmount->hasFocus() || limitAmount->text().isEmpty()) showStoredLimit();
    limitAmount->setEnabled(profile.limitsTraffic());
    limitUnit->setEnabled(profile.limitsTraffic());
    warningPercent->setValue(percentFromFraction(profile.trafficLimitWarningThreshold));
    alarmPercent->setValue(percentFromFraction(profile.trafficLimitThreshold));
    // What each threshold means in bytes of this limit.
    const auto thresholdBytes = [&profile](double fraction) {
        // Fractions outside 0 to 1 and negative limits are pulled into range first, so the amount
        // lies between zero and the whole limit. A fraction of 0.5 and a limit of 5000000000 give
        // 2500000000 bytes.
        const double bytes = std::clamp(fraction, 0.0, 1.0) * static_cast<double>(std::max<std::int64_t>(profile.trafficLimit, 0));
        ByteCountFormatter formatter;
        formatter.allowsNonnumericFormatting = false;
        return QStringLiteral("(%1)").arg(QString::fromStdString(formatter.string(static_cast<std::int64_t>(bytes))));
    };
    warningBytes->setText(thresholdBytes(profile.trafficLimitWarningThreshold));
    alarmBytes->setText(thresholdBytes(profile.trafficLimitThreshold));
    // findData answers -1 for a value the menu does not list, such as the blocking action stored
    // as a warning action. The menu then shows no choice, and the stored value stays until the
    // user picks one.
    warningAction->setCurrentIndex(warningAction->findData(profile.trafficLimitWarningAction));
    alarmAction->setCurrentIndex(alarmAction->findData(profile.trafficLimitAction));
    for (QWidget* control : {static_cast<QWidget*>(warningPercent), static_cast<QWidget*>(alarmPercent),
                             static_cast<QWidget*>(warningAction), static_cast<QWidget*>(alarmAction)})
        control->setEnabled(profile.limitsTraffic());
    updateResetControls(profile);
    filling = false;
}

void ProfileEditorBody::updateResetControls(const Profile& profile) {
    // fillProfile calls this with the flag already set. Putting back the earlier value, and not
    // plain false, keeps the caller's own guard in force.
    const bool wasFilling = filling;
    filling = true;
    const int type = profile.trafficLimitResetType;
    // A stored type without an item leaves the menu blank instead of showing a rule the profile
    // does not have.
    resetType->setCurrentIndex(type >= 0 && type < resetType->count() ? type : -1);
    const bool weekly = type == static_cast<int>(ResetType::weekly);
    const bool monthly = type == static_cast<int>(ResetType::monthly);
    resetWeekday->setVisible(weekly);
    resetMonthDay->setVisible(monthly);
    resetDayLabel->setVisible(weekly || monthly);
    // The label's Alt key must lead to whichever day control is visible. For the other rules the
    // label is hidden, so the buddy it then has does not matter.
    resetDayLabel->setBuddy(weekly ? static_cast<QWidget*>(resetWeekday) : resetMonthDay);
    // Day 1 (Sunday) is the item at position 0. The stored day is clamped first, since one left
    // over from another rule can lie outside the week.
    if (weekly) resetWeekday->setCurrentIndex(clampedResetDay(type, profile.trafficLimitResetDate) - 1);
    if (monthly) resetMonthDay->setValue(clampedResetDay(type, profile.trafficLimitResetDate));
    // Off for the daily rule and for a negative profile id; requestReset checks the id again
    // before it calls the hook.
    resetNow->setEnabled(type != static_cast<int>(ResetType::daily) && profileId && *profileId >= 0);
    resetDescription->setText(resetRuleDescription(profile));
    filling = wasFilling;
}

// The one way from the limit and reset controls to the draft. The action's name is localized here
// and labels the undo step; whatever `change` does to the profile falls into that single step.
void ProfileEditorBody::changeProfile(const char* action, const std::function<void(Profile&)>& change) {
    if (!draft()) return;
    session->beginUndoGroup(localized(action, "Profile editor undo action name"));
    session->updateProfile(*profileId, change);
    session->endUndoGroup();
    if (const ProfileDraft* current = draft()) fillProfile(current->profile);
}

// The counterpart for application states, except that it does not rebuild the tree: addPaths and
// removeSelected call showStates afterwards, and toggle reads the result back for the model.
// Callers pass changes that capture locals by reference, so a change must run before this returns
// and must not be stored.
void ProfileEditorBody::changeStates(const char* action, const std::function<void(ApplicationStates&)>& change) {
    if (!draft()) return;
    session->beginUndoGroup(localized(action, "Profile editor undo action name"));
    session->updateStates(*profileId, change);
    session->endUndoGroup();
}

// Runs when the user finishes editing the amount. The text is read in the unit now selected, and a
// result equal to the stored limit makes no undo step.
void ProfileEditorBody::commitLimitAmount() {
    const ProfileDraft* current = draft();
    if (!current) return;
    const std::optional<std::int64_t> bytes = limitBytesFromText(limitAmount->text(), limitUnit->currentIndex());
    // Leaving the field empty puts the stored limit back; the limit stays.
    if (bytes && *bytes != current->profile.trafficLimit)
        changeProfile("Change limit", [bytes](Profile& p) { p.trafficLimit = *bytes; });
    // After Enter the field still has the focus, and fillProfile leaves a focused field with text
    // in it alone. This call is what shows the stored limit then.
    showStoredLimit();
}

// Picks the unit from the stored bytes and writes the number in that same unit, so the two always
// belong together. Neither setter emits the signals the limit handlers listen to.
void ProfileEditorBody::showStoredLimit() {
    const ProfileDraft* current = draft();
    if (!current) return;
    const int unit = limitUnitForBytes(current->profile.trafficLimit);
    limitUnit->setCurrentIndex(unit);
    limitAmount->setText(limitAmountText(current->profile.trafficLimit, unit));
}

void ProfileEditorBody::unitChosen(int unit) {
    const ProfileDraft* current = draft();
    if (!current) return;
    // The number stays and means the new unit: 5 MB becomes 5 GB.
    const std::optional<std::int64_t> bytes = limitBytesFromText(limitAmount->text(), unit);
    if (bytes && *bytes != current->profile.trafficLimit)
        changeProfile("Change limit", [bytes](Profile& p) { p.trafficLimit = *bytes; });
    else
        showStoredLimit();
}

void ProfileEditorBody::resetTypeChosen(int type) {
    const ProfileDraft* current = draft();
    // Choosing the current rule again ends here, without an empty undo step.
    if (!current || type == current->profile.trafficLimitResetType) return;
    // The day is worked out before the change, from the stored day and the one put aside. Type and
    // day are then written in one update, so a single undo brings both back.
    const int day = resetDayAfterTypeChange(type, current->profile.trafficLimitResetDate, putAsideResetDay);
    changeProfile("Change reset rule", [type, day](Profile& p) {
        p.trafficLimitResetType = type;
        p.trafficLimitResetDate = day;
    });
}

void ProfileEditorBody::requestReset() {
    const ProfileDraft* current = draft();
    // A draft exists only if profileId has a value, which makes it valid to dereference here and
    // below.
    if (!current || !environment.resetTraffic || *profileId < 0) return;
    const auto clock = environment.clock ? environment.clock : Clock::current();
    const auto calendar = environment.calendar ? environment.calendar : sharedCalendar();
    const Calendar::Components today = calendar->components(clock->now());
    // A stored type above monthly is sent as monthly.
    const int type = std::min(current->profile.trafficLimitResetType, static_cast<int>(ResetType::monthly));
    // The day sent depends on the rule. On Wednesday the 14th a weekly rule sends 4 and a monthly
    // rule 14; the manual and daily rules send 1.
    int day = 1;
    if (type == static_cast<int>(ResetType::weekly)) day = today.weekday;  // Sunday is 1
    if (type == static_cast<int>(ResetType::monthly)) day = today.day;
    QPointer<ProfileEditorView> guard(view);
    const std::int64_t id = *profileId;
    // The answer may come later, when the view is gone or shows another profile; in both cases it
    // is dropped. The guard comes first because profileId is read through `this`.
    environment.resetTraffic(id, type, day, [this, guard, id, day, clock] {
        if (!guard || profileId != id) return;
        if (const ProfileDraft* now = draft()) {
            // The store has the reset; the edit keeps what it loaded, so the sentence shows it here.
            Profile shown = now->profile;
            // These lines work on a copy, so the session's draft and its undo history do not
            // change. The next refill of the controls writes the sentence from the draft again.
            shown.resetDate = clock->now();
            // With the manual rule the stored day stays as it is.
            if (shown.trafficLimitResetType != static_cast<int>(ResetType::never)) shown.trafficLimitResetDate = day;
            resetDescription->setText(resetRuleDescription(shown));
        }
    });
}

// Called by the model when a row is switched. The answer says whether the draft now holds the
// wanted value, which is read back after the change and not assumed. A row made for display has no
// state of its own, so it answers false without an undo step.
bool ProfileEditorBody::toggle(const std::string& id, bool enabled) {
    const ProfileDraft* current = draft();
    if (!current || !current->states.contains(id)) return false;
    changeStates(enabled ? "Allow application" : "Block application",
                 [&id, enabled](ApplicationStates& states) { setApplicationEnabled(states, id, enabled); });
    const ProfileDraft* after = draft();
    if (!after) return false;
    auto written = after->states.find(id);
    return written != after->states.end() && written->second.enabled == enabled;
}

// Takes paths from the chooser and from drops alike. Answers true when at least one application
// was new to the profile; a list made up of known or refused ones changes nothing.
bool ProfileEditorBody::addPaths(const QStringList& paths) {
    const ProfileDraft* current = draft();
    if (!current) return false;
    const ApplicationStates live = liveStates();
    const ApplicationsFromPaths found =
        applicationsFromPaths(paths, environment.overrides.get(), live, newApplicationsAllowed());
    QStringList refusedNames;
    for (const QString& path : found.refused) refusedNames.push_back(QFileInfo(path).fileName());
    // The text is set on every call, so names refused last time disappear when nothing is refused
    // now.
    message->setText(refusedNames.isEmpty()
                         ? QString()
                         : editorText("Not added (part of the system or of Kestovar): %@",
                                      "Profile editor message for refused applications, file names")
                               .replace(QStringLiteral("%@"), refusedNames.join(QStringLiteral(", "))));
    // Applications already in the draft are left out before the undo group starts. If one of two
    // chosen applications is known, just the other is added; if both are, no undo step is made.
    std::vector<AddedApplication> fresh;
    for (const AddedApplication& application : found.applications)
        if (!current->states.contains(application.id)) fresh.push_back(application);
    if (fresh.empty()) return false;
    changeStates("Add applications", [&fresh](ApplicationStates& states) { addApplications(states, fresh); });
    if (const ProfileDraft* after = draft()) showStates(after->states);
    return true;
}

// Serves the button and the Delete and Backspace keys. The ids are copied first, because indexes
// and row pointers do not outlast the rebuilding of the model.
void ProfileEditorBody::removeSelected() {
    if (!draft()) return;
    std::vector<std::string> ids;
    for (const QModelIndex& index : outline->selectionModel()->selectedRows(ApplicationStateItemModel::nameColumn))
        if (const ApplicationStateRow* row = model->rowAt(index)) ids.push_back(row->id);
    if (ids.empty()) return;
    // The whole selection goes in one undo step. When a parent and its child are both selected,
    // removing the parent takes the child along, and the later call for the child finds nothing
    // left to take.
    changeStates("Remove applications", [&ids](ApplicationStates& states) {
        for (const std::string& id : ids) removeApplication(states, id);
    });
    if (const ProfileDraft* after = draft()) showStates(after->states);
}

// Runs when the selection changes and after a model reset, since the reset itself reports no
// selection change.
void ProfileEditorBody::updateRemoveButton() {
    removeButton->setEnabled(draft() && outline->selectionModel()->hasSelection());
}

ProfileEditorView::ProfileEditorView(ProfileEditorEnvironment environment, QWidget* parent)
    : QWidget(parent), body_(std::make_unique<ProfileEditorBody>()) {
    // The back pointer and the environment must be in place before build(), which reads both. The
    // refresh() that follows finds no session yet and so shows the placeholder.
    body_->view = this;
    body_->environment = std::move(environment);
    setAccessibleName(QString::fromStdString(localized("Profile editor", "Profile editor, screen reader")));
    body_->build();
    body_->refresh();
}

// Defined here because ProfileEditorBody is complete only in this file, and unique_ptr needs the
// complete type to delete it.
ProfileEditorView::~ProfileEditorView() = default;

// Called again with the same session and profile, this only refills the controls; the search text,
// the message and a reset day put aside stay. A null session also drops the profile id.
void ProfileEditorView::edit(ProfileEditSession* session, std::optional<std::int64_t> profileId) {
    // Compared before the fields are overwritten; afterwards it would be true for any real
    // session.
    const bool sameProfile = session == body_->session && profileId == body_->profileId;
    body_->session = session;
    body_->profileId = session ? profileId : std::nullopt;
    if (!sameProfile) {
        body_->putAsideResetDay = -1;
        body_->message->clear();
        // Clearing the search reaches the model through textChanged, so the refresh() below
        // already builds the new profile's rows without the old filter.
        body_->filter->clear();
        // fillProfile leaves a focused amount field alone unless it is empty. Clearing it makes
        // the new profile's limit appear even while the cursor is in the field, so the old number
        // cannot be stored in the new profile.
        body_->limitAmount->clear();
    }
    body_->refresh();
}

ProfileEditSession* ProfileEditorView::session() const { return body_->session; }
std::optional<std::int64_t> ProfileEditorView::profileId() const { return body_->profileId; }

}  // namespace kestovar::ui
