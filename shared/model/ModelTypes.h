#pragma once
// Which classes a program uses for the nodes of the shared model. Each program
// names its set once:
//
//     struct ApplicationModelTypes {
//         using Bundle = PresentationBundle;
//         using Process = PresentationProcess;
//         using Flow = PresentationFlow;
//         using Rule = PresentationRule;
//     };
//
// and installs its factory once at start-up
// (ModelFactory::install(ModelFactoryFor<ApplicationModelTypes>::shared())), so that decoding a model-sync
// payload makes that program's classes. Until then there is no factory and decoding through the
// installed one fails: a process never receives classes it did not choose. The tree model takes the
// same set as its template argument (AppTreeModel<ApplicationModelTypes>).
//
// A program class provides the decoding constructor `explicit T(Decoder&)` that
// runs the shared one; a flow class passes a new statistics object of its own
// class to Flow(Decoder&, statistics).
#include <memory>
#include <type_traits>

#include "platform/coding/Coding.h"
#include "shared/model/AppBundle.h"
#include "shared/model/AppProcess.h"
#include "shared/model/Flow.h"
#include "shared/model/RecyclingAllocator.h"
#include "shared/model/Rule.h"

namespace kestovar {

// The shared classes themselves, for a program whose nodes need nothing of their own.
struct SharedModelTypes {
    using Bundle = AppBundle;
    using Process = AppProcess;
    using Flow = kestovar::Flow;
    using Rule = kestovar::Rule;
};

class ModelFactory {
  public:
    virtual ~ModelFactory() = default;
    virtual std::shared_ptr<AppBundle> decodeBundle(Decoder& decoder) const = 0;
    virtual std::shared_ptr<AppProcess> decodeProcess(Decoder& decoder) const = 0;
    virtual std::shared_ptr<Flow> decodeFlow(Decoder& decoder) const = 0;
    virtual std::shared_ptr<Rule> decodeRule(Decoder& decoder) const = 0;

    // The program's factory, or nullptr before the program installed one.
    static std::shared_ptr<const ModelFactory> installed();
    // The installed factory for a decoding in progress; without one a DecodingError
    // ("No model factory installed: ...") at the decoder's coding path.
    static std::shared_ptr<const ModelFactory> installedFor(const Decoder& decoder);
    // Installs a factory (once, at start-up); nullptr removes it.
    static void install(std::shared_ptr<const ModelFactory> factory);
};

template <class Types>
class ModelFactoryFor final : public ModelFactory {
  public:
    std::shared_ptr<AppBundle> decodeBundle(Decoder& d) const override {
        return std::make_shared<typename Types::Bundle>(d);
    }
    std::shared_ptr<AppProcess> decodeProcess(Decoder& d) const override {
        return std::make_shared<typename Types::Process>(d);
    }
    // Once the object is complete its own domain derivation runs (virtual calls do
    // not reach a program class from the shared constructor); a class that keeps the
    // shared derivation has its domain from the constructor already, and the URL is not
    // parsed again. Flows come with every envelope and most are dropped once applied:
    // their memory is recycled.
    std::shared_ptr<Flow> decodeFlow(Decoder& d) const override {
        auto flow = makeRecycled<typename Types::Flow>(d);
        if constexpr (derivesOwnDomain) flow->updateDomain();
        return flow;
    }
    std::shared_ptr<Rule> decodeRule(Decoder& d) const override {
        return std::make_shared<typename Types::Rule>(d);
    }

    // Whether the program's flow class overrides updateDomain() (its member pointer is then its own).
    static constexpr bool derivesOwnDomain =
        !std::is_same_v<decltype(&Types::Flow::updateDomain), void (Flow::*)()>;

    static std::shared_ptr<const ModelFactory> shared() {
        static const auto factory = std::make_shared<const ModelFactoryFor<Types>>();
        return factory;
    }
};

}  // namespace kestovar
