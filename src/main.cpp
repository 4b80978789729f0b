#include <malloc.h>

#include "plugin/serve.h"
#include "powerdns/provider.h"

int main() {
  // glibc gives threads that allocate at once arenas of their own (up to eight a core) and keeps
  // what each frees: with many calls at once the plugin's resident memory grew by a sixth and
  // kept creeping; two arenas hold it flat, at two thirds of that, at the same call rate.
  mallopt(M_ARENA_MAX, 2);
  return plugin::Serve(powerdns::Provider);
}
