// A small harness for decoder comparisons: every decoder runs on every file
// in turn, round after round and in a new order each round, so that drift
// in the machine's speed falls on all of them alike; each gets its median time, and ratios are taken against
// a chosen baseline.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace grafio::bench {

struct Decoder {
    std::string name;
    // Decodes the file once; returns false when it could not. Whatever it
    // allocates it frees before returning.
    std::function<bool(const std::string& path)> decode;
};

struct Result {
    std::string file;
    std::vector<double> medianMs;      // one per decoder, in the order given
    std::vector<bool> failed;          // the decoder could not read the file: its time means nothing
    std::vector<double> medianFaults;  // minor page faults a call, one per decoder
};

// Minor page faults of the process so far: each is a fresh page the kernel
// had to find, zero and map.
inline long MinorFaults() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

inline double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The order of one round: a new shuffle every round, so that no decoder
// always runs in the wake of the same one (a rotation keeps every
// decoder's predecessor, and one that leaves the caches cold or the free
// memory in pieces would always charge the same neighbour).
class RoundOrder {
public:
    explicit RoundOrder(size_t count) : order_(count) {
        for (size_t i = 0; i < count; ++i) order_[i] = i;
    }
    void Shuffle() {
        for (size_t i = order_.size(); i > 1; --i) std::swap(order_[i - 1], order_[Next() % i]);
    }
    size_t operator[](size_t step) const { return order_[step]; }

private:
    uint64_t Next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return state_ >> 33;
    }
    std::vector<size_t> order_;
    uint64_t state_ = 0x5DEECE66Dull;
};

// Rounds until each decoder has spent at least `minimumMs` per file, with
// at least `minimumRounds` rounds.
inline std::vector<Result> Compare(const std::vector<std::string>& files, const std::vector<Decoder>& decoders,
                                   int minimumRounds = 7, double minimumMs = 300) {
    std::vector<Result> results;
    for (const std::string& file : files) {
        std::vector<std::vector<double>> times(decoders.size());
        std::vector<std::vector<double>> faults(decoders.size());
        std::vector<double> spent(decoders.size());
        std::vector<bool> failed;
        for (const Decoder& decoder : decoders) {  // also warms the page cache
            failed.push_back(!decoder.decode(file));
            if (failed.back()) std::fprintf(stderr, "warning: %s failed on %s\n", decoder.name.c_str(), file.c_str());
        }
        RoundOrder order(decoders.size());
        for (int round = 0;; ++round) {
            bool enough = round >= minimumRounds;
            order.Shuffle();
            for (size_t step = 0; step < decoders.size(); ++step) {
                const size_t d = order[step];
                if (failed[d]) continue;  // not timed: it gives up at once
                const long faultsBefore = MinorFaults();
                const auto start = std::chrono::steady_clock::now();
                decoders[d].decode(file);
                const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
                faults[d].push_back(static_cast<double>(MinorFaults() - faultsBefore));
                times[d].push_back(took.count());
                spent[d] += took.count();
                enough = enough && spent[d] >= minimumMs;
            }
            if (enough || round >= 2000) break;
        }
        Result result{file, {}, failed, {}};
        for (auto& series : times) result.medianMs.push_back(Median(series));
        for (auto& series : faults) result.medianFaults.push_back(Median(series));
        results.push_back(result);
    }
    return results;
}

// Prints a table of medians, and each decoder's speed relative to
// `baseline` (baseline time / decoder time: above 1 is faster).
inline void Report(const std::string& title, const std::vector<Result>& results, const std::vector<Decoder>& decoders,
                   size_t baseline) {
    std::printf("\n== %s (median ms; x = %s time / decoder time)\n", title.c_str(), decoders[baseline].name.c_str());
    std::printf("%-44s", "file");
    for (const Decoder& decoder : decoders) std::printf(" %12s", decoder.name.c_str());
    std::printf("\n");
    for (const Result& result : results) {
        std::string name = result.file.substr(result.file.find_last_of('/') + 1);
        if (name.size() > 44) name = name.substr(name.size() - 44);
        std::printf("%-44s", name.c_str());
        for (size_t d = 0; d < result.medianMs.size(); ++d) {
            if (result.failed[d])
                std::printf(" %12s", "failed");
            else
                std::printf(" %12.3f", result.medianMs[d]);
        }
        std::printf("\n%-44s", "");
        for (size_t d = 0; d < result.medianMs.size(); ++d) {
            const double ms = result.medianMs[d];
            if (result.failed[d] || result.failed[baseline])
                std::printf(" %12s", "-");
            else
                std::printf(" %11.2fx", ms > 0 ? result.medianMs[baseline] / ms : 0.0);
        }
        std::printf("\n");
    }
}

}  // namespace grafio::bench
