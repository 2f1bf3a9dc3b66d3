#pragma once
// The trailing column of the flow and domain rows: bytes sent over bytes
// received, each with a small arrow. It keeps its width; the text beside it gives way.
#include <QLabel>
#include <QWidget>
#include <cstdint>

namespace kestovar::ui {

class TrafficColumn : public QWidget {
public:
    // `hints`: tell a screen reader which line is which (the domain rows do).
    TrafficColumn(bool hints, QWidget* parent = nullptr);
    void setBytes(std::int64_t upload, std::int64_t download);
    QString uploadText() const { return upload_->accessibleName(); }
    QString downloadText() const { return download_->accessibleName(); }

private:
    QLabel* upload_;
    QLabel* download_;
};

}  // namespace kestovar::ui
