#pragma once
// Traffic counters: the five-counter record, cumulative counters (one per
// flow, process or bundle; each program derives its own class) and the
// increments that travel between the programs.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/coding/Coding.h"

namespace kestovar {

// A reference holder of one value; two boxes are equal when their values are.
template <typename T>
class Box {
  public:
    explicit Box(T initial = T{}) : value(std::move(initial)) {}
    virtual ~Box() = default;

    T value;

    friend bool operator==(const Box& a, const Box& b) requires std::equality_comparable<T> {
        return a.value == b.value;
    }
};

struct StatisticsStruct {
    std::int64_t input = 0;           // bytes received by traffic that passed
    std::int64_t output = 0;          // bytes sent by traffic that passed
    std::int64_t inputFiltered = 0;   // bytes received while blocked
    std::int64_t outputFiltered = 0;  // bytes sent while blocked
    double lastActivity = 0;          // seconds since 2001-01-01 00:00:00 UTC

    // +0.0 and -0.0 times are equal (and hash alike).
    bool operator==(const StatisticsStruct&) const = default;
    std::size_t hash() const;

    // "input:1 output:2 inputFiltered:3 outputFiltered:4 lastAct:2001-01-01 00:00:00 +0000"
    std::string description() const;

    // The coded form: five entries, all required.
    void encode(Encoder& encoder) const;
    void encodeEntries(KeyedEncodingContainer& c) const;
    static StatisticsStruct decode(Decoder& decoder);
};

// "1.2 MB/35 KB 0 bytes/0 bytes lastAct:3.41s ago" (relative to the process clock): the
// debug text of Statistics and StatisticsDelta.
std::string statisticsDescription(const StatisticsStruct& counters);

// Cumulative counters. New ones are all zero (time 0, the reference date).
class Statistics : public Box<StatisticsStruct> {
  public:
    Statistics() = default;
    explicit Statistics(const StatisticsStruct& counters) : Box(counters) {}
    // Reads the five counters; program classes set their own fields, then run this.
    explicit Statistics(Decoder& decoder) : Box(StatisticsStruct::decode(decoder)) {}

    virtual void encode(Encoder& encoder) const { value.encode(encoder); }
    virtual std::string description() const { return statisticsDescription(value); }
};

// The increment of one flow's counters since its previous report; `lastActivity`
// is the time of the report.
class StatisticsDelta : public Box<StatisticsStruct> {
  public:
    StatisticsDelta() = default;
    explicit StatisticsDelta(const StatisticsStruct& counters) : Box(counters) {}
    explicit StatisticsDelta(Decoder& decoder) : Box(StatisticsStruct::decode(decoder)) {}

    void encode(Encoder& encoder) const { value.encode(encoder); }
    // Its entries alone: containers write a delta in place, as a record.
    void encodeEntries(KeyedEncodingContainer& c) const { value.encodeEntries(c); }
    std::string description() const { return statisticsDescription(value); }
};

// Adds the four counters of `other` (a sum beyond 64 bits stays at the
// limit) and keeps the later of the two times.
StatisticsDelta& operator+=(StatisticsDelta& accumulated, const StatisticsDelta& other);

}  // namespace kestovar

template <>
struct std::hash<kestovar::StatisticsStruct> {
    std::size_t operator()(const kestovar::StatisticsStruct& s) const noexcept { return s.hash(); }
};
