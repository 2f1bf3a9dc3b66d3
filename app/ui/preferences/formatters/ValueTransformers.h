#pragma once
// The transformers by name: registered once at start, then found by the panes
// and the icon cache under the name each transformer class spells.
#include <QString>
#include <QStringList>
#include <memory>

#include "app/ui/preferences/formatters/ValueTransformer.h"

namespace kestovar::ui {

// Replaces what was registered under the name; a null transformer removes it.
void setValueTransformer(const QString& name, std::shared_ptr<const ValueTransformer> transformer);
// Null when nothing is registered under the name.
std::shared_ptr<const ValueTransformer> valueTransformer(const QString& name);
// The names registered, in the order they were first registered.
QStringList valueTransformerNames();

// One of each of the application's transformers, in the order "IconTransformer",
// "ByteCountTransformer", "DateTransformer", "PercentTransformer",
// "ProfileNameTransformer", "IpAddressTransformer".
void registerStandardValueTransformers();

}  // namespace kestovar::ui
