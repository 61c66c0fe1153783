#include "cli/cli.h"

int main(int argc, char** argv) { update_main(argc, argv); }
