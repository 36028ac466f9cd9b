// relaydoc: exports the fax requests of one message area (see app/run_sequence.h).
#include "app/run_sequence.h"

int main(int argc, char** argv) { return relaydoc_main(argc, argv); }
