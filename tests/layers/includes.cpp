// Compiled by the layering tests with one target's include directory and
// LAYER_HEADER naming a header: it builds only where that target may see it.
#include LAYER_HEADER

int main() { return 0; }
