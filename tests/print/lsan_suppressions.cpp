// Leak checking of the printing test programs: fontconfig keeps its configuration until the
// process ends, which the leak checker would otherwise count against the tests.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so"; }
