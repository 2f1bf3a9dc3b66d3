#pragma once
// Hands the kernel the part of the rules it can enforce alone: the executables
// of applications whose rules block every flow (refused at their first connect
// or send, with no round trip), and those of applications that may never be
// blocked (exempt). Rules with endpoints, ports, protocols or domains cannot be
// written there: their flows are ended after the engine's verdict.
//
// Runs on the model queue, after every change of rules or switches.
#include <memory>
#include <optional>

#include "extension/model/BackendNodes.h"
#include "platform/netext/KernelPolicy.h"
#include "shared/model/Rule.h"

namespace kestovar {

class KernelPolicyFeed {
  public:
    explicit KernelPolicyFeed(std::shared_ptr<KernelPolicy> policy) : policy_(std::move(policy)) {}

    // Recomputes from the tree; hands the rules over when they changed.
    void update(const AppBundle& root, bool filtering, bool fullLockdown);

    // What the tree asks of the kernel now.
    static KernelPolicyRules rulesFor(const AppBundle& root, bool filtering, bool fullLockdown);
    // The rule applies to every flow of its bundle.
    static bool coversEveryFlow(const Rule& rule);

  private:
    std::shared_ptr<KernelPolicy> policy_;
    std::optional<KernelPolicyRules> sent_;
};

}  // namespace kestovar
