#pragma once
// A full refresh that the service ran while the model-sync channel had no peer.
// The application greets that channel before it asks for the refresh, but its
// peer is accepted on the channel's listener queue while the refresh runs on
// the model queue: the snapshot could be sent, and lost, before the peer is
// attached. Such a refresh is owed instead, and run once a peer is there.
#include <memory>

namespace kestovar {

class FilterEngine;
class LowLevelXPCListener;

class OwedRefresh : public std::enable_shared_from_this<OwedRefresh> {
  public:
    // How often the channel is looked at, and for how long: after that the
    // application's connection monitor has asked again by itself.
    static constexpr double kCheckInterval = 0.02;
    static constexpr double kPatience = 5.0;

    // Always through make_shared: the checks hold it weakly.
    OwedRefresh() = default;

    // On the model queue: runs the refresh, or owes it while no peer is attached.
    // The debt ends with this object (the service connection that asked), so it is
    // not paid to a later application.
    void run(FilterEngine& engine, LowLevelXPCListener* channel);

  private:
    // On the model queue: pays the debt once a peer is attached.
    static void check(std::weak_ptr<OwedRefresh> self, std::weak_ptr<FilterEngine> engine,
                      std::weak_ptr<LowLevelXPCListener> channel, int checksLeft);

    // Read and written on the model queue only.
    bool owed_ = false;
};

}  // namespace kestovar
