// Linked into every suite of the AddressSanitizer build. System libraries
// load modules of their own and unload them again (ALSA's plugins, each time
// PortAudio starts and stops). A one-time allocation such a module keeps is
// reported as a leak at exit, and once the module is gone the report can
// name neither it nor a function, so no suppression can match it and the
// same run passes or fails by chance. Here nothing is unloaded: a program's
// own definition takes the place of the C library's for every caller.
#include <dlfcn.h>

extern "C" int dlclose(void* /*handle*/) noexcept { return 0; }
