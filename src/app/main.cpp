// Morva: the desktop program.
#include "lib/startup/startup.h"

int main(int argc, char** argv) { return tavlin::run(argc, argv); }
