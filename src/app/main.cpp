// The program's entry point.
#include "core/PlovastrindApp.h"

int main() { return RunVelmarDJ(); }
