/* A library for the loader tests: found by its DLL name beside the test program. */
int zelvo_probe_answer(int x) { return x * 2 + 1; }
