// SPDX-License-Identifier: Apache-2.0
// The post-processor as the benchmarks set it up: the pipeline's own white-balance and gamma
// tables (a lookup costs the same whatever the tables hold).
#ifndef TARVO_BENCH_POST_PROC_SETUP_H
#define TARVO_BENCH_POST_PROC_SETUP_H

#include "post_defaults.h"
#include "post_proc/rgb_planar/rgb_planar_processor.h"
#include "utils/threading/threadpool.h"

// RgbPlanarProcessor::init with the default tables; false when it fails. The pool and the
// callback record stay borrowed by pp until its term().
inline bool init_bench_processor(Tarvo::RgbPlanarProcessor& pp, ThreadPool& pool,
                                 Tarvo::out_buf_done_clbk_info_t& info) {
  Tarvo::white_balance_params_t wb[3];
  Tarvo::gamma_correction_params_t gamma[3];
  Tarvo::default_white_balance(wb);
  Tarvo::default_gamma(gamma);
  return pp.init(&pool, info, wb, gamma) == 0;
}

#endif  // TARVO_BENCH_POST_PROC_SETUP_H
