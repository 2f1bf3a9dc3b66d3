/*
 * Wraps text in direction marks and pins labels to the leading edge of their layout. The pinning
 * is done by an event filter that the label owns, which sets the alignment once at the start and
 * again on each change of layout direction.
 */
#include "app/ui/frame/base/TextDirection.h"

#include <QEvent>
#include <QLabel>

namespace kestovar::ui {
namespace {

constexpr QChar kLeftToRightIsolate(0x2066);
constexpr QChar kPopDirectionalIsolate(0x2069);

class LeadingEdgeAlignment : public QObject {
public:
    explicit LeadingEdgeAlignment(QLabel* label) : QObject(label), label_(label) { apply(); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == label_ && event->type() == QEvent::LayoutDirectionChange) apply();
        // The label must still handle the event itself, so it is never filtered out.
        return false;
    }

private:
    void apply() {
        const Qt::Alignment vertical = label_->alignment() & Qt::AlignVertical_Mask;
        const Qt::Alignment edge = label_->isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft;
        // Without AlignAbsolute, Qt would mirror left and right in a right-to-left layout and undo
        // the choice of edge. The vertical part is kept, or centred if none was set.
        label_->setAlignment(edge | Qt::AlignAbsolute | (vertical ? vertical : Qt::AlignVCenter));
    }
    QLabel* label_;
};

}  // namespace

QString leftToRightIsolated(const QString& text) {
    // Empty text stays empty instead of becoming two invisible characters.
    if (text.isEmpty()) return text;
    return kLeftToRightIsolate + text + kPopDirectionalIsolate;
}

void setLeftToRightText(QLabel* label, const QString& text) {
    label->setText(leftToRightIsolated(text));
    label->setAccessibleName(text);
}

void keepAtLeadingEdge(QLabel* label) {
    if (!label) return;
    label->installEventFilter(new LeadingEdgeAlignment(label));
}

}  // namespace kestovar::ui
