// SPDX-License-Identifier: Apache-2.0
// Holds a mutex for the lifetime of the object.
#ifndef TARVO_UTILS_THREADING_SCOPED_LOCK_H
#define TARVO_UTILS_THREADING_SCOPED_LOCK_H

#include "os/miro_os.h"
#include "tarvo_export.h"

class TARVO_API ScopedLock {
 public:
  explicit ScopedLock(miro_mutex_t& mutex);
  ~ScopedLock();
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  miro_mutex_t& mutex_;
};

#endif  // TARVO_UTILS_THREADING_SCOPED_LOCK_H
