/*
 * Paints the usage bar and lets the user switch profiles through a menu. New values arrive through
 * setValues, which updates the button's text and place, the accessible name and the picture.
 * Hover, keyboard focus and an open menu together decide whether the button shows; its opacity
 * fades in as the painted labels fade out by the same amount. Clicks on the button, keys and
 * screen reader actions all end in openMenu, which builds the entries from the current values and
 * reports the choice through the two callbacks. The bar does not change its own selection: that
 * has to come back through setValues.
 */
#include "app/ui/usage/profile/ProfileProgressBar.h"

#include <QAccessibleWidget>
#include <QAction>
#include <QActionGroup>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVariantAnimation>
#include <algorithm>

#include "app/ui/frame/base/PlatformFont.h"
#include "app/ui/frame/base/AppearancePalette.h"
#include "app/ui/frame/access/UniversalAccess.h"

namespace kestovar::ui {
namespace {

// Lightness runs from 0 to 255, so 128 splits it in the middle.
bool profileBarOnDarkWindow(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

// Text in white over a soft black halo, so it reads on the fill, on the bare
// track, and over a light or a dark window alike.
void drawShadowedProfileText(QPainter& painter, const QRectF& rect, int flags, const QString& text, double opacity) {
    if (text.isEmpty() || opacity <= 0) return;
    painter.save();
    painter.setOpacity(opacity);
    QColor halo(0, 0, 0);
    halo.setAlphaF(0.3);
    painter.setPen(halo);
    const double r = ProfileProgressBar::kShadowRadius * 0.67;
    // The shifted copies are translucent and add up where they overlap: at full opacity two layers
    // of 0.3 cover 1 - 0.7 * 0.7 = 0.51. The white text must come after them, or they would darken
    // it.
    for (const QPointF offset : {QPointF(-r, 0), QPointF(r, 0), QPointF(0, -r), QPointF(0, r), QPointF(-r, -r),
                                 QPointF(r, r), QPointF(-r, r), QPointF(r, -r)}) {
        painter.drawText(rect.translated(offset), flags, text);
    }
    painter.setPen(Qt::white);
    painter.drawText(rect, flags, text);
    painter.restore();
}

// The flat pull-down button: the profile's name and a chevron, in white with the
// labels' halo, faded in with the bar's hover state. The bar keeps the keyboard.
class ProfileBarMenuButton final : public QPushButton {
public:
    explicit ProfileBarMenuButton(QWidget* parent) : QPushButton(parent) {
        setFlat(true);
        // A click must not take the focus from the bar, whose focus ring and keys depend on it.
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::ArrowCursor);
    }
    void setOpacity(double opacity) {
        opacity_ = opacity;
        update();
    }
    static constexpr double kChevronWidth = 7;
    static constexpr double kChevronGap = 4;
    // The last 2 points are slack for layoutButton, which cuts the width to a whole number. A name
    // 60.4 wide asks for 73.4 and gets 73; less 11 for gap and chevron that leaves 62, so the name
    // is not elided.
    double naturalWidth() const {
        return QFontMetricsF(font()).horizontalAdvance(text()) + kChevronGap + kChevronWidth + 2;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area = QRectF(rect()).adjusted(0, 0, -(kChevronGap + kChevronWidth), 0);
        const QString shown = QFontMetricsF(font()).elidedText(text(), Qt::ElideRight, area.width());
        drawShadowedProfileText(painter, area, Qt::AlignLeft | Qt::AlignVCenter, shown, opacity_);
        // The chevron right after the name, as a pull-down's indicator.
        const double nameWidth = QFontMetricsF(font()).horizontalAdvance(shown);
        // A short name has the chevron right behind it. The limit puts it at the latest 4 past the
        // text area, where its 7 points end exactly on the button's right edge.
        const double x = std::min(area.left() + nameWidth + kChevronGap, area.right() + kChevronGap);
        const double y = height() / 2.0;
        QPainterPath chevron;
        chevron.moveTo(x, y - 1.5);
        chevron.lineTo(x + kChevronWidth / 2, y + 2);
        chevron.lineTo(x + kChevronWidth, y - 1.5);
        painter.setOpacity(opacity_);
        painter.setBrush(Qt::NoBrush);
        QColor halo(0, 0, 0);
        halo.setAlphaF(0.45);
        // The wide dark stroke goes first and the thin white one on top, which leaves a dark rim
        // around the chevron.
        painter.setPen(QPen(halo, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(chevron);
        painter.setPen(QPen(Qt::white, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(chevron);
    }

private:
    double opacity_ = 0;
};

// A painted bar is a filler to a screen reader: this one is a menu button named by the profile and its
// usage, which the screen reader can press to open the menu as Space does.
class ProfileProgressBarAccessible final : public QAccessibleWidget {
public:
    explicit ProfileProgressBarAccessible(ProfileProgressBar* bar) : QAccessibleWidget(bar, QAccessible::ButtonMenu) {
        addControllingSignal(QStringLiteral("destroyed()"));
    }
    QStringList actionNames() const override {
        return {QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::showMenuAction()};
    }
    void doAction(const QString& name) override {
        // A screen reader can ask for an action on a disabled widget, so the state is checked
        // here.
        if (!widget()->isEnabled()) return;
        // Both actions open the menu. The cast holds because the factory makes this interface only
        // for a ProfileProgressBar.
        if (name == QAccessibleActionInterface::pressAction() || name == QAccessibleActionInterface::showMenuAction())
            static_cast<ProfileProgressBar*>(widget())->openMenu();
    }
    QStringList keyBindingsForAction(const QString& name) const override {
        if (name == QAccessibleActionInterface::pressAction()) return {QStringLiteral("Space")};
        return {};
    }
};

QAccessibleInterface* profileProgressBarAccessible(const QString&, QObject* object) {
    auto* bar = qobject_cast<ProfileProgressBar*>(object);
    // Null for any other object leaves it to the other factories and Qt's own handling.
    return bar ? new ProfileProgressBarAccessible(bar) : nullptr;
}

}  // namespace

ProfileProgressBar::ProfileProgressBar(std::function<void(std::int64_t)> onProfileSelection,
                                       std::function<void()> onPreferencesClicked, QWidget* parent)
    : QWidget(parent),
      onProfileSelection_(std::move(onProfileSelection)),
      onPreferencesClicked_(std::move(onPreferencesClicked)) {
    // The static's initializer runs for the first bar only, so further bars do not register the
    // factory again.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&profileProgressBarAccessible);
        return true;
    }();
    (void)factoryInstalled;
    setFixedHeight(platformLength(kBarHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The popover is used by keyboard alone too: Tab reaches the bar, Space, Return or Down open its menu.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    button_ = new ProfileBarMenuButton(this);
    // Agrees with the opacity of 0 the button starts with; setButtonOpacity shows it once the fade
    // begins.
    button_->hide();
    connect(button_, &QPushButton::clicked, this, [this] { openMenu(); });
    updateAccessibility();
}

ProfileProgressBar::~ProfileProgressBar() {
    // The animation is a child and is deleted only by the base class, after this class's members
    // are gone. Stopped here, it ends while they still exist.
    if (fade_) fade_->stop();
}

void ProfileProgressBar::setValues(ProfileBarValues values) {
    if (values == values_) return;
    values_ = std::move(values);
    // The text is set before layoutButton, which measures it to size the button.
    button_->setText(buttonTitle());
    button_->setAccessibleName(buttonTitle());
    layoutButton();
    updateAccessibility();
    update();
}

ProfileBarColor ProfileProgressBar::color() const {
    return profileProgressColor(values_.progress, values_.warningThreshold, values_.alarmThreshold);
}

QColor ProfileProgressBar::fillColor() const {
    // The desktop's usual blue, orange and red, a little lighter on a dark window.
    const bool dark = profileBarOnDarkWindow(palette());
    switch (color()) {
        case ProfileBarColor::red:
            return dark ? QColor(255, 69, 58) : QColor(255, 59, 48);
        case ProfileBarColor::orange:
            return dark ? QColor(255, 159, 10) : QColor(255, 149, 0);
        case ProfileBarColor::blue:
            break;
    }
    return dark ? QColor(10, 132, 255) : QColor(0, 122, 255);
}

double ProfileProgressBar::fillWidth() const { return profileBarFillWidth(width(), values_.progress); }

std::vector<ProfileMenuEntry> ProfileProgressBar::menuEntries() const {
    return profileMenuEntries(values_.profileList, values_.selectableProfiles, values_.selectedProfileId);
}

QString ProfileProgressBar::buttonTitle() const {
    // Looked up by the selected id, not taken from values_.title, which the painted label uses.
    // Without a selected or matching profile the button shows only its chevron.
    return QString::fromStdString(displayedProfileName(values_.profileList, values_.selectedProfileId));
}

QString ProfileProgressBar::accessibilityLabel() const {
    const std::optional<std::string> name =
        values_.title ? std::optional<std::string>(values_.title->toStdString()) : std::nullopt;
    return QString::fromStdString(
        profileBarAccessibilityLabel(name, values_.subTitle.value_or(QString()).toStdString()));
}

QPushButton* ProfileProgressBar::menuButton() const { return button_; }

void ProfileProgressBar::openMenu() {
    if (!menu_) {
        menu_ = new QMenu(this);
        // While the menu is open the bar may miss the pointer coming or going, so hovered_ is read
        // afresh. menuOpen_ is cleared first, or updateShowButton would keep the button showing.
        connect(menu_, &QMenu::aboutToHide, this, [this] {
            menuOpen_ = false;
            hovered_ = underMouse();
            updateShowButton();
        });
    }
    menu_->clear();
    // clear removes the actions but not the group, which is a child of the menu: without this each
    // opening would leave another group behind.
    for (auto* group : menu_->findChildren<QActionGroup*>()) delete group;
    auto* profiles = new QActionGroup(menu_);
    profiles->setExclusive(true);
    for (const auto& entry : menuEntries()) {
        switch (entry.kind) {
            case ProfileMenuEntry::Kind::profile: {
                // Names are shown as they stand: an ampersand is not a mnemonic.
                auto* action = menu_->addAction(QString::fromStdString(entry.title).replace('&', "&&"));
                action->setCheckable(true);
                action->setChecked(entry.checked);
                action->setActionGroup(profiles);
                // profileMenuEntries gives each profile entry an id, so it can be read without a
                // test. It is copied because the entries are gone when the action fires, and
                // because setValues may have changed the list while the menu was open.
                const std::int64_t id = *entry.profileId;
                connect(action, &QAction::triggered, this, [this, id] {
                    if (onProfileSelection_) onProfileSelection_(id);
                });
                break;
            }
            case ProfileMenuEntry::Kind::divider:
                menu_->addSeparator();
                break;
            case ProfileMenuEntry::Kind::preferences: {
                auto* action = menu_->addAction(QString::fromStdString(entry.title));
                connect(action, &QAction::triggered, this, [this] {
                    if (onPreferencesClicked_) onPreferencesClicked_();
                });
                break;
            }
        }
    }
    // Set before the popup takes the pointer, so that the leave event which follows does not fade
    // the button out.
    menuOpen_ = true;
    updateShowButton();
    // When the menu is opened by key or screen reader the fade may not have made the button
    // visible yet; the menu then hangs from the bar's lower left corner.
    const QPoint at = button_->isVisible() ? button_->mapToGlobal(QPoint(0, button_->height()))
                                           : mapToGlobal(QPoint(0, height()));
    // popup returns at once, unlike exec, so the starting entry can be set after it.
    menu_->popup(at);
    // Choosing by keyboard starts on the active profile, else on the first entry.
    QAction* start = nullptr;
    // For A, B (checked), divider, preferences, the start is first A, then B, and the loop ends.
    // With nothing checked it stays on the first entry, which is the preferences entry when no
    // profiles are listed.
    for (auto* action : menu_->actions()) {
        if (action->isSeparator()) continue;
        if (!start || action->isChecked()) start = action;
        if (action->isChecked()) break;
    }
    if (start) menu_->setActiveAction(start);
}

QSize ProfileProgressBar::sizeHint() const { return {200, platformLength(kBarHeight)}; }

QSize ProfileProgressBar::minimumSizeHint() const { return {2 * platformLength(kBarHeight), platformLength(kBarHeight)}; }

void ProfileProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bar = rect();
    QPainterPath clip;
    clip.addRoundedRect(bar, kCornerRadius, kCornerRadius);
    // The fills below are plain rectangles; the clip gives them the bar's rounded corners.
    painter.setClipPath(clip);

    // The track: the secondary text colour at a third of its strength.
    QColor track = secondaryTextColor(palette());
    // Multiplied, not replaced, so a secondary colour that is already translucent stays in
    // proportion.
    track.setAlphaF(track.alphaF() * 0.3);
    painter.fillRect(bar, track);
    painter.fillRect(QRectF(bar.left(), bar.top(), fillWidth(), bar.height()), fillColor());

    // The inner shade along the top, then the outline.
    QLinearGradient shade(bar.center().x(), bar.top(), bar.center().x(), bar.top() + 0.15 * bar.height());
    shade.setColorAt(0, QColor(0, 0, 0, 77));
    shade.setColorAt(1, QColor(0, 0, 0, 0));
    painter.fillPath(clip, shade);
    QColor border(0, 0, 0);
    border.setAlphaF(0.5);
    QPen outline(border, 0.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    outline.setMiterLimit(10);
    painter.setPen(outline);
    painter.setBrush(Qt::NoBrush);
    // The inset is half the pen's width, which keeps the full stroke inside the clip; the radius
    // shrinks with it. The focus ring does the same with 1 for its pen of 2.
    painter.drawRoundedRect(bar.adjusted(0.25, 0.25, -0.25, -0.25), kCornerRadius - 0.25, kCornerRadius - 0.25);

    paintLabels(painter, bar.adjusted(kLabelInset, 0, -kLabelInset, 0));

    if (hasFocus()) {
        QColor ring = palette().color(QPalette::Highlight);
        painter.setPen(QPen(ring, 2));
        painter.drawRoundedRect(bar.adjusted(1, 1, -1, -1), kCornerRadius - 1, kCornerRadius - 1);
    }
}

void ProfileProgressBar::paintLabels(QPainter& painter, const QRectF& area) {
    // The counterpart of the button's opacity: with the button at 0.25 the labels are at 0.75, and
    // once it is fully shown they are not painted.
    const double opacity = 1.0 - buttonOpacity_;
    if (opacity <= 0) return;
    const QFontMetricsF metrics(font());
    const QString subTitle = values_.subTitle.value_or(QString());
    const double subTitleWidth = std::min(metrics.horizontalAdvance(subTitle), area.width());
    // The subtitle takes its width first and the title is elided into what remains. In an area 200
    // wide with a subtitle of 60, the title gets 140 less kLabelInset. A subtitle as wide as the
    // area leaves it 0, not a negative width.
    const double titleRoom = std::max(0.0, area.width() - subTitleWidth - (subTitle.isEmpty() ? 0 : kLabelInset));
    const QString title = metrics.elidedText(values_.title.value_or(QString()), Qt::ElideRight, titleRoom);
    drawShadowedProfileText(painter, QRectF(area.left(), area.top(), titleRoom, area.height()),
                            Qt::AlignLeft | Qt::AlignVCenter, title, opacity);
    drawShadowedProfileText(painter, area, Qt::AlignRight | Qt::AlignVCenter,
                            metrics.elidedText(subTitle, Qt::ElideRight, area.width()), opacity);
}

void ProfileProgressBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutButton();
}

void ProfileProgressBar::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    hovered_ = true;
    updateShowButton();
}

void ProfileProgressBar::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hovered_ = false;
    updateShowButton();
}

void ProfileProgressBar::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    updateShowButton();
    // The ring has to be repainted even when updateShowButton returns early, as it does when the
    // pointer was already over the bar.
    update();
}

void ProfileProgressBar::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    updateShowButton();
    update();
}

void ProfileProgressBar::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Down:
            openMenu();
            event->accept();
            return;
        default:
            // The base class leaves keys it does not use unaccepted, so they go on to the parent.
            QWidget::keyPressEvent(event);
    }
}

