#pragma once
// A developer's window that shows side by side the extension's dump of its
// model and the application's dump of its own copy, to compare the two trees.
// The local dump is taken on the model's own queue once the remote one has
// arrived, so both describe nearly the same moment and the tree is never read
// while it changes.
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QPlainTextEdit;
class QPushButton;

namespace kestovar {

class ShellModel;
class DispatchQueue;

class DebugWindow final : public QWidget {
    Q_OBJECT
public:
    // Asks the extension for its dump; the answer (none on failure) may come on any thread.
    using RemoteDump = std::function<void(std::function<void(std::optional<std::string>)>)>;

    DebugWindow(RemoteDump remoteDump, std::shared_ptr<ShellModel> model,
                std::shared_ptr<DispatchQueue> mainQueue, QWidget* parent = nullptr);
    ~DebugWindow() override;

    QPlainTextEdit* remoteModelDump() const { return remoteModelDump_; }
    QPlainTextEdit* localModelDump() const { return localModelDump_; }

    // Refreshes both views.
    void dumpModels();

private:
    RemoteDump remoteDump_;
    std::shared_ptr<ShellModel> model_;
    std::shared_ptr<DispatchQueue> mainQueue_;
    QPlainTextEdit* remoteModelDump_;
    QPlainTextEdit* localModelDump_;
    QPushButton* dumpButton_;
    // Cleared on destruction: a reply after the window is gone changes nothing.
    std::shared_ptr<DebugWindow*> self_;
};

}  // namespace kestovar
