#include "lib/run.h"

int main(int argc, char** argv) { kiru::run(argc, argv); }