void ProfileProgressBar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // The button's natural width is measured in its own font, so the font is set before the
        // new layout.
        button_->setFont(font());
        layoutButton();
    }
}

void ProfileProgressBar::updateShowButton() {
    // The menu keeps the button while it is open: its grab takes the pointer off the bar.
    const bool show = hovered_ || menuOpen_ || hasFocus();
    // A fade already running toward this state goes on undisturbed.
    if (show == showButton_) return;
    showButton_ = show;
    const double target = show ? 1.0 : 0.0;
    // With reduced motion, or while the bar is not visible, the end state is set at once. A fade
    // in progress is stopped first, or its next step would overwrite that state.
    if (UniversalAccess::shared().reduceMotion() || !isVisible()) {
        if (fade_) fade_->stop();
        setButtonOpacity(target);
        return;
    }
    if (!fade_) {
        fade_ = new QVariantAnimation(this);
        fade_->setDuration(kHoverMilliseconds);
        fade_->setEasingCurve(QEasingCurve::OutCubic);
        connect(fade_, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) { setButtonOpacity(value.toDouble()); });
    }
    fade_->stop();
    // Starts from the opacity reached so far: when the pointer leaves at 0.4, the button fades
    // from 0.4 to 0 without jumping to 1 first.
    fade_->setStartValue(buttonOpacity_);
    fade_->setEndValue(target);
    fade_->start();
}

void ProfileProgressBar::setButtonOpacity(double opacity) {
    buttonOpacity_ = std::clamp(opacity, 0.0, 1.0);
    // The cast holds because the constructor creates button_ as a ProfileBarMenuButton.
    static_cast<ProfileBarMenuButton*>(button_)->setOpacity(buttonOpacity_);
    // Hidden while fully faded out: it must not take clicks meant for the bar.
    button_->setVisible(buttonOpacity_ > 0);
    update();
}

void ProfileProgressBar::layoutButton() {
    auto* button = static_cast<ProfileBarMenuButton*>(button_);
    const double left = kLabelInset + kButtonLeadingInset;
    // The space between the button's left edge and the label inset on the right, never below 0 on
    // a very narrow bar. A name that needs more is elided when the button paints.
    const double room = std::max(0.0, width() - left - kLabelInset);
    button->setGeometry(static_cast<int>(left), 0, static_cast<int>(std::min(button->naturalWidth(), room)),
                        height());
}

void ProfileProgressBar::updateAccessibility() {
    // Built from the title and subtitle, so it has to run again whenever the values change.
    setAccessibleName(accessibilityLabel());
}

}  // namespace kestovar::ui
