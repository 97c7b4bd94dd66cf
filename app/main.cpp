/*
 * Hands the platform's argument list to tolvane::run, whose result becomes the exit status.
 */
#include "app/driver.h"
#include "platform/runtime.h"

int main(int argc, char** argv) { return tolvane::run(platform::arguments(argc, argv)); }
