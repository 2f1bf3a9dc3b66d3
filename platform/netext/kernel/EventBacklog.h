#pragma once
// The kernel's events read off their ring and not handled yet: a queue of
// byte records, in order, up to a bound. The ring is read on its own thread,
// so a burst of flows waits here, not in the kernel's fixed ring, while the
// provider hears of them one by one.
//
// Records live in segments mapped for the purpose: once a burst is handled
// its memory goes back to the system (a heap would keep it). Only the pages
// written count: an idle source holds a few of its first segment.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace kestovar {

class EventBacklog {
public:
    // `maxBytes`: what the records may take together (rounded up to whole segments).
    explicit EventBacklog(std::size_t maxBytes, std::size_t segmentBytes = 256 * 1024);
    ~EventBacklog();
    EventBacklog(const EventBacklog&) = delete;
    EventBacklog& operator=(const EventBacklog&) = delete;

    // Keeps a copy of the record; false when there is no room for it (or it is
    // larger than a segment): the record is not kept.
    bool push(const void* data, std::size_t size);
    // Hands every record kept so far to `handle`, oldest first; records pushed
    // meanwhile wait for the next call. One caller at a time.
    void drain(const std::function<void(const std::uint8_t* data, std::size_t size)>& handle);

    // What the records kept take now, and how much more fits.
    std::size_t usedBytes() const;
    std::size_t freeBytes() const;
    // The segments mapped now (tests: memory goes back once handled).
    std::size_t segmentCount() const;

private:
    struct Segment {
        std::uint8_t* bytes = nullptr;
        std::size_t end = 0;  // written up to here
    };
    Segment newSegment();
    void release(Segment& segment);

    const std::size_t segmentBytes_;
    const std::size_t maxSegments_;
    mutable std::mutex mutex_;
    std::vector<Segment> segments_;  // oldest first; the last one is written
    std::vector<Segment> drained_;   // drain's own: empty between calls, its room kept
    std::size_t used_ = 0;
    std::size_t mapped_ = 0;  // every segment mapped: kept, being drained, spare
    // The first segment stays mapped while the backlog is empty: a quiet source maps nothing anew.
    Segment spare_;
};

}  // namespace kestovar
