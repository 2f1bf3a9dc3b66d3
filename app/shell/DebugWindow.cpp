/*
 * Shows text dumps of the extension's model and the local model side by side. The button asks for
 * the remote dump, then the local one, and a final step on the main queue fills both views, so
 * they change together. Replies can outlive the window, so they reach it only through a weak
 * pointer to a shared cell that the destructor empties.
 */
#include "app/shell/DebugWindow.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/ShellPorts.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/Log.h"

namespace kestovar {

namespace {

QPlainTextEdit* dumpView(const char* name) {
    auto* view = new QPlainTextEdit;
    view->setObjectName(name);
    view->setReadOnly(true);
    // Unwrapped lines in a fixed-width font keep the columns of a dump aligned.
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setFont(QFont("monospace"));
    return view;
}

}  // namespace

DebugWindow::DebugWindow(RemoteDump remoteDump, std::shared_ptr<ShellModel> model,
                         std::shared_ptr<DispatchQueue> mainQueue, QWidget* parent)
    : QWidget(parent, Qt::Window),
      remoteDump_(std::move(remoteDump)),
      model_(std::move(model)),
      mainQueue_(std::move(mainQueue)),
      remoteModelDump_(dumpView("remoteModelDump")),
      localModelDump_(dumpView("localModelDump")),
      dumpButton_(new QPushButton(tr("Dump models"))),
      self_(std::make_shared<DebugWindow*>(this)) {
    setWindowTitle(tr("Kestovar models"));
    // Closing deletes the window, so it must be created with new, and a dump may still be pending
    // then.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* views = new QHBoxLayout;
    views->addWidget(remoteModelDump_);
    views->addWidget(localModelDump_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(views, 1);
    layout->addWidget(dumpButton_, 0, Qt::AlignRight);
    connect(dumpButton_, &QPushButton::clicked, this, [this] { dumpModels(); });
    resize(1100, 700);
}

DebugWindow::~DebugWindow() {
    *self_ = nullptr;
    plainLog("DebugWindowController deinit");
}

void DebugWindow::dumpModels() {
    std::weak_ptr<DebugWindow*> weak = self_;
    // Captures the model and queue by value rather than this, so the chain can finish after the
    // window is gone.
    remoteDump_([weak, model = model_, main = mainQueue_](std::optional<std::string> remote) {
        if (!remote) return;  // no answer: the previous texts stay
        // The local tree is read on its own queue, then both texts go up together.
        model->dump([weak, main, remote](std::string local) {
            main->async([weak, remote, local = std::move(local)] {
                auto alive = weak.lock();
                if (!alive || !*alive) return;
                (*alive)->remoteModelDump_->setPlainText(QString::fromStdString(*remote));
                (*alive)->localModelDump_->setPlainText(QString::fromStdString(local));
            });
        });
    });
}

}  // namespace kestovar
