/*
 * Holds the process-wide table of transformers by name, along with the type test that number
 * transformers share. Standard registration, replacement, removal and lookup all go through one
 * registry under its mutex. Callers receive shared pointers, so a transformer already handed out
 * stays alive after it is replaced or removed.
 */
#include "app/ui/preferences/formatters/ValueTransformers.h"

#include <QMetaType>
#include <map>
#include <mutex>

#include "app/ui/preferences/formatters/ByteCountTransformer.h"
#include "app/ui/preferences/formatters/DateTransformer.h"
#include "app/ui/preferences/formatters/IconTransformer.h"
#include "app/ui/preferences/formatters/IpAddressTransformer.h"
#include "app/ui/preferences/formatters/PercentValueTransformer.h"
#include "app/ui/preferences/formatters/ProfileNameTransformer.h"

namespace kestovar::ui {
namespace {

struct TransformerRegistry {
    // Guards both containers, which must change together: a name is in the order list exactly when
    // it is a key of the map.
    std::mutex mutex;
    std::map<QString, std::shared_ptr<const ValueTransformer>> byName;
    QStringList order;
};

TransformerRegistry& transformerRegistry() {
    static TransformerRegistry registry;
    return registry;
}

}  // namespace

// Tests the stored type and not convertibility, so the text "12" is refused. A bool counts as a
// number: true passes, and the percent transformer shows it as 100.
bool holdsNumber(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Bool: return true;
        default: return false;
    }
}

void setValueTransformer(const QString& name, std::shared_ptr<const ValueTransformer> transformer) {
    auto& registry = transformerRegistry();
    std::lock_guard lock(registry.mutex);
    if (!transformer) {
        registry.byName.erase(name);
        registry.order.removeAll(name);
        return;
    }
    // Replacing keeps the name's first place in the list; a name removed and then set again goes
    // to the end.
    if (!registry.byName.count(name)) registry.order << name;
    registry.byName[name] = std::move(transformer);
}

std::shared_ptr<const ValueTransformer> valueTransformer(const QString& name) {
    auto& registry = transformerRegistry();
    std::lock_guard lock(registry.mutex);
    const auto found = registry.byName.find(name);
    // The pointer is copied while the lock is still held.
    return found == registry.byName.end() ? nullptr : found->second;
}

QStringList valueTransformerNames() {
    auto& registry = transformerRegistry();
    std::lock_guard lock(registry.mutex);
    return registry.order;
}

void registerStandardValueTransformers() {
    setValueTransformer(IconTransformer::registeredName(), std::make_shared<IconTransformer>());
    setValueTransformer(ByteCountTransformer::registeredName(), std::make_shared<ByteCountTransformer>());
    setValueTransformer(DateTransformer::registeredName(), std::make_shared<DateTransformer>());
    setValueTransformer(PercentValueTransformer::registeredName(), std::make_shared<PercentValueTransformer>());
    setValueTransformer(ProfileNameTransformer::registeredName(), std::make_shared<ProfileNameTransformer>());
    setValueTransformer(IpAddressTransformer::registeredName(), std::make_shared<IpAddressTransformer>());
}

}  // namespace kestovar::ui
