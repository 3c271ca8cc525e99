// SPDX-License-Identifier: Apache-2.0
// tarvo-host links no part of the library, yet its picture readers follow the library's
// built-in tables (picture_colour.h). The command defines the library's two table queries
// itself and forwards them to the library it loaded, resolved with dlsym like its other calls.
#ifndef TARVO_HOST_LIBRARY_TABLES_H
#define TARVO_HOST_LIBRARY_TABLES_H

#include <string>

namespace tarvo_host {

// Resolves tarvo_default_white_balance and tarvo_default_gamma in the library at `handle` (a
// dlopen handle, borrowed for the life of the process). False, with the reason in err, when the
// library lacks them.
bool use_library_tables(void* handle, std::string& err);

}  // namespace tarvo_host

#endif  // TARVO_HOST_LIBRARY_TABLES_H
