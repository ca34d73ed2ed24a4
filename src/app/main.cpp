// The program's entry point.
#include "app/PlovastrindApp.h"
#include "app/StartUp.h"

int main() {
    SetUpProcessGlobals();
    return RunVelmarDJ();
}
