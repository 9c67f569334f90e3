/* A host written in C against the installed card library: switches the 3-D look on, which loads
   the 3-D controls plug-in installed beside libzelvdlg, and says whether it was found. A real host
   calls ZELVO_REGISTER next (see examples/minimal-host). */
#include <stdio.h>

#include <zelvdlg.h>

int main(void) {
    if (ZELVO_SHOW3D() == 0) {
        fprintf(stderr, "card-3d: the 3-D controls plug-in was not found beside libzelvdlg\n");
        return 1;
    }
    printf("card-3d: the 3-D look is on\n");
    return 0;
}
