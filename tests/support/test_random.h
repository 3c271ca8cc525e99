// SPDX-License-Identifier: Apache-2.0
// Seeded random data for tests. The seed comes from TARVO_TEST_SEED when set, otherwise it is
// fixed; tests print it with SCOPED_TRACE so that a failure can be replayed.
#ifndef TARVO_TESTS_TEST_RANDOM_H
#define TARVO_TESTS_TEST_RANDOM_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

inline uint64_t test_seed() {
  const char* env = std::getenv("TARVO_TEST_SEED");
  return env != nullptr ? std::strtoull(env, nullptr, 0) : 20261222u;
}

inline std::string seed_trace(uint64_t seed) {
  return "seed " + std::to_string(seed) + " (replay with TARVO_TEST_SEED=" + std::to_string(seed) +
         ")";
}

inline void fill_random(uint8_t* p, size_t n, std::mt19937_64& rng) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(rng());
}

#endif  // TARVO_TESTS_TEST_RANDOM_H
