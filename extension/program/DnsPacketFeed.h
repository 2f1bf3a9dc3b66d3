#pragma once
// Hands the DNS packets of the netfilter log to the DNS answer cache as the
// engine hands it the data of DNS flows: queries noted on the way out, answers
// taken on the way in, both under their flow's identity. The log knows a flow
// by its endpoints and protocol only, so the identity is made from those: a
// query and its answer share it, and an answer to no query seen names nothing.
#include "extension/dns/DnsCache.h"
#include "platform/coding/UUID.h"
#include "platform/netext/nflog/DnsPacketTap.h"

namespace kestovar {

class DnsPacketFeed {
  public:
    explicit DnsPacketFeed(DnsCache& cache) : cache_(cache) {}

    void operator()(DnsPacketTap::Event event, const LoggedPacket& packet);

    // The same for both directions of one flow; differs between flows.
    static UUID flowIdentity(const LoggedPacket& packet);

  private:
    DnsCache& cache_;
};

}  // namespace kestovar
