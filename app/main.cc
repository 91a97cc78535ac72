// Program entry point.
#include "app/form1.h"

int main(int argc, char** argv) { return RunProgram(argc, argv); }
