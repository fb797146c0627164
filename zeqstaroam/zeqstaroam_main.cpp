/*
 * Process entry point; the result of staroam_main becomes the exit status.
 */
#include "staroam.h"

int main(int argc, char** argv)
{
    return staroam_main(argc, argv);
}
