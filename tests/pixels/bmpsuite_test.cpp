// The BMP Suite (../shared/corpus): every g/ and q/ file with a reference
// PNG rendered and compared with it, b/ files rendered without a fault.
// Skipped when the corpus is absent; the fixtures in dib_render_test.cpp
// cover the same behaviours in a bare checkout.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/pixels/render_support.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Compare;
using test::Match;

const std::string kSuite = "/bmpsuite-2.8-images/bmpsuite-2.8/";
const std::string kReferences = "/bmpsuite/html/";

struct SuiteFile {
    std::string name;                     // "g/pal8.bmp"
    std::vector<std::string> references;  // PNG names; empty when none
};

// REFERENCE-MAP.tsv: file, references (comma-separated, "-" for none), ...
std::vector<SuiteFile> SuiteFiles() {
    std::vector<SuiteFile> files;
    std::ifstream map(test::CorpusDir() + "/bmpsuite-2.8-images/REFERENCE-MAP.tsv");
    std::string line;
    std::getline(map, line);  // the column names
    while (std::getline(map, line)) {
        std::istringstream fields(line);
        SuiteFile file;
        std::string references;
        if (!std::getline(fields, file.name, '\t') || !std::getline(fields, references, '\t')) continue;
        std::istringstream names(references);
        std::string name;
        while (std::getline(names, name, ',')) {
            if (name.size() > 4 && name.substr(name.size() - 4) == ".png") file.references.push_back(name);
        }
        files.push_back(file);
    }
    return files;
}

bool InFolder(const SuiteFile& file, const std::string& folder) { return file.name.rfind(folder, 0) == 0; }

// The best match among the file's references.
struct Outcome {
    int result = -1;
    std::string detail;
    Match match = Match::Differs;
    int maxDifference = 0;
    std::string reference;
};

Outcome Judge(const SuiteFile& file) {
    Outcome outcome;
    const test::Bytes bytes = test::ReadWholeFile(test::CorpusDir() + kSuite + file.name);
    const test::Rendered rendered = test::RenderBmpFile(bytes);
    outcome.result = rendered.result;
    outcome.detail = rendered.info.detail != nullptr ? rendered.info.detail : "";
    if (rendered.result != GRAFIO_OK) return outcome;
    bool first = true;
    for (const std::string& reference : file.references) {
        const test::Rgba expected = test::ReadPng(test::CorpusDir() + kReferences + reference);
        const test::Comparison comparison = Compare(rendered.picture, expected);
        if (first || comparison.match < outcome.match ||
            (comparison.match == outcome.match && comparison.maxDifference < outcome.maxDifference)) {
            outcome.match = comparison.match;
            outcome.maxDifference = comparison.maxDifference;
            outcome.reference = reference;
        }
        first = false;
    }
    return outcome;
}

// q/ files no reference of which this renderer matches, and why:
//  - rgb24prof2: its colours are right only through its embedded ICC
//    profile, which swaps red and green back; profiles are not applied.
//  - rgb24png: an embedded PNG file (BI_PNG), not rendered.
const std::set<std::string> kKnownMisses = {"q/rgb24prof2.bmp", "q/rgb24png.bmp"};

class BmpSuiteCorpus : public test::CorpusTest<::testing::Test> {
protected:
    void SetUp() override {
        CorpusTest::SetUp();
        if (IsSkipped()) return;
        files_ = SuiteFiles();
        if (files_.empty()) GTEST_SKIP() << "no BMP Suite reference map in the corpus";
    }
    std::vector<SuiteFile> files_;
};

