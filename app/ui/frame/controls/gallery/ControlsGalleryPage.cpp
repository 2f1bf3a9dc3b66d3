/*
 * Fills a page from top to bottom with titled sections of sample controls and keeps pointers to
 * those that are changed or inspected later. The constructor runs the section builders in display
 * order, and each builder gets its grid from addSection. Switches and bars are also collected in
 * vectors, which setIncreaseContrast and setDark walk to restyle them. The controlled switch shows
 * a value the page owns, while the slider writes straight to the demo bar. Bars with hidden
 * captions use a hover delegate owned by the page, which the destructor detaches before deleting
 * it.
 */
#include "app/ui/frame/controls/gallery/ControlsGalleryPage.h"

#include <QCheckBox>
#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include "app/ui/frame/controls/forms/gallery/MenusAndFormsGallery.h"
#include "app/ui/frame/controls/painted/ActivityIndicator.h"
#include "app/ui/frame/controls/painted/OSXSwitch.h"
#include "app/ui/frame/controls/painted/ProgressBar.h"
#include "app/ui/frame/controls/painted/ProgressBarDelegate.h"
#include "app/ui/frame/controls/painted/Switch.h"
#include "app/ui/frame/controls/views/ColoredView.h"
#include "app/ui/frame/controls/views/KVScrollView.h"
#include "app/ui/frame/controls/views/OrderableView.h"

namespace kestovar::ui {

namespace {

constexpr std::int64_t allowance = 10'000'000'000;  // 10 GB

// The box has no parent until the caller adds it to a section grid. Control and caption become its
// children through the layout, so moving or deleting the box takes both along.
QWidget* captioned(QWidget* control, const QString& caption) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    layout->addWidget(control, 0, Qt::AlignHCenter);
    auto* label = new QLabel(caption);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter);
    QFont small = label->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    label->setFont(small);
    layout->addWidget(label);
    return box;
}

}  // namespace

// Shows a bar's captions while the pointer rests on it.
class ControlsGalleryPage::HoverCaptions final : public ProgressBarDelegate {
public:
    // Only bars whose captions start hidden are given this delegate, so the end of a hover never
    // hides captions that are meant to stay.
    void progressBarHoverBegan(ProgressBar& bar) override { bar.setValueVisible(true); }
    void progressBarHoverEnded(ProgressBar& bar) override { bar.setValueVisible(false); }
    void progressBarOptionClicked(ProgressBar&) override {}
    void progressBarClicked(ProgressBar&) override {}
};

ControlsGalleryPage::ControlsGalleryPage(QWidget* parent)
    : QWidget(parent), sections_(new QVBoxLayout(this)), hoverCaptions_(new HoverCaptions) {
    setAutoFillBackground(true);
    sections_->setContentsMargins(16, 16, 16, 16);
    sections_->setSpacing(12);
    addSwitches();
    addControlledSwitch();
    addBars();
    addPies();
    addViews();
    // This has to run before setMenusAndForms, which adds the gallery to the layout made here and
    // deletes the placeholder.
    addMenusAndFormsArea();
    setMenusAndForms(makeMenusAndFormsGallery(this));
    // Added last so that spare height collects below the sections instead of spreading them apart.
    sections_->addStretch(1);
}

// The bars are child widgets and are deleted only after this body, by the QWidget destructor. They
// are detached first so that none is left pointing at the deleted delegate.
ControlsGalleryPage::~ControlsGalleryPage() {
    for (ProgressBar* bar : bars_) bar->setDelegate(nullptr);
    delete hoverCaptions_;
}

QGridLayout* ControlsGalleryPage::addSection(const QString& title) {
    auto* heading = new QLabel(title);
    heading->setTextFormat(Qt::PlainText);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    sections_->addWidget(heading);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);
    // The grid joins the page's layout before it is returned, so widgets added to it later become
    // children of the page.
    sections_->addLayout(grid);
    return grid;
}

void ControlsGalleryPage::addSwitches() {
    QGridLayout* grid = addSection(tr("On/off switch"));
    struct Sample {
        QString caption;
        bool on;
        bool enabled;
        bool texts;
    };
    const Sample samples[] = {
        {tr("Off"), false, true, false},          {tr("On"), true, true, false},
        {tr("Off, captions"), false, true, true}, {tr("On, captions"), true, true, true},
        {tr("Disabled off"), false, false, false}, {tr("Disabled on"), true, false, false},
    };
    int column = 0;
    for (const Sample& sample : samples) {
        auto* control = new OSXSwitch({sample.caption, tr("A sample of the on/off switch")});
        if (sample.texts) {
            control->setOnText(QStringLiteral("ON"));
            control->setOffText(QStringLiteral("OFF"));
            control->setFixedSize(54, 20);
        } else {
            control->setFixedSize(control->sizeHint());
        }
        control->setIsOn(sample.on);
        control->setEnabled(sample.enabled);
        switches_.push_back(control);
        grid->addWidget(captioned(control, sample.caption), 0, column++);
    }
    // After the loop, column is one past the last sample, here 6. That empty column takes the
    // spare width and keeps the samples at the left.
    grid->setColumnStretch(column, 1);
}

