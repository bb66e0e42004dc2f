#include "analyser/engine/ServiceEntry.h"

int main(int argc, char** argv) { return ServiceProgramMain(argc, argv); }
