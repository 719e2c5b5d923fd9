// The files the hostile-input tests start from: for each format the corpus
// files of that format (when the public suites are there), the bundled
// samples, fixture files kept under tests/, and the files the tests make
// for themselves (fixtures.h).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/block_invariants.h"
#include "tests/support/fixtures.h"
#include "tests/support/test_support.h"

// Sanitized builds: slower, and ASan's shadow memory grows with every block.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define GRAFIO_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define GRAFIO_TEST_SANITIZED 1
#endif
#endif

namespace grafio::test {

#ifdef GRAFIO_TEST_SANITIZED
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// name: corpus-relative path, repository path, or "generated/NAME".
using HostileInput = NamedFile;

// Every starting file of `format`, sorted by name.
std::vector<HostileInput> HostileInputs(ImageFormat format);

// Every file the repository holds below samples/ and tests/ (sources
// included), as repository paths, sorted.
std::vector<std::string> RepositoryFiles();

// Every regular file of the corpus, of any kind, sorted (none without it).
std::vector<std::string> EveryCorpusFile();

// Test names for formats: Gif, Pcx, Bmp.
std::string FormatTestName(const ::testing::TestParamInfo<ImageFormat>& info);

}  // namespace grafio::test
