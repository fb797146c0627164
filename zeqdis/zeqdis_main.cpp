/*
 * Hands the command line to zeqdis_main and returns its exit status.
 */
#include "zeqdis.h"

int main(int argc, char** argv)
{
    return zeqdis_main(argc, argv);
}
