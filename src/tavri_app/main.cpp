/*
 * Hands the command line to runProgram and returns its exit code.
 */
#include "tavri_app/program.h"

int main(int argc, char** argv) {
    return tavri::runProgram(argc, argv);
}
