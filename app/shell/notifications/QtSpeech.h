#pragma once
// Spoken announcements through Qt's text to speech, with the system voice.
#include <memory>
#include <string>

#include "app/shell/notifications/BlockedAccessFeedback.h"

class QTextToSpeech;

namespace kestovar {

class QtSpeech final : public Speech {
public:
    // Made on the GUI thread; the engine starts on the first announcement.
    QtSpeech();
    ~QtSpeech() override;
    QtSpeech(const QtSpeech&) = delete;
    QtSpeech& operator=(const QtSpeech&) = delete;

    void say(const std::string& text) override;

private:
    std::unique_ptr<QTextToSpeech> engine_;
};

}  // namespace kestovar
