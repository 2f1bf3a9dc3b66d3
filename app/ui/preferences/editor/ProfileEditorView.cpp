#include "app/ui/preferences/editor/ProfileEditorView.h"

namespace kestovar::ui {

class ProfileEditorBody {
public:
    ProfileEditorEnvironment environment;
    ProfileEditSession* session = nullptr;
    std::optional<std::int64_t> profileId;
};

ProfileEditorView::ProfileEditorView(ProfileEditorEnvironment environment, QWidget* parent)
    : QWidget(parent), body_(std::make_unique<ProfileEditorBody>()) {
    body_->environment = std::move(environment);
}

ProfileEditorView::~ProfileEditorView() = default;

void ProfileEditorView::edit(ProfileEditSession* session, std::optional<std::int64_t> profileId) {
    body_->session = session;
    body_->profileId = session ? profileId : std::nullopt;
}

ProfileEditSession* ProfileEditorView::session() const { return body_->session; }
std::optional<std::int64_t> ProfileEditorView::profileId() const { return body_->profileId; }

}  // namespace kestovar::ui
