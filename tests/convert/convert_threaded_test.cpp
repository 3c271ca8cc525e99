// SPDX-License-Identifier: Apache-2.0
// The converter's threads: the bytes do not depend on how many there are (deep runs too), one
// converter runs one frame at a time, and separate converters run side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "convert/frame_converter.h"
#include "convert_support.h"
#include "os/cpu_count.h"
#include "test_random.h"

namespace {

using namespace convert_test;

TEST(ConverterThreads, BytesDoNotDependOnTheNumberOfThreads) {
  std::mt19937_64 rng(test_seed());
  uint32_t bw = 0, bh = 0;
  const std::vector<uint8_t> scene = builtin_samples(bw, bh);
  std::vector<uint8_t> random(static_cast<size_t>(bw) * bh);
  fill_random(random.data(), random.size(), rng);
  struct Case {
    const std::vector<uint8_t>* samples;
    uint32_t out_w, out_h;
    tarvo_format_t out_fmt;
  };
  // 2/1 (no quarter turn reachable), 4/2 and 8/4, and a resize of every rotation.
  const Case cases[] = {{&scene, bw / 2, bh / 2, TARVO_FORMAT_RGB8_PLANAR},
                        {&random, bw / 4, bh / 4, TARVO_FORMAT_RGB888},
                        {&scene, bw / 8, bh / 8, TARVO_FORMAT_RGB8_PLANAR},
                        {&random, 224, 224, TARVO_FORMAT_RGB888}};
  const uint32_t all = platform_usable_cpus();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.out_w << "x" << c.out_h);
    const Frame f = place_frame(c.samples->data(), bw, bh, bw + 3, 1, Edge::kCanaries);
    for (uint32_t rotation : {0u, 90u, 180u, 270u}) {
      SCOPED_TRACE(testing::Message() << "rotation " << rotation);
      std::vector<uint8_t> one;
      for (uint32_t threads : {1u, 2u, 3u, all, 0u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        const Converter conv = make_converter(converter_config(
            bw, bh, TARVO_FORMAT_BAYER_BGGR, c.out_w, c.out_h, c.out_fmt, threads));
        ASSERT_NE(conv, nullptr);
        std::vector<uint8_t> out(tarvo_converter_output_size(conv.get()));
        const int32_t status = tarvo_converter_run(conv.get(), f.block->data(), f.stride, rotation,
                                                   out.data(), out.size());
        if (c.out_w == bw / 2 && rotation % 180 != 0) {
          EXPECT_EQ(status, TARVO_STATUS_UNREACHABLE_SIZE);
          continue;
        }
        ASSERT_EQ(status, TARVO_STATUS_OK);
        if (threads == 1) {
          one = out;
        } else {
          EXPECT_TRUE(out == one);
        }
      }
    }
  }
}

