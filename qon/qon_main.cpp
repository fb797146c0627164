/*
 * Hands the command line to qon_main and returns its result.
 */
#include "qon.h"

int main(int argc, char** argv)
{
    return qon_main(argc, argv);
}