void ControlsGalleryPage::addControlledSwitch() {
    QGridLayout* grid = addSection(tr("Switch under an owner's control"));
    controlled_ = new Switch(OSXSwitch::globalFilterLabels(), [this](OSXSwitch& control) {
        control.setFixedSize(38, 20);
        // Listed with the sample switches so that setIncreaseContrast reaches this one too.
        switches_.push_back(&control);
    });
    controlledStatus_ = new QLabel;
    controlledStatus_->setTextFormat(Qt::PlainText);
    refuse_ = new QCheckBox(tr("Owner refuses changes"));
    grid->addWidget(controlled_, 0, 0);
    grid->addWidget(controlledStatus_, 0, 1);
    grid->addWidget(refuse_, 0, 2);
    grid->setColumnStretch(3, 1);
    // Comes last because it writes to the status label and the switch, and its callback reads the
    // refusal box.
    showControlledState();
}

// Shows the owner's value in the label and the switch, and passes the callback for the next
// change. The callback runs this method again whether or not the change was accepted. Starting
// from true, switching off with the box unchecked stores false and the label reads "Filter is
// off"; with the box checked the value stays true and is applied to the switch again.
void ControlsGalleryPage::showControlledState() {
    controlledStatus_->setText(controlledState_ ? tr("Filter is on") : tr("Filter is off"));
    controlled_->apply(controlledState_, [this](bool isOn) {
        // The owner decides; a refused change shows the switch going back.
        if (!refuse_->isChecked()) controlledState_ = isOn;
        showControlledState();
    });
}