// The rows are handed out among the participants by ranges that they take over from each
// other: at any thread count every output row is written (the output starts filled with 0xCD)
// and its bytes are one thread's, also where a frame has fewer rows than participants and
// where the rows do not divide evenly. Each count runs a few frames back to back, so that the
// participants' shares change from run to run.
TEST(ConverterThreads, EveryRowOnceAtAnyThreadCount) {
  const uint64_t seed = test_seed();
  SCOPED_TRACE(seed_trace(seed));
  std::mt19937_64 rng(seed);
  struct Case {
    uint32_t in_w, in_h, out_w, out_h;
  };
  // Factors 2/1, 4/2 and 8/4 with 3 to 37 output rows, and a resize (every rotation).
  const Case cases[] = {
      {64, 6, 32, 3}, {256, 32, 64, 8}, {128, 148, 16, 37}, {512, 40, 64, 5}, {96, 64, 24, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.in_w << "x" << c.in_h << " to " << c.out_w << "x" << c.out_h);
    std::vector<uint8_t> samples(static_cast<size_t>(c.in_w) * c.in_h);
    fill_random(samples.data(), samples.size(), rng);
    const Frame f = place_frame(samples.data(), c.in_w, c.in_h, c.in_w, 0, Edge::kCanaries);
    const Converter one = make_converter(converter_config(
        c.in_w, c.in_h, TARVO_FORMAT_BAYER_GRBG, c.out_w, c.out_h, TARVO_FORMAT_RGB888, 1));
    ASSERT_NE(one, nullptr);
    int compared = 0;
    for (uint32_t rotation : {0u, 90u, 180u, 270u}) {
      const std::vector<uint8_t> expected = convert(one.get(), f, rotation);
      if (expected.empty()) continue;  // a turn that this size does not reach
      for (uint32_t threads : {2u, 3u, 5u, 8u, 16u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads, rotation " << rotation);
        const Converter conv =
            make_converter(converter_config(c.in_w, c.in_h, TARVO_FORMAT_BAYER_GRBG, c.out_w,
                                            c.out_h, TARVO_FORMAT_RGB888, threads));
        ASSERT_NE(conv, nullptr);
        for (int k = 0; k < 3; ++k) EXPECT_TRUE(convert(conv.get(), f, rotation) == expected);
        ++compared;
      }
    }
    EXPECT_GE(compared, 5) << "rotation 0 at least";
  }
}

// One converter runs many different frames: a participant's ring must never hand a band lines
// of an earlier frame (or of another band) that merely have the same line numbers. Four
// threads, whose bands land on changing participants, against one thread, frame by frame.
TEST(ConverterThreads, BandsNeverReuseLinesOfAnEarlierFrame) {
  const uint64_t seed = test_seed();
  SCOPED_TRACE(seed_trace(seed));
  std::mt19937_64 rng(seed);
  const uint32_t w = 640, h = 480;
  struct Case {
    uint32_t out_w, out_h, rotation;
  };
  // Vertical factors 2 and 4 (windows that overlap between rows), no turn and a half turn (the
  // rows of the output bands), and a quarter turn (the bands of the intermediate frame).
  const Case cases[] = {{160, 120, 0}, {80, 60, 180}, {120, 160, 90}, {100, 70, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.out_w << "x" << c.out_h << " at " << c.rotation);
    const Converter one = make_converter(
        converter_config(w, h, TARVO_FORMAT_BAYER_BGGR, c.out_w, c.out_h, TARVO_FORMAT_RGB888, 1));
    const Converter four = make_converter(
        converter_config(w, h, TARVO_FORMAT_BAYER_BGGR, c.out_w, c.out_h, TARVO_FORMAT_RGB888, 4));
    ASSERT_NE(one, nullptr);
    ASSERT_NE(four, nullptr);
    std::vector<uint8_t> frame(static_cast<size_t>(w) * h);
    std::vector<uint8_t> a(tarvo_converter_output_size(one.get()));
    std::vector<uint8_t> b(a.size());
    int wrong = 0;
    for (int k = 0; k < 40; ++k) {
      fill_random(frame.data(), frame.size(), rng);
      ASSERT_EQ(tarvo_converter_run(one.get(), frame.data(), w, c.rotation, a.data(), a.size()),
                TARVO_STATUS_OK);
      ASSERT_EQ(tarvo_converter_run(four.get(), frame.data(), w, c.rotation, b.data(), b.size()),
                TARVO_STATUS_OK);
      wrong += a != b;
    }
    EXPECT_EQ(wrong, 0) << "frames of 40 that differ";
  }
}

// Every sleeping worker is woken for a run: the caller wakes one worker and each woken worker
// wakes two more. The test waits until all seven workers sleep, runs once, and waits (bounded)
// for each of them to join that run; with only the caller's wake six would sleep on, and with
// only one worker's wake besides it four. Which participants then take bands is up to the
// scheduler, so the bands are only counted, from the caller's at least.
TEST(ConverterThreads, EveryParticipantIsWokenForARun) {
  const uint32_t w = 1920, h = 1080;
  std::vector<uint8_t> samples(static_cast<size_t>(w) * h);
  std::mt19937_64 rng(test_seed());
  fill_random(samples.data(), samples.size(), rng);
  std::unique_ptr<Tarvo::FrameConverter> conv;
  ASSERT_EQ(
      Tarvo::FrameConverter::create(
          converter_config(w, h, TARVO_FORMAT_BAYER_RGGB, 480, 270, TARVO_FORMAT_RGB888, 8), conv),
      TARVO_STATUS_OK);
  ASSERT_EQ(conv->participants(), 8u);
  std::vector<uint8_t> out(conv->output_size());
  const auto until = [](const auto& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  };
  for (int k = 0; k < 5; ++k) {
    ASSERT_TRUE(until([&] { return conv->sleeping_threads() == 7; }))
        << "run " << k << ": " << conv->sleeping_threads() << " of 7 threads asleep";
    const uint64_t joins = conv->thread_joins();
    ASSERT_EQ(conv->run(samples.data(), w, 0, out.data(), out.size()), TARVO_STATUS_OK);
    EXPECT_TRUE(until([&] { return conv->thread_joins() == joins + 7; }))
        << "run " << k << ": " << conv->thread_joins() - joins << " of 7 sleeping threads joined";
    EXPECT_GE(conv->participants_that_took_bands(), 1u);
  }
}

// A second run on a converter that is running returns BUSY and touches nothing; the first run
// is unharmed. Which call comes second is up to the machine, so the test repeats until it has
// seen a refusal.
TEST(ConverterThreads, ASecondConcurrentRunIsBusy) {
  const uint32_t w = 1920, h = 1080;
  std::vector<uint8_t> samples(static_cast<size_t>(w) * h);
  std::mt19937_64 rng(test_seed());
  fill_random(samples.data(), samples.size(), rng);
  const Converter conv = make_converter(
      converter_config(w, h, TARVO_FORMAT_BAYER_RGGB, 224, 224, TARVO_FORMAT_RGB888, 2));
  ASSERT_NE(conv, nullptr);
  const size_t size = tarvo_converter_output_size(conv.get());
  std::vector<uint8_t> expected(size);
  ASSERT_EQ(tarvo_converter_run(conv.get(), samples.data(), w, 90, expected.data(), size),
            TARVO_STATUS_OK);

  std::atomic<bool> seen_busy{false};
  std::atomic<int> bad{0};
  const auto runner = [&](int id) {
    std::vector<uint8_t> out(size);
    for (int i = 0; i < 20000 && !seen_busy.load(std::memory_order_acquire); ++i) {
      std::fill(out.begin(), out.end(), static_cast<uint8_t>(id));
      const int32_t s =
          tarvo_converter_run(conv.get(), samples.data(), w, 90, out.data(), out.size());
      if (s == TARVO_STATUS_BUSY) {
        if (!std::all_of(out.begin(), out.end(), [&](uint8_t v) { return v == id; })) ++bad;
        seen_busy.store(true, std::memory_order_release);
      } else if (s != TARVO_STATUS_OK || out != expected) {
        ++bad;
      }
    }
  };
  std::thread a(runner, 1), b(runner, 2);
  a.join();
  b.join();
  EXPECT_TRUE(seen_busy.load());
  EXPECT_EQ(bad.load(), 0);
}

// Deep runs share the bands, the threads and the one-run-at-a-time rule of the 8-bit runs: the
// bytes of every thread count equal the 8-bit run of the reduced frame, and a deep run that
// meets an 8-bit one in flight is BUSY and writes nothing.
TEST(ConverterThreads, DeepRunsOnEveryThreadCountAndBesideByteRuns) {
  const uint32_t w = 1920, h = 1080, bits = 12;
  std::mt19937_64 rng(test_seed());
  std::vector<uint16_t> deep(static_cast<size_t>(w) * h);
  for (uint16_t& v : deep) v = static_cast<uint16_t>(rng());  // stray bits above 12 included
  std::vector<uint8_t> bytes;
  for (uint16_t v : deep) bytes.push_back(static_cast<uint8_t>(std::min<uint32_t>(v, 4095) >> 4));
  const tarvo_deep_frame_t frame{deep.data(), 2 * size_t{w}, bits};
  std::vector<uint8_t> expected;
  for (uint32_t threads : {1u, 2u, 3u, platform_usable_cpus()}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    const Converter conv = make_converter(
        converter_config(w, h, TARVO_FORMAT_BAYER_GBRG, 224, 224, TARVO_FORMAT_RGB888, threads));
    ASSERT_NE(conv, nullptr);
    const size_t size = tarvo_converter_output_size(conv.get());
    if (expected.empty()) {
      expected.resize(size);
      ASSERT_EQ(tarvo_converter_run(conv.get(), bytes.data(), w, 270, expected.data(), size),
                TARVO_STATUS_OK);
    }
    std::vector<uint8_t> out(size);
    ASSERT_EQ(tarvo_converter_run_deep(conv.get(), &frame, 270, out.data(), size), TARVO_STATUS_OK);
    EXPECT_TRUE(out == expected);
  }

  const Converter conv = make_converter(
      converter_config(w, h, TARVO_FORMAT_BAYER_GBRG, 224, 224, TARVO_FORMAT_RGB888, 2));
  ASSERT_NE(conv, nullptr);
  const size_t size = expected.size();
  std::atomic<bool> seen_busy{false};
  std::atomic<int> bad{0};
  const auto runner = [&](bool deep_run) {
    std::vector<uint8_t> out(size);
    for (int i = 0; i < 20000 && !seen_busy.load(std::memory_order_acquire); ++i) {
      std::fill(out.begin(), out.end(), uint8_t{0x77});
      const int32_t s =
          deep_run ? tarvo_converter_run_deep(conv.get(), &frame, 270, out.data(), size)
                   : tarvo_converter_run(conv.get(), bytes.data(), w, 270, out.data(), size);
      if (s == TARVO_STATUS_BUSY) {
        if (!std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0x77; })) ++bad;
        seen_busy.store(true, std::memory_order_release);
      } else if (s != TARVO_STATUS_OK || out != expected) {
        ++bad;
      }
    }
  };
  std::thread a(runner, true), b(runner, false);
  a.join();
  b.join();
  EXPECT_TRUE(seen_busy.load());
  EXPECT_EQ(bad.load(), 0);
}

TEST(ConverterThreads, SeparateConvertersRunSideBySide) {
  const uint32_t w = 1280, h = 720;
  std::vector<uint8_t> samples(static_cast<size_t>(w) * h);
  std::mt19937_64 rng(test_seed());
  fill_random(samples.data(), samples.size(), rng);
  const tarvo_converter_config_t cfg =
      converter_config(w, h, TARVO_FORMAT_BAYER_GRBG, 320, 180, TARVO_FORMAT_RGB8_PLANAR, 2);
  const Converter ref = make_converter(cfg);
  ASSERT_NE(ref, nullptr);
  std::vector<uint8_t> expected(tarvo_converter_output_size(ref.get()));
  ASSERT_EQ(
      tarvo_converter_run(ref.get(), samples.data(), w, 180, expected.data(), expected.size()),
      TARVO_STATUS_OK);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      const Converter conv = make_converter(cfg);
      if (conv == nullptr) {
        ++bad;
        return;
      }
      std::vector<uint8_t> out(expected.size());
      for (int i = 0; i < 10; ++i) {
        if (tarvo_converter_run(conv.get(), samples.data(), w, 180, out.data(), out.size()) !=
                TARVO_STATUS_OK ||
            out != expected) {
          ++bad;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
