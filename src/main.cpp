// The program's entry: everything else is the client's.
#include "client/client_main.h"

int main(int argc, char** argv) { return norv::client_main(argc, argv); }
