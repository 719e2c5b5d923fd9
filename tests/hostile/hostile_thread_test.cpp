// The three readers from 8 threads at once over every file the tests start
// from (hostile_inputs.h: the generated files, the samples and, when
// present, the corpus): every block equals the one a sequential run gave
// for the same file and reader, and nothing is left held. Each thread takes the work in its own order, so
// that different readers and files overlap. Built with ThreadSanitizer in
// CI as well (scripts/stages/25-tsan.sh).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/block_invariants.h"
#include "tests/support/hostile_inputs.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::ImageFormat;

constexpr int kThreads = 8;
constexpr int kDefaultRounds = test::kSanitizedBuild ? 3 : 8;

// GRAFIO_THREAD_ROUNDS overrides the number of rounds.
int Rounds() {
    const char* text = std::getenv("GRAFIO_THREAD_ROUNDS");
    const int rounds = text != nullptr ? std::atoi(text) : 0;
    return rounds > 0 ? rounds : kDefaultRounds;
}

struct Job {
    std::string path;
    ImageFormat format;
    std::string name;  // as hostile_inputs.h names the file
};

// What a call gave: 0, or the block's size and a hash of its bytes.
struct Result {
    size_t size = 0;
    uint64_t hash = 0;
    bool operator==(const Result& other) const { return size == other.size && hash == other.hash; }
};

Result ReadAndHash(const Job& job) {
    Result result;
    const GRAFIO_HGLOBAL block = test::ReadImage(job.format, job.path.c_str());
    if (block == 0) return result;
    result.size = grafio_block_size(block);
    result.hash = 0xCBF29CE484222325ull;
    if (const auto* bytes = static_cast<const uint8_t*>(grafio_block_lock(block))) {
        // Eight bytes a step keeps this cheap under the thread sanitizer.
        size_t i = 0;
        for (; i + 8 <= result.size; i += 8) {
            uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            result.hash = (result.hash ^ word) * 0x100000001B3ull;
        }
        for (; i < result.size; ++i) result.hash = (result.hash ^ bytes[i]) * 0x100000001B3ull;
        grafio_block_unlock(block);
    } else {
        result.hash = 1;  // never the hash of a readable block
    }
    grafio_block_free(block);
    return result;
}

class HostileThreads : public test::KernelCheckedTest {};

TEST_F(HostileThreads, EightThreadsGetTheBlocksOfASequentialRun) {
    // Every image file with every reader: the other readers' refusals run
    // alongside the decodes.
    test::TempDir dir;
    std::vector<Job> jobs;
    for (ImageFormat format : test::kImageFormats) {
        for (const test::HostileInput& file : test::HostileInputs(format)) {
            const std::string path = dir.Write(std::to_string(jobs.size()) + "." + test::FormatName(format), file.bytes);
            for (ImageFormat reader : test::kImageFormats) jobs.push_back({path, reader, file.name});
        }
    }
    ASSERT_GT(jobs.size(), test::HaveCorpus() ? 300u : 120u);

    std::vector<Result> expected;
    for (const Job& job : jobs) expected.push_back(ReadAndHash(job));
    test::ExpectNothingHeld("after the sequential run");

    const int rounds = Rounds();
    std::atomic<int> mismatches{0};
    std::vector<std::string> firstMismatch(kThreads);
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t, round] {
                // Thread t starts at its own offset and walks forwards or backwards.
                const size_t count = jobs.size();
                const size_t start = (count * t) / kThreads + static_cast<size_t>(round) * 7;
                for (size_t k = 0; k < count; ++k) {
                    const size_t i = (t % 2 == 0 ? start + k : start + count - k) % count;
                    if (ReadAndHash(jobs[i]) == expected[i]) continue;
                    mismatches.fetch_add(1);
                    if (firstMismatch[t].empty())
                        firstMismatch[t] = jobs[i].name + " with the " + test::FormatName(jobs[i].format) +
                                           " reader, round " + std::to_string(round);
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
    for (const std::string& what : firstMismatch)
        if (!what.empty()) ADD_FAILURE() << "differs from the sequential run: " << what;
    RecordProperty("jobs", static_cast<int>(jobs.size()));
    RecordProperty("rounds", rounds);
}

}  // namespace
}  // namespace grafio
