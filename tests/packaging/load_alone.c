/* SPDX-License-Identifier: Apache-2.0 */
/* Loads the library named on the command line into a process that has loaded nothing of ours,
   binding every symbol at once (RTLD_NOW): it must bring what it needs with it. */
#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: load_alone LIBRARY\n");
    return 2;
  }
  void* handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (handle == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  printf("%s loaded\n", argv[1]);
  return dlclose(handle) == 0 ? 0 : 1;
}
