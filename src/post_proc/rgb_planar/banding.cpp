// SPDX-License-Identifier: Apache-2.0
// How the post-processor shares a chunk's rows between the calling thread and the pool's worker.
#include "post_proc/rgb_planar/rgb_planar_processor.h"
#include "utils/threading/threadpool.h"

namespace Tarvo {

void RgbPlanarProcessor::render_with_worker(rows_job_t& job, uint32_t mid) {
  job.y_begin = 0;
  job.y_end = job.out_h;
  bool shared = false;
  if (mid > 0) {
    // The hand-over publishes the column table and the job; waiting for the worker makes its
    // rows visible before the table is refilled or the host is told.
    worker_job_ = job;
    worker_job_.y_begin = mid;
    shared = threadpool_->run(0, {render_rows_job, &worker_job_}) == 0;
    if (shared) job.y_end = mid;
  }
  render_rows_job(&job);
  if (shared) threadpool_->wait();
}

void RgbPlanarProcessor::render_rows_job(void* args) {
  const rows_job_t& job = *static_cast<const rows_job_t*>(args);
  job.render(job);
}

}  // namespace Tarvo
