#include <cstdio>
#include "qub.h"
int main() { std::printf("qubdemo\n"); return 0; }
