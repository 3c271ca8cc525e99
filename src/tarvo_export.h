// SPDX-License-Identifier: Apache-2.0
// Symbol visibility of the library. Everything is hidden by default (-fvisibility=hidden);
// TARVO_API marks what the library exports. A version script limits the exports further.
#ifndef TARVO_EXPORT_H
#define TARVO_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define TARVO_API __attribute__((visibility("default")))
#else
#define TARVO_API
#endif

#endif  // TARVO_EXPORT_H
