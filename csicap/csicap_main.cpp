/*
 * Runs the capture through csicap_main, whose return value becomes the exit status.
 */
#include "csicap.h"

int main(int argc, char** argv)
{
    return csicap_main(argc, argv);
}
