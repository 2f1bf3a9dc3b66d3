#pragma once
// A value transformer turns a model value into what a view shows, and back
// where it allows. A value of a kind it does not take gives what each
// transformer documents, never an error.
#include <QVariant>

namespace kestovar::ui {

class ValueTransformer {
public:
    virtual ~ValueTransformer() = default;
    virtual bool allowsReverseTransformation() const { return false; }
    virtual QVariant transformedValue(const QVariant& value) const = 0;
    // Only asked of transformers that allow it; the others give nothing.
    virtual QVariant reverseTransformedValue(const QVariant&) const { return {}; }
};

// Whether the value holds a number (not text that looks like one).
bool holdsNumber(const QVariant& value);

}  // namespace kestovar::ui
