/* A host written in C against the installed zelvsys: stores a stamp in an INI file and reads it
   back. Built with CMake (CMakeLists.txt beside it, find_package(Zelvo COMPONENTS zelvsys)) or
   with pkg-config:
     cc stamp.c $(pkg-config --cflags --libs zelvsys) -o stamp && ./stamp myapp.ini */
#include <stdio.h>
#include <string.h>

#include <zelvsys.h>

int main(int argc, char **argv) {
    const char *ini = argc > 1 ? argv[1] : "zelvostamp.ini";
    char value[80];

    if (ZELVO_STAMP(ini, "Installed", "2026-12-20") == 0) {
        fprintf(stderr, "stamp: could not write %s\n", ini);
        return 1;
    }
    if (ZELVO_READSTAMP(ini, "Installed", value) != 0) {
        fprintf(stderr, "stamp: no value read back from %s\n", ini);
        return 1;
    }
    printf("Installed = %s\n", value);
    return strcmp(value, "2026-12-20") == 0 ? 0 : 1;
}
