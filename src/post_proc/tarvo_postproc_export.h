// SPDX-License-Identifier: Apache-2.0
// Symbol visibility of the post-processing library.
#ifndef TARVO_POSTPROC_EXPORT_H
#define TARVO_POSTPROC_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define TARVO_POSTPROC_API __attribute__((visibility("default")))
#else
#define TARVO_POSTPROC_API
#endif

#endif  // TARVO_POSTPROC_EXPORT_H
