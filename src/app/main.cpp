// The program's entry point.
#include "app/PlovastrindApp.h"

int main() { return RunVelmarDJ(); }
