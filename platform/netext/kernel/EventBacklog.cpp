/*
 * Queues byte records in mapped segments, under a bound counted in whole segments. Pushing appends
 * under the mutex; draining swaps the segment list out under it, then walks the records unlocked,
 * so pushes continue into other segments while the handler runs. Afterwards one emptied segment
 * becomes the spare and the others are unmapped. Segments being drained still count as mapped, so
 * the bound holds during a drain too.
 */
#include "platform/netext/kernel/EventBacklog.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace kestovar {
namespace {

// A record: its size (4 bytes) and its bytes, padded to 8.
constexpr std::size_t kBacklogHeaderBytes = 4;
constexpr std::size_t kBacklogAlignment = 8;
// What a recycled segment keeps of its pages: the rest goes back to the system.
constexpr std::size_t kBacklogSpareKeptBytes = 64 * 1024;

// Rounds header plus payload up to a multiple of 8: 4 bytes give 15 / 8 * 8 = 8, 5 bytes give 16 /
// 8 * 8 = 16. Both push and drain step by this, so the two must agree.
std::size_t backlogRecordBytes(std::size_t size) {
    return (kBacklogHeaderBytes + size + kBacklogAlignment - 1) / kBacklogAlignment * kBacklogAlignment;
}

}  // namespace

EventBacklog::EventBacklog(std::size_t maxBytes, std::size_t segmentBytes)
    : segmentBytes_(segmentBytes), maxSegments_(std::max<std::size_t>(1, (maxBytes + segmentBytes - 1) / segmentBytes)) {}

EventBacklog::~EventBacklog() {
    for (auto& segment : segments_) release(segment);
    release(spare_);
}

// Called with mutex_ held. The spare goes first, as it is already counted in mapped_; an empty
// Segment means the bound is reached or the mapping failed.
EventBacklog::Segment EventBacklog::newSegment() {
    if (spare_.bytes) return std::exchange(spare_, Segment{});
    if (mapped_ >= maxSegments_) return {};
    void* bytes = ::mmap(nullptr, segmentBytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (bytes == MAP_FAILED) return {};
    ++mapped_;
    return Segment{static_cast<std::uint8_t*>(bytes), 0};
}

void EventBacklog::release(Segment& segment) {
    if (!segment.bytes) return;
    ::munmap(segment.bytes, segmentBytes_);
    segment = Segment{};
    --mapped_;
}

bool EventBacklog::push(const void* data, std::size_t size) {
    const std::size_t bytes = backlogRecordBytes(size);
    if (bytes > segmentBytes_) return false;
    std::lock_guard lock(mutex_);
    // A record never straddles two segments: when it does not fit, the rest of the last segment
    // stays unused and the record opens another.
    if (segments_.empty() || segments_.back().end + bytes > segmentBytes_) {
        Segment fresh = newSegment();
        if (!fresh.bytes) return false;
        segments_.push_back(fresh);
    }
    Segment& last = segments_.back();
    const auto length = static_cast<std::uint32_t>(size);
    std::memcpy(last.bytes + last.end, &length, kBacklogHeaderBytes);
    std::memcpy(last.bytes + last.end + kBacklogHeaderBytes, data, size);
    last.end += bytes;
    used_ += bytes;
    return true;
}

void EventBacklog::drain(const std::function<void(const std::uint8_t*, std::size_t)>& handle) {
    // The list changes places with the drained one: no allocation per look.
    std::vector<Segment>& taken = drained_;
    {
        std::lock_guard lock(mutex_);
        taken.swap(segments_);
        // Records taken but not yet handled no longer count as used, though their segments stay in
        // mapped_.
        used_ = 0;
    }
    for (const auto& segment : taken) {
        for (std::size_t at = 0; at < segment.end;) {
            std::uint32_t length = 0;
            std::memcpy(&length, segment.bytes + at, kBacklogHeaderBytes);
            handle(segment.bytes + at + kBacklogHeaderBytes, length);
            at += backlogRecordBytes(length);
        }
    }
    std::lock_guard lock(mutex_);
    for (auto& segment : taken) {
        if (!spare_.bytes) {
            // Kept for the next records; what a burst wrote past its first pages goes back.
            if (segment.end > kBacklogSpareKeptBytes)
                ::madvise(segment.bytes + kBacklogSpareKeptBytes, segmentBytes_ - kBacklogSpareKeptBytes, MADV_DONTNEED);
            segment.end = 0;
            spare_ = std::exchange(segment, Segment{});
            continue;
        }
        release(segment);
    }
    taken.clear();
}

std::size_t EventBacklog::usedBytes() const {
    std::lock_guard lock(mutex_);
    return used_;
}

std::size_t EventBacklog::freeBytes() const {
    std::lock_guard lock(mutex_);
    const std::size_t unmapped = (maxSegments_ - mapped_) * segmentBytes_;
    const std::size_t spare = spare_.bytes ? segmentBytes_ : 0;
    // Only the last segment's tail can still be written. With four 256 KiB segments allowed and
    // one mapped, 64 KiB full, this gives 768 + 0 + 192 = 960 KiB.
    const std::size_t tail = segments_.empty() ? 0 : segmentBytes_ - segments_.back().end;
    return unmapped + spare + tail;
}

std::size_t EventBacklog::segmentCount() const {
    std::lock_guard lock(mutex_);
    return mapped_;
}

}  // namespace kestovar
