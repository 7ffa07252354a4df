#include "cli/ZvcMain.h"

int main(int argc, char** argv) { return zvcMain(argc, argv); }
