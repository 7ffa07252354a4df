// zvc as a whole process: Ctrl-C watching, parsing, settings, the session,
// and the exit code. main() is only a call of zvcMain.
#ifndef ZV_CLI_ZVCMAIN_H
#define ZV_CLI_ZVCMAIN_H

int zvcMain(int argc, char** argv);

#endif
