// Options built into the sanitized programs (the tool and the tests), so a
// run needs no environment of its own.
//
// intercept_tls_get_addr=0: with GCC 12's runtime the interceptor of
// __tls_get_addr can take an ordinary heap block of a dlopened library's
// thread-local storage for an old glibc header and give the leak checker a
// wild range; its tracer then crashes at exit ("Tracer caught signal 11",
// "LeakSanitizer has encountered a fatal error") once in a few dozen runs of
// a program that loads the module. ASAN_OPTIONS given at run time still
// add to and override these.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