void ControlsGalleryPage::addBars() {
    QGridLayout* grid = addSection(tr("Usage bars"));
    struct Sample {
        QString caption;
        std::int64_t min;
        std::int64_t progress;
        bool captions;
    };
    // Each row gives the lower end of the scale and the amount used; the upper end is the
    // allowance. In the fifth row 6 GB lies a fifth of the way from 5 GB to 10 GB, although it is
    // 60 % of the allowance.
    const Sample samples[] = {
        {tr("30 % used"), 0, 3'000'000'000, true},
        {tr("At the warning mark"), 0, 8'000'000'000, true},
        {tr("At the alarm mark"), 0, 9'000'000'000, true},
        {tr("Past the allowance"), 0, 12'000'000'000, true},
        {tr("Scale from 5 GB, 6 GB used"), 5'000'000'000, 6'000'000'000, true},
        {tr("Nothing used, captions on hover"), 0, 0, false},
    };
    int row = 0;
    auto addBar = [&](const QString& caption, std::int64_t min, std::int64_t progress, bool captions) {
        auto* bar = new ProgressBar;
        bar->setMin(min);
        bar->setMax(allowance);
        // The marks are amounts, not percentages: 10'000'000'000 / 100 * 80 gives 8'000'000'000,
        // so the second sample sits exactly on the warning mark and the third, at 9'000'000'000,
        // on the alarm mark. Dividing first loses nothing because the allowance is a multiple of
        // 100.
        bar->setWarning(allowance / 100 * demoWarningPercent);
        bar->setAlarm(allowance / 100 * demoAlarmPercent);
        bar->setProgress(progress);
        bar->setValueVisible(captions);
        bar->setMinimumWidth(260);
        if (!captions) bar->setDelegate(hoverCaptions_);
        bars_.push_back(bar);
        auto* label = new QLabel(caption);
        label->setTextFormat(Qt::PlainText);
        grid->addWidget(label, row, 0);
        // The row advances only here, after the label has used it, so label and bar share a line.
        grid->addWidget(bar, row++, 1);
        return bar;
    };
    for (const Sample& sample : samples) addBar(sample.caption, sample.min, sample.progress, sample.captions);

    demoBar_ = addBar(tr("Move across the marks"), 0, allowance / 2, true);
    demoSlider_ = new QSlider(Qt::Horizontal);
    demoSlider_->setRange(0, 120);
    // Matches the demo bar's start at half the allowance. The signal is connected afterwards, so
    // this call does not reach the bar.
    demoSlider_->setValue(50);
    demoSlider_->setAccessibleName(tr("Usage of the demo bar"));
    // The slider's top value of 120 gives 12'000'000'000, which lets the user push the bar past
    // its maximum.
    connect(demoSlider_, &QSlider::valueChanged, this,
            [this](int percent) { demoBar_->setProgress(allowance / 100 * percent); });
    // Six samples and the demo bar have used rows 0 to 6, so the slider lands in row 7, right
    // under the bar it moves.
    grid->addWidget(demoSlider_, row, 1);
    grid->setColumnStretch(1, 1);
}

void ControlsGalleryPage::addPies() {
    QGridLayout* grid = addSection(tr("Activity indicator"));
    struct Sample {
        QString caption;
        double min;
        double max;
        double value;
    };
    // The last sample has a scale that does not start at zero: 75 between 50 and 150 is (75 - 50)
    // / 100, a quarter of the range.
    const Sample samples[] = {
        {tr("0 %"), 0, 100, 0},       {tr("5 %"), 0, 100, 5},       {tr("25 %"), 0, 100, 25},
        {tr("60 %"), 0, 100, 60},     {tr("100 %"), 0, 100, 100},   {tr("From 50: 75"), 50, 150, 75},
    };
    int column = 0;
    for (const Sample& sample : samples) {
        auto* pie = new ActivityIndicator;
        pie->setFixedSize(24, 24);
        pie->setMinValue(sample.min);
        pie->setMaxValue(sample.max);
        pie->setDoubleValue(sample.value);
        pies_.push_back(pie);
        grid->addWidget(captioned(pie, sample.caption), 0, column++);
    }
    grid->setColumnStretch(column, 1);
}

void ControlsGalleryPage::addViews() {
    QGridLayout* grid = addSection(tr("Views"));
    auto* plain = new ColoredView;
    plain->setFixedSize(48, 32);
    auto* coloured = new ColoredView;
    coloured->setFixedSize(48, 32);
    coloured->setBackgroundColor(QColor(75, 132, 202));
    grid->addWidget(captioned(plain, tr("Coloured, unset")), 0, 0);
    grid->addWidget(captioned(coloured, tr("Coloured, blue")), 0, 1);

    // Three overlapping views stacked by their order, not by creation.
    auto* stack = new QWidget;
    // Just large enough for the three views: the last one starts at 32, 12 and measures 40 by 28,
    // so it ends at 72, 40.
    stack->setFixedSize(72, 40);
    std::vector<OrderableView*> ordered;
    const QColor colours[] = {QColor(193, 65, 65), QColor(222, 186, 24), QColor(44, 86, 167)};
    // Red is created first but has the highest order, 2; yellow has 0 and blue 1. Stacked by
    // order, red is in front, blue behind it and yellow at the back.
    const int orders[] = {2, 0, 1};
    for (int index = 0; index < 3; ++index) {
        auto* view = new OrderableView(stack);
        view->setGeometry(index * 16, index * 6, 40, 28);
        view->setZOrder(orders[index]);
        auto* fill = new ColoredView(view);
        fill->setGeometry(0, 0, 40, 28);
        fill->setBackgroundColor(colours[index]);
        ordered.push_back(view);
    }
    OrderableView::stackByZOrder(ordered);
    grid->addWidget(captioned(stack, tr("Orderable, red on top")), 0, 2);

    auto* scroll = new KVScrollView;
    auto* content = new ColoredView;
    // Twice the scroll view's width and height, so there is something to scroll in both
    // directions.
    content->setFixedSize(240, 120);
    content->setBackgroundColor(QColor(14, 84, 208, 60));
    scroll->setWidget(content);
    scroll->setFixedSize(120, 60);
    grid->addWidget(captioned(scroll, tr("Scroll view")), 0, 3);
    grid->setColumnStretch(4, 1);
}

void ControlsGalleryPage::addMenusAndFormsArea() {
    QGridLayout* grid = addSection(tr("Menus and forms"));
    auto* area = new QWidget;
    menusAndFormsLayout_ = new QVBoxLayout(area);
    menusAndFormsLayout_->setContentsMargins(0, 0, 0, 0);
    menusAndFormsPlaceholder_ = new QLabel(tr("Not part of this build."));
    menusAndFormsPlaceholder_->setTextFormat(Qt::PlainText);
    menusAndFormsLayout_->addWidget(menusAndFormsPlaceholder_);
    grid->addWidget(area, 0, 0);
}

// The placeholder goes at the first call and does not come back, so a later null leaves the area
// blank. A previous gallery is deleted here; menusAndForms_ is a QPointer, so it is already null
// if that gallery was destroyed elsewhere. The layout makes the new one a child of the area.
void ControlsGalleryPage::setMenusAndForms(QWidget* gallery) {
    if (menusAndFormsPlaceholder_) {
        delete menusAndFormsPlaceholder_;
        menusAndFormsPlaceholder_ = nullptr;
    }
    delete menusAndForms_;
    menusAndForms_ = gallery;
    if (gallery) menusAndFormsLayout_->addWidget(gallery);
}

// Covers the controls collected in switches_ and bars_; a new control that should follow the
// contrast setting must be added to one of them.
void ControlsGalleryPage::setIncreaseContrast(bool increase) {
    for (OSXSwitch* control : switches_) control->setIncreaseContrast(increase);
    for (ProgressBar* bar : bars_) bar->setIncreaseContrast(increase);
}

// Tells the bars only and leaves the palette alone; a caller that wants the whole page dark sets
// the palette as well.
void ControlsGalleryPage::setDark(bool dark) {
    for (ProgressBar* bar : bars_) bar->setDark(dark);
}

}  // namespace kestovar::ui
