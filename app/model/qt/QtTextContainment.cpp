/*
 * Both strings are decoded from UTF-8 first, so letters beyond ASCII also match regardless of
 * case; an empty part matches any text.
 */
#include "app/model/qt/QtTextContainment.h"

#include <QString>

#include "app/model/TextContainment.h"

namespace kestovar {

void installQtTextContainment() {
    setTextContainment([](const std::string& text, const std::string& part) {
        return QString::fromStdString(text).contains(QString::fromStdString(part), Qt::CaseInsensitive);
    });
}

}  // namespace kestovar
