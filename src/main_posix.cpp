// The program's entry on POSIX, where the command line is bytes and reaches
// the run as it is.
#include "run.h"

int main(int argc, char** argv) {
    return run_converter(argc, argv);
}