TEST_F(BmpSuiteCorpus, GoodAndQuestionableFilesMatchTheirReferences) {
    std::map<std::string, int> counts;
    std::ostringstream table;
    std::set<std::string> misses;
    int questionableWithReference = 0;
    for (const SuiteFile& file : files_) {
        const bool good = InFolder(file, "g/");
        if ((!good && !InFolder(file, "q/")) || file.references.empty()) continue;
        if (!good) ++questionableWithReference;
        const Outcome outcome = Judge(file);
        const std::string verdict = outcome.result != GRAFIO_OK ? "refused" : test::MatchName(outcome.match);
        ++counts[file.name.substr(0, 2) + verdict];
        table << "  " << file.name << ": " << verdict;
        if (outcome.result != GRAFIO_OK) table << " (" << outcome.result << ", " << outcome.detail << ")";
        if (outcome.result == GRAFIO_OK && outcome.match != Match::Exact)
            table << " (max " << outcome.maxDifference << " against " << outcome.reference << ")";
        table << "\n";
        const bool matches =
            outcome.result == GRAFIO_OK && (outcome.match == Match::Exact || outcome.match == Match::WithinOne);
        if (good) {
            EXPECT_TRUE(matches) << file.name << ": " << verdict;
        } else if (!matches) {
            misses.insert(file.name);
        }
    }
    std::printf("%s", table.str().c_str());
    for (const auto& [name, count] : counts) std::printf("  %-16s %d\n", name.c_str(), count);
    EXPECT_EQ(misses, kKnownMisses);
    EXPECT_GE(questionableWithReference - static_cast<int>(misses.size()), 38);
}

// Bad files: refused or rendered, never a write outside the buffer (the
// bytes around it stay as they were) and the same pixels every time.
TEST_F(BmpSuiteCorpus, BadFilesRenderOrRefuseWithoutAFault) {
    for (const std::string& path : test::CorpusFiles([](const std::string& p) {
             return p.find("/bmpsuite-2.8/") != std::string::npos && p.size() > 4 && p.substr(p.size() - 4) == ".bmp";
         })) {
        SCOPED_TRACE(path);
        const test::Bytes file = test::ReadWholeFile(path);
        if (file.size() < 14) continue;
        for (const bool useFileOffset : {true, false}) {
            const uint8_t* dib = file.data() + 14;
            const size_t size = file.size() - 14;
            const uint32_t offBits = file[10] | file[11] << 8 | file[12] << 16 | static_cast<uint32_t>(file[13]) << 24;
            const size_t bitsOffset = useFileOffset && offBits > 14 ? offBits - 14 : 0;
            GRAFIO_DIB_INFO info;
            if (grafio_dib_describe_at(dib, size, bitsOffset, &info) != GRAFIO_OK) continue;
            if (info.rgba_size > (size_t{64} << 20)) continue;
            const size_t guard = 64;
            const size_t stride = 4 * size_t{info.width} + 8;  // a gap after each row, which must stay untouched
            std::vector<uint8_t> out(guard + stride * info.height + guard, 0x5A);
            ASSERT_EQ(grafio_dib_to_rgba_at(dib, size, bitsOffset, out.data() + guard, stride, stride * info.height,
                                            GRAFIO_CHANNELS_BGRA),
                      GRAFIO_OK);
            for (size_t i = 0; i < guard; ++i) ASSERT_EQ(out[i], 0x5A);
            for (size_t i = out.size() - guard; i < out.size(); ++i) ASSERT_EQ(out[i], 0x5A);
            for (uint32_t y = 0; y < info.height; ++y)
                for (size_t i = 4 * size_t{info.width}; i < stride; ++i) ASSERT_EQ(out[guard + y * stride + i], 0x5A);
            std::vector<uint8_t> again(out.size(), 0x00);
            ASSERT_EQ(grafio_dib_to_rgba_at(dib, size, bitsOffset, again.data() + guard, stride, stride * info.height,
                                            GRAFIO_CHANNELS_BGRA),
                      GRAFIO_OK);
            for (uint32_t y = 0; y < info.height; ++y)
                ASSERT_TRUE(std::equal(out.begin() + guard + y * stride, out.begin() + guard + y * stride + 4 * info.width,
                                       again.begin() + guard + y * stride));
        }
    }
}

}  // namespace
}  // namespace grafio
