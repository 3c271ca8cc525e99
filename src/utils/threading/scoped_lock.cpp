// SPDX-License-Identifier: Apache-2.0
#include "utils/threading/scoped_lock.h"

// Keeps only a reference, so the mutex must outlive this object.
ScopedLock::ScopedLock(miro_mutex_t& mutex) : mutex_(mutex) { miro_mutex_lock(&mutex_); }

ScopedLock::~ScopedLock() { miro_mutex_unlock(&mutex_); }
