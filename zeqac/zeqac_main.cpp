/*
 * Hands the command line to zeqac_main and returns its status.
 */
#include "zeqac.h"

int main(int argc, char** argv)
{
    return zeqac_main(argc, argv);
}
