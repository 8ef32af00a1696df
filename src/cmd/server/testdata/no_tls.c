// Preloaded into a server under test, it makes the machine look as if it had no TLS library:
// every attempt to open one by name fails, and everything else opens as usual.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>

void* dlopen(const char* file, int mode) {
  if (file && strncmp(file, "libssl", 6) == 0) return NULL;
  void* (*next)(const char*, int) = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
  return next(file, mode);
}
