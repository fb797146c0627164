/*
 * Hands the arguments to wlvcmd_main, whose result becomes the exit status; a shell sees -2 as
 * 254.
 */
#include "wlvcmd.h"

int main(int argc, char** argv)
{
    return wlvcmd_main(argc, argv);
}
