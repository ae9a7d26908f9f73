/*
 * Program entry: control passes straight to velmora::app::run.
 */
#include "app/run.hpp"

int main() { velmora::app::run(); }
