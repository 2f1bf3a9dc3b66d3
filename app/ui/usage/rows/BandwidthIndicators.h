#pragma once
// The indication beside an application's name in the list: how long ago it
// last moved data, or its current speeds (download and upload apart, or their
// sum). The speeds fade out while the application is idle, keeping their
// space, unless a screen reader runs.
#include <QColor>
#include <QLabel>
#include <QWidget>
#include <memory>
#include <vector>

#include "app/model/PresentationBundle.h"
#include "app/ui/usage/rows/RowLogic.h"
#include "app/ui/usage/rows/UsageViewContext.h"

class QGraphicsOpacityEffect;

namespace kestovar::ui {

// A small arrow drawn in one colour: down, up, or both side by side.
class ArrowGlyph : public QWidget {
public:
    enum class Kind { down, up, downAndUp };
    ArrowGlyph(Kind kind, QWidget* parent = nullptr);
    void setColors(const QColor& first, const QColor& second = QColor());
    QColor firstColor() const { return first_; }
    QColor secondColor() const { return second_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Kind kind_;
    QColor first_;
    QColor second_;
};

// One figure with its unit: "12" "KB/s", the count drawn larger.
class SpeedGroup : public QWidget {
public:
    SpeedGroup(const QString& hint, QWidget* parent = nullptr);
    // A negative (undefined) rate shows nothing.
    void setRate(std::int64_t rate);
    QString countText() const { return count_->text(); }
    QString unitText() const { return unit_->text(); }
    bool primary() const { return primary_; }

private:
    QLabel* count_;
    QLabel* unit_;
    bool primary_ = false;
};

class BundleIndicationsView : public QWidget {
    Q_OBJECT
public:
    BundleIndicationsView(UsageViewContext context, std::shared_ptr<PresentationBundle> bundle,
                          QWidget* parent = nullptr);
    ~BundleIndicationsView() override;

    void setBundle(std::shared_ptr<PresentationBundle> bundle);
    // Reads the bundle and the status model again.
    void refresh();

    RowIndication indication() const { return indication_; }
    QString lastActivityText() const { return lastActivity_->text(); }
    const SpeedGroup& download() const { return *download_; }
    const SpeedGroup& upload() const { return *upload_; }
    const SpeedGroup& combined() const { return *combined_; }
    const ArrowGlyph& downArrow() const { return *downArrow_; }
    const ArrowGlyph& upArrow() const { return *upArrow_; }
    const ArrowGlyph& combinedArrows() const { return *combinedArrows_; }
    // 1 while the speeds show, 0 while they are faded out.
    double speedOpacity() const;

private:
    UsageViewContext context_;
    std::shared_ptr<PresentationBundle> bundle_;
    RowIndication indication_ = RowIndication::none;
    QLabel* lastActivity_;
    QWidget* split_;
    QWidget* combinedBox_;
    ArrowGlyph* downArrow_;
    ArrowGlyph* upArrow_;
    ArrowGlyph* combinedArrows_;
    SpeedGroup* download_;
    SpeedGroup* upload_;
    SpeedGroup* combined_;
    QGraphicsOpacityEffect* splitFade_;
    QGraphicsOpacityEffect* combinedFade_;
    RefreshScheduler scheduler_;
    std::vector<Cancellable> bundleSubscriptions_;
    std::vector<Cancellable> subscriptions_;
};

// The colours the arrows take when their direction moves data.
QColor downloadArrowColor();
QColor uploadArrowColor();

}  // namespace kestovar::ui
