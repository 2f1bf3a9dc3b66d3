#pragma once
// Lays a view over some content while a condition holds. With blur the
// content under it is disabled (it takes no clicks or keys) and blurred; the
// overlay itself stays enabled and sharp.
#include <QWidget>
#include <functional>

namespace kestovar::ui {

class ConditionalOverlay final : public QWidget {
    Q_OBJECT
public:
    static constexpr double blurRadius = 5;

    // Takes `content` as its child; `overlay` builds the view laid over it each time it appears.
    ConditionalOverlay(QWidget* content, std::function<QWidget*()> overlay, bool blur, QWidget* parent = nullptr);

    void setCondition(bool condition);
    bool condition() const { return condition_; }
    QWidget* content() const { return content_; }
    QWidget* overlay() const { return overlay_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* content_;
    std::function<QWidget*()> makeOverlay_;
    bool blur_;
    bool condition_ = false;
    QWidget* overlay_ = nullptr;
};

}  // namespace kestovar::ui
