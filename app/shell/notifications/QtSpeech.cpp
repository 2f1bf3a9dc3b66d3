/*
 * Hands text to one lazily built QTextToSpeech; the destructor sits here because deleting the
 * engine needs its full type.
 */
#include "app/shell/notifications/QtSpeech.h"

#include <QTextToSpeech>

namespace kestovar {

QtSpeech::QtSpeech() = default;
QtSpeech::~QtSpeech() = default;

void QtSpeech::say(const std::string& text) {
    if (!engine_) engine_ = std::make_unique<QTextToSpeech>();
    engine_->say(QString::fromStdString(text));
}

}  // namespace kestovar
